#pragma once
// Logging facade. Records carry a target (the module path, such as
// "nolvo_file_manager_lib::dir_watcher"); without an installed sink they go nowhere.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace nolvo::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::string_view thread;  // full name of the emitting thread, "" when unnamed
};

using Sink = std::function<void(const Record&)>;

// Installs `sink` for every thread (nullptr removes it) and sets the finest level it receives.
void set_sink(Sink sink, Level max_level = Level::Trace);

// True when a sink would receive a record of `level`; lets callers skip formatting.
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { log(Level::Error, target, f, std::forward<Args>(a)...); }
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { log(Level::Warn, target, f, std::forward<Args>(a)...); }
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { log(Level::Info, target, f, std::forward<Args>(a)...); }
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { log(Level::Debug, target, f, std::forward<Args>(a)...); }
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { log(Level::Trace, target, f, std::forward<Args>(a)...); }

// A sink that writes "LEVEL target: message" lines to standard error.
Sink stderr_sink();

// The finest level a setting names ("error", "warn", "info", "debug", "trace", any case); nullopt
// for "off". An empty or unknown setting is "warn".
std::optional<Level> level_from_setting(std::string_view setting);

// What the programs do at start: warnings and errors to standard error, or as NOLVO_LOG says.
void install_stderr_sink_from_env();

}  // namespace nolvo::log
