/*
 * Keeps one process-wide sink behind a mutex and passes log records to it on the calling thread.
 */
#include "obrinda/core/log.hpp"

#include <memory>
#include <mutex>

namespace obrinda::core {
namespace {

std::mutex& sink_mutex() {  // guards the sink pointer
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const LogSink>& sink_slot() {
  static std::shared_ptr<const LogSink> sink;
  return sink;
}

}  // namespace

void set_log_sink(LogSink sink) {
  auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex());
  sink_slot() = std::move(next);
}

void log(LogLevel level, std::string_view target, std::string_view text) {
  // The copy keeps the sink alive if another thread replaces it, and calling it unlocked lets a
  // sink log or install another without deadlock.
  std::shared_ptr<const LogSink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = sink_slot();
  }
  if (sink) (*sink)(level, target, text);
}

}  // namespace obrinda::core
