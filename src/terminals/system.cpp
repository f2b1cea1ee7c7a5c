/*
 * Connects TerminalSystem to the real machine. Each function is a small lambda over the platform
 * layer, the process runner, the icon loader or the image decoders. The time limit is copied into
 * its lambda, but the icon loader is held by reference. The spawner and the elevator keep their
 * defaults.
 */
#include "src/terminals/system.hpp"

#include "base/unicode.hpp"
#include "imaging/codec.hpp"
#include "imaging/png.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "src/system_icons/icon_loader.hpp"

namespace nolvo::terminals {

TerminalSystem real_terminal_system(system_icons::IconLoader& icons, std::chrono::nanoseconds where_timeout) {
  TerminalSystem system;
  system.get_env = [](const char* name) -> std::optional<std::string> {
    std::optional<std::string> value = platform::get_env(name);
    if (value && !unicode::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
  system.read_file = [](std::string_view path, size_t max_bytes) -> std::optional<std::string> {
    // Asks for one byte more than allowed, to tell a file of exactly the limit from a larger one:
    // with a limit of 4, four bytes are the whole file and five are refused.
    auto bytes = platform::fs().read_file_prefix(path, max_bytes + 1);
    if (!bytes || bytes->size() > max_bytes) return std::nullopt;
    return std::move(*bytes);
  };
  system.exists = [](std::string_view path) {
    return platform::fs().metadata(path, platform::Follow::kYes).has_value();
  };
  system.where = [where_timeout](std::string_view argument) {
    return process_runner::run_process_with_timeout("where", {std::string(argument)}, where_timeout);
  };
  system.load_icon = [&icons](std::string_view path) { return icons.load_icon_data_url_or_none(path, kTerminalIconSize); };
  // PNG and JPEG files are passed through before this is asked; ICO, BMP, GIF, WebP and TIFF
  // icons are decoded here (a known signature overrides the extension).
  system.decode_image = [](std::string_view bytes, std::string_view extension) -> Result<imaging::RgbaImage> {
    // substr stops at the end of the data, so files shorter than 16 bytes are handled too.
    auto format = imaging::detect_format(imaging::format_from_extension(extension), bytes.substr(0, 16));
    if (!format) return fail("The image format could not be determined");
    return imaging::decode_image(*format, bytes, imaging::DecoderLimits{});
  };
  return system;
}

}  // namespace nolvo::terminals
