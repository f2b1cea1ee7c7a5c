#pragma once
// The engine's logging facade: records with a level, a module-path target
// ("obrinda::directory::managed_directory") and a text. The embedding program installs a
// sink; without one, records are dropped.

#include <cstdint>
#include <functional>
#include <string_view>

namespace obrinda::core {

enum class LogLevel : std::uint8_t { kError, kWarn, kInfo, kDebug, kTrace };

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view text)>;

// Replaces the process-wide sink (an empty function drops records). Thread-safe.
void set_log_sink(LogSink sink);

// Hands one record to the sink. Thread-safe.
void log(LogLevel level, std::string_view target, std::string_view text);

}  // namespace obrinda::core
