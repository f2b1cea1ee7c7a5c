/*
 * Turns pixels, encoded pictures and files into images that pages hold by resource id. Each of the
 * three ways in ends in add_image, which stores the image in the app's resource table and returns
 * the id; rgba and size read it back through image_arg. Size limits are applied before pixels are
 * accepted or decoded.
 */
#include "host/core/services/internal/image.hpp"

#include <array>

#include "base/base64.hpp"
#include "host/core/services/shapes.hpp"
#include "host/core/services/internal/tables.hpp"
#include "imaging/codec.hpp"
#include "platform/fs.hpp"

namespace nolvo::host::services {

namespace image_service {

// 64 * 2^20 = 67,108,864 bytes; bounds byte arrays and files.
constexpr size_t kMaxEncodedBytes = size_t{64} << 20;

}  // namespace image_service

Result<std::string> bytes_arg(const Args& args, std::string_view key) {
  const OrderedJson* v = args.find(key);
  if (!v) args.text(key);  // throws the missing-key error
  // Relies on the call above having thrown for a missing key, as v would be null here.
  if (v->is_string()) {
    auto bytes = base64_decode(v->get_ref<const std::string&>());
    if (!bytes) return args.error(key, "invalid value: expected base64 text");
    return std::move(*bytes);
  }
  if (!v->is_array()) return args.error(key, "invalid type: expected base64 text or an array of bytes");
  // Checked before reserve, so an oversized array costs no second allocation.
  if (v->size() > image_service::kMaxEncodedBytes) return args.error(key, "invalid value: more than 64 MiB");
  std::string out;
  out.reserve(v->size());
  for (const auto& b : *v) {
    // Negative numbers and fractions are not unsigned and are refused, as is 256; 255 still fits.
    if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return args.error(key, "invalid value: expected bytes");
    out.push_back(static_cast<char>(b.get<uint64_t>()));
  }
  return out;
}

Result<imaging::RgbaImage> decode_picture(std::string_view bytes, std::string_view extension) {
  // Detection gets the extension and up to the first 16 bytes; shorter input is passed whole.
  auto format = imaging::detect_format(imaging::format_from_extension(extension), bytes.substr(0, 16));
  if (!format) return fail("unsupported image format");
  return imaging::decode_image(*format, bytes, imaging::DecoderLimits{});
}

Result<std::shared_ptr<ImageResource>> image_arg(const Call& call, const Args& args, std::string_view key) {
  auto rid = args.whole(key);
  return lookup<ImageResource>(call.app, rid);
}

namespace image_service {

// Takes over the image without copying its pixels and answers with the new resource's id.
IpcReply add_image(const Call& call, imaging::RgbaImage image) {
  auto resource = std::make_shared<ImageResource>();
  resource->image = std::move(image);
  return OrderedJson(resource_table(call.app).add(std::move(resource)));
}

IpcReply new_image(const Call& call) {
  Args args(call);
  auto rgba = must(bytes_arg(args, "rgba"));
  auto width = args.whole("width");
  auto height = args.whole("height");
  // The limits come first, so the product below is formed only for dimensions they accept.
  if (auto fits = imaging::check_limits(width, height, imaging::DecoderLimits{}); !fits) return forward_error(fits);
  // Four bytes per pixel: a 2 by 3 image needs exactly 24. The product is computed in 64 bits.
  if (rgba.size() != uint64_t{width} * height * 4) return args.error("rgba", "invalid value: expected width * height * 4 bytes");
  imaging::RgbaImage image{width, height, std::vector<uint8_t>(rgba.begin(), rgba.end())};
  return add_image(call, std::move(image));
}

IpcReply from_bytes(const Call& call) {
  Args args(call);
  auto bytes = must(bytes_arg(args, "bytes"));
  // There is no file name to go by, so the extension is empty.
  auto image = decode_picture(bytes, "");
  if (!image) return forward_error(image);
  return add_image(call, std::move(*image));
}

IpcReply from_path(const Call& call) {
  Args args(call);
  auto path = args.text("path");
  // Runs on the event loop: a pipe or device is refused unopened instead of waiting for a writer.
  auto bytes = platform::fs().read_file_prefix(path, kMaxEncodedBytes + 1);
  if (!bytes) return fail(platform::to_error(bytes.error(), "cannot read " + path));
  if (bytes->size() > kMaxEncodedBytes) return fail(path + " is larger than 64 MiB");
  size_t dot = path.rfind('.');
  // "photo.png" gives "png"; a path without a dot gives an empty extension.
  std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(path).substr(dot + 1);
  auto image = decode_picture(*bytes, ext);
  if (!image) return forward_error(image);
  return add_image(call, std::move(*image));
}

IpcReply rgba(const Call& call) {
  Args args(call);
  auto image = must(image_arg(call, args, "rid"));
  const auto& pixels = image->image.rgba;
  // Sends the raw pixels as base64, four bytes per pixel and not an encoded picture, so the page
  // needs size as well to lay them out.
  return OrderedJson(base64_encode(std::string_view(reinterpret_cast<const char*>(pixels.data()), pixels.size())));
}

IpcReply size(const Call& call) {
  Args args(call);
  auto image = must(image_arg(call, args, "rid"));
  return size_json({image->image.width, image->image.height});
}

// "new" is a C++ keyword, hence new_image.
constexpr std::array kCommands{
    Command{"from_bytes", from_bytes}, Command{"from_path", from_path}, Command{"new", new_image},
    Command{"rgba", rgba},             Command{"size", size},
};

}  // namespace image_service

std::span<const Command> image_commands() { return image_service::kCommands; }

}  // namespace nolvo::host::services
