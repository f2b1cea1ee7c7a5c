#pragma once
// JPEG decoding with libjpeg-turbo.

#include <functional>
#include <string_view>

#include "imaging/codec.hpp"

namespace nolvo::imaging {

// Width and height from the frame header, read by libjpeg without decoding any scan.
Result<Dimensions> jpeg_dimensions(std::string_view bytes, const DecoderLimits& limits);

// The picture as 8-bit RGBA (grey and CMYK converted). libjpeg's working memory is capped at
// `limits.max_alloc`.
Result<RgbaImage> decode_jpeg(std::string_view bytes, const DecoderLimits& limits);

// Receives the dimensions once the header has passed the limits; an error stops the decoding.
using JpegStart = std::function<Result<void>(Dimensions)>;
// Receives each row, top to bottom, as width * 4 bytes of RGBA valid during the call.
using JpegRowSink = std::function<void(const uint8_t* rgba)>;

// decode_jpeg one row at a time, so the picture need never be held whole.
Result<void> decode_jpeg_rows(std::string_view bytes, const DecoderLimits& limits, const JpegStart& on_start,
                              const JpegRowSink& on_row);

}  // namespace nolvo::imaging
