#pragma once
// What the terminal service asks of the system, as functions: the real ones by default, fakes in
// tests, so the Windows command lines and paths of the terminal rules run on Linux too.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "imaging/rgba_image.hpp"
#include "platform/command_line.hpp"
#include "platform/elevator.hpp"
#include "src/process_runner/process_runner.hpp"

namespace nolvo::system_icons {
class IconLoader;
}

namespace nolvo::terminals {

inline constexpr std::chrono::seconds kWhereTimeout{2};
// Icons asked of the shell icon loader are this many pixels each way.
inline constexpr uint16_t kTerminalIconSize = 32;

struct TerminalSystem {
  // The variable's value; nothing when unset or not valid UTF-8.
  std::function<std::optional<std::string>(const char* name)> get_env;
  // The whole regular file; nothing when missing, unreadable or larger than `max_bytes`.
  std::function<std::optional<std::string>(std::string_view path, size_t max_bytes)> read_file;
  // True when the path's metadata can be read (links followed).
  std::function<bool(std::string_view path)> exists;
  // `where` run by name with the one argument, through the process runner.
  std::function<process_runner::ProcessResult(std::string_view argument)> where;
  // The shell icon of the path as a data URL, nothing on the loader's error.
  std::function<std::optional<std::string>(std::string_view path)> load_icon;
  // Pixels of an image file's bytes; the format by content, else by the extension (no dot).
  std::function<Result<imaging::RgbaImage>(std::string_view bytes, std::string_view extension)> decode_image;
  // Starts programs from a raw parameter text, normally and elevated.
  platform::CommandLineSpawner* spawner = &platform::real_command_line_spawner();
  platform::Elevator* elevator = &platform::real_elevator();
};

// The real system: the environment, the file system, `where` with `where_timeout`, `icons` at
// kTerminalIconSize and the project's image decoders. `icons` must outlive the result.
TerminalSystem real_terminal_system(system_icons::IconLoader& icons,
                                    std::chrono::nanoseconds where_timeout = kWhereTimeout);

}  // namespace nolvo::terminals
