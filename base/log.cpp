#include "base/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/mutex.hpp"
#include "base/thread_name.hpp"

namespace nolvo::log {
namespace {

// Guards `g_sink`; `g_max_level` is read without it so disabled levels cost one load.
Mutex g_mutex;
std::shared_ptr<const Sink> g_sink NOLVO_GUARDED_BY(g_mutex);
std::atomic<int> g_max_level{0};

}  // namespace

void set_sink(Sink sink, Level max_level) {
  MutexLock lock(&g_mutex);
  g_sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  g_max_level.store(g_sink ? static_cast<int>(max_level) : 0, std::memory_order_release);
}

bool enabled(Level level) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_acquire);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<const Sink> sink;
  {
    MutexLock lock(&g_mutex);
    sink = g_sink;
  }
  if (sink && enabled(level)) (*sink)(Record{level, target, message, current_thread_name()});
}

Sink stderr_sink() {
  return [](const Record& r) {
    static constexpr const char* kNames[] = {"", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    std::fprintf(stderr, "%s %.*s: %.*s\n", kNames[static_cast<int>(r.level)],
                 static_cast<int>(r.target.size()), r.target.data(),
                 static_cast<int>(r.message.size()), r.message.data());
  };
}

std::optional<Level> level_from_setting(std::string_view setting) {
  std::string lower(setting);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "off") return std::nullopt;
  if (lower == "error") return Level::Error;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return Level::Warn;
}

void install_stderr_sink_from_env() {
  const char* setting = std::getenv("NOLVO_LOG");
  if (std::optional<Level> level = level_from_setting(setting ? setting : "")) set_sink(stderr_sink(), *level);
}

}  // namespace nolvo::log
