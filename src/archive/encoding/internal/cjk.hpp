#pragma once
// Decoders of the multi-byte East Asian encodings.

#include <string_view>

#include "src/archive/encoding/decoder.hpp"

namespace nolvo::archive::encoding {

Decoded decode_big5(std::string_view bytes);
// Also the decoder of GBK.
Decoded decode_gb18030(std::string_view bytes);
Decoded decode_euc_jp(std::string_view bytes);
Decoded decode_iso_2022_jp(std::string_view bytes);

}  // namespace nolvo::archive::encoding
