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

// Picks the DCT scaling for a picture of the given size: the output is eighths / 8 of it on
// each side (rounded up), 1 to 8.
using JpegScale = std::function<uint32_t(Dimensions source)>;

// decode_jpeg one row at a time, so the picture need never be held whole. With `scale`, libjpeg
// decodes at the reduced size it picks (on_start and the rows get that size); the limits apply
// to the full size.
Result<void> decode_jpeg_rows(std::string_view bytes, const DecoderLimits& limits, const JpegStart& on_start,
                              const JpegRowSink& on_row, const JpegScale& scale = nullptr);

// True when the frame is progressive: libjpeg then keeps every coefficient of the picture.
bool jpeg_is_progressive(std::string_view bytes);

}  // namespace nolvo::imaging
