/*
 * Decodes WebP data to RGBA along one of three paths, each starting from the header that features
 * reads. Still pictures are decoded straight into the image's own buffer, at full size or through
 * libwebp's scaler. Animations go through the animation decoder, whose first composed canvas is
 * copied out. The limits are checked between reading the header and allocating pixels.
 */
#include "imaging/internal/webp.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>

namespace nolvo::imaging {
namespace {

// Rejects sides that are not positive, so the callers' casts from int to uint32_t keep the value.
Result<WebPBitstreamFeatures> features(std::string_view bytes) {
  WebPBitstreamFeatures f{};
  VP8StatusCode status = WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &f);
  if (status != VP8_STATUS_OK) return fail("invalid WebP header (status " + std::to_string(status) + ")");
  if (f.width <= 0 || f.height <= 0) return fail("invalid WebP dimensions");
  return f;
}

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// `size` is the canvas from the header, already checked against the limits by decode_webp.
Result<RgbaImage> first_animation_frame(std::string_view bytes, const Dimensions& size) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return fail("WebP library version mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return fail("invalid WebP animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return fail("invalid WebP animation");
  // The copy below takes its length from `size`, so a decoder canvas of another size could make it
  // read past the frame.
  if (info.canvas_width != size.width || info.canvas_height != size.height)
    return fail("inconsistent WebP canvas size");
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) return fail("failed to decode WebP frame");
  RgbaImage image{size.width, size.height, {}};
  // The frame belongs to the decoder and goes with it, so the pixels are copied before returning.
  image.rgba.assign(frame, frame + size_t{size.width} * size.height * 4);
  return image;
}

}  // namespace

Result<Dimensions> webp_dimensions(std::string_view bytes, const DecoderLimits& limits) {
  auto f = features(bytes);
  if (!f) return std::unexpected(f.error());
  Dimensions d{static_cast<uint32_t>(f->width), static_cast<uint32_t>(f->height)};
  if (auto ok = check_limits(d.width, d.height, limits); !ok) return std::unexpected(ok.error());
  return d;
}

Result<RgbaImage> decode_webp(std::string_view bytes, const DecoderLimits& limits) {
  auto f = features(bytes);
  if (!f) return std::unexpected(f.error());
  Dimensions d{static_cast<uint32_t>(f->width), static_cast<uint32_t>(f->height)};
  // An animation needs the decoder's two canvases beside ours.
  DecoderLimits own = limits;
  // With max_alloc at 96 MiB, an animation is checked against 32 MiB.
  if (f->has_animation) own.max_alloc /= 3;
  if (auto ok = check_limits(d.width, d.height, own); !ok) return std::unexpected(ok.error());
  if (f->has_animation) return first_animation_frame(bytes, d);
  RgbaImage image{d.width, d.height, {}};
  image.rgba.resize(size_t{d.width} * d.height * 4);
  // The stride of width * 4 leaves no padding between rows, which matches the layout of `rgba`.
  if (!WebPDecodeRGBAInto(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image.rgba.data(),
                          image.rgba.size(), static_cast<int>(d.width * 4))) {
    return fail("failed to decode WebP image");
  }
  return image;
}

Result<RgbaImage> decode_webp_scaled(std::string_view bytes, const DecoderLimits& limits, Dimensions to) {
  auto f = features(bytes);
  if (!f) return std::unexpected(f.error());
  // Nothing is gained by scaling to the same size, and the animation decoder has no scaler.
  // decode_webp makes its own limit check, so returning before the one below skips nothing.
  if (f->has_animation || (to.width == uint32_t(f->width) && to.height == uint32_t(f->height))) {
    return decode_webp(bytes, limits);
  }
  if (auto ok = check_limits(f->width, f->height, limits); !ok) return std::unexpected(ok.error());
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail("WebP library version mismatch");
  RgbaImage image{to.width, to.height, std::vector<uint8_t>(size_t{to.width} * to.height * 4)};
  config.options.use_scaling = 1;
  config.options.scaled_width = static_cast<int>(to.width);
  config.options.scaled_height = static_cast<int>(to.height);
  config.output.colorspace = MODE_RGBA;
  // libwebp writes into `image.rgba` and allocates no output buffer of its own, so there is none
  // to free on either return. For a 40x20 target the stride is 160 and the size 3200.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.rgba.data();
  config.output.u.RGBA.stride = static_cast<int>(to.width * 4);
  config.output.u.RGBA.size = image.rgba.size();
  if (WebPDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &config) != VP8_STATUS_OK) {
    return fail("failed to decode WebP image");
  }
  return image;
}

// An unreadable header gives false as well, with the error dropped.
bool webp_is_animated(std::string_view bytes) {
  auto f = features(bytes);
  return f && f->has_animation;
}

}  // namespace nolvo::imaging
