/*
 * Runs extension programs either as background tasks or to their end in one blocking call. A
 * background start enters the task in the registry and then launches two readers and a waiter,
 * which share one TaskOutput. The readers turn pipe bytes into progress events and collected text;
 * the waiter clears the registry, collects the exit code and sends the completion event.
 * Cancelling kills the process group and leaves that event to the waiter. Registration must come
 * before the threads start, and the process id must leave the registry before the child is reaped.
 */
#include "src/extensions/processes.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "platform/process.hpp"

namespace nolvo::extensions {
namespace {

constexpr std::string_view kProcessesLogTarget = "nolvo_file_manager_lib::extensions::processes";
// Bytes per read, not a limit on the line length: a longer line gathers in `pending` over several
// reads.
constexpr size_t kReadBufferBytes = 8192;

// Output shared by a task's two readers and its waiter.
struct TaskOutput {
  // Also held while the sink is called, so events of one task do not overlap. A slow sink
  // therefore holds up the task's other threads.
  Mutex mutex;
  CondVar readers_ended;
  std::string stdout NOLVO_GUARDED_BY(mutex);
  std::string stderr NOLVO_GUARDED_BY(mutex);
  // Starts at two for the two readers of start_extension_task; each takes off one when its stream
  // has ended.
  int open_readers NOLVO_GUARDED_BY(mutex) = 2;
  bool completed NOLVO_GUARDED_BY(mutex) = false;  // the completion event went out: nothing more is reported
};

// One map of the registry, behind a mutex of its own.
template <class Value>
class TaskMap {
 public:
  void insert(const std::string& id, Value value) {
    MutexLock lock(&mutex_);
    map_.insert_or_assign(id, std::move(value));
  }
  std::optional<Value> take(std::string_view id) {
    MutexLock lock(&mutex_);
    return take_locked(id);
  }
  // Returns a copy, which stays valid after the lock is released and the entry is removed.
  std::optional<Value> find(std::string_view id) {
    MutexLock lock(&mutex_);
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  // Removes `id` and runs `with` on its value while the map is still locked.
  template <class F>
  void take_and(std::string_view id, F with) {
    MutexLock lock(&mutex_);
    // The entry is gone before `with` runs, so of two callers racing for one id just one gets the
    // value.
    if (auto value = take_locked(id)) with(*value);
  }
  std::vector<std::string> keys_with(const Value& value) {
    MutexLock lock(&mutex_);
    std::vector<std::string> keys;
    for (const auto& [key, v] : map_) {
      if (v == value) keys.push_back(key);
    }
    return keys;
  }

 private:
  std::optional<Value> take_locked(std::string_view id) NOLVO_REQUIRES(mutex_) {
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    // The value is moved out first, because erasing destroys the map node that holds it.
    Value value = std::move(it->second);
    map_.erase(it);
    return value;
  }

  Mutex mutex_;
  // std::less<> allows lookups by string_view without building a std::string.
  std::map<std::string, Value, std::less<>> map_ NOLVO_GUARDED_BY(mutex_);
};

struct CommandRegistry {
  TaskMap<std::shared_ptr<TaskOutput>> tasks;
  // A process id is killed only while its entry is held under this map's lock, and the waiter
  // takes the entry out before it reaps: a kill never reaches a recycled id.
  TaskMap<int64_t> pids;
  TaskMap<std::string> owners;
  // Keeps ids apart when several tasks start in the same millisecond.
  std::atomic<uint64_t> counter{0};
};

CommandRegistry& registry() {
  static CommandRegistry r;
  return r;
}

// Kills the task's process group when its id is still registered.
bool kill_registered(std::string_view task_id, std::string_view extension_id) {
  // Tells whether the id was registered, not whether the kill reached a process. An empty
  // extension_id selects the log wording for a single cancel.
  bool found = false;
  registry().pids.take_and(task_id, [&](int64_t pid) {
    found = true;
    if (extension_id.empty()) {
      log::info(kProcessesLogTarget, "Found PID: {}, force terminating...", pid);
      log::info(kProcessesLogTarget, "terminate_process_tree returned: {}", terminate_process_tree(pid));
    } else {
      log::info(kProcessesLogTarget, "Terminating process PID {} (task {}) for extension {}", pid, task_id, extension_id);
      terminate_process_tree(pid);
    }
  });
  return found;
}

OrderedJson progress_payload(std::string_view task_id, std::string_view line, bool is_stderr) {
  return OrderedJson{{"taskId", task_id}, {"line", line}, {"isStderr", is_stderr}};
}

// Body of a reader thread: reports each line of `pipe` until its end. After a line that is not
// UTF-8, or once the task completed, it reports nothing more but keeps draining, so the program
// never dies of a closed pipe.
void read_lines(const CommandEventSink& sink, const std::string& task_id, platform::File& pipe, TaskOutput& output,
                bool is_stderr) {
  std::array<char, kReadBufferBytes> buffer;
  // The unfinished line carried between reads: after "ab\nc" the line "ab" is reported and "c"
  // waits for more bytes.
  std::string pending;
  bool reporting = true;
  auto report = [&](std::string_view line) {
    if (!unicode::is_valid_utf8(line)) {
      reporting = false;
      return;
    }
    MutexLock lock(&output.mutex);
    if (output.completed) {
      reporting = false;
      return;
    }
    // Sent under the lock that guarded the check of `completed`, so the completion event cannot
    // slip in between.
    sink("extension-command-progress", progress_payload(task_id, line, is_stderr));
    std::string& text = is_stderr ? output.stderr : output.stdout;
    text.append(line);
    // A newline follows each reported line, even a last one that the program left open: "c" is
    // collected as "c\n".
    text.push_back('\n');
  };
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got || *got == 0) break;
    if (!reporting) continue;
    pending.append(buffer.data(), *got);
    size_t start = 0;
    // `reporting` is tested again for each line, so a bad line also silences the rest of its
    // chunk. With "ok", the byte 0xFF and "after" on three lines, "ok" is reported, the second
    // line clears the flag and "after" is not looked at.
    for (size_t end; reporting && (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      report(line);
    }
    if (reporting) {
      pending.erase(0, start);
    } else {
      pending.clear();
    }
  }
  // The stream ended without a newline; what is left is the last line.
  if (reporting && !pending.empty()) report(pending);
  MutexLock lock(&output.mutex);
  // Counted down after the last report, so a waiter that sees zero finds all the collected text in
  // place.
  --output.open_readers;
  output.readers_ended.notify_all();
}

// Body of the waiter thread.
void wait_for_task(const CommandEventSink& sink, const std::string& task_id, int64_t pid,
                   const std::shared_ptr<TaskOutput>& output, std::chrono::milliseconds grace) {
  // Waits without reaping, which keeps the process id reserved while it can still be looked up and
  // killed.
  const bool ended = platform::wait_child_ended(static_cast<pid_t>(pid)).has_value();
  CommandRegistry& r = registry();
  r.tasks.take(task_id);
  r.owners.take(task_id);
  // Blocks while a kill holds the map's lock, so reaping cannot overtake it. After a cancel the
  // entries are already gone and these calls find nothing.
  r.pids.take(task_id);
  int code = platform::reap_child(static_cast<pid_t>(pid));
  if (!ended) code = -1;
  MutexLock lock(&output->mutex);
  // One fixed deadline for both readers: with 2000 ms of grace, a reader ending after 1500 ms
  // leaves the other 500 ms.
  const auto until = std::chrono::steady_clock::now() + grace;
  // Waiting releases the mutex so the readers can go on. The count is checked again after each
  // wake-up, and a time-out goes on with the text gathered so far.
  while (output->open_readers != 0 && output->readers_ended.wait_until(lock, until) != std::cv_status::timeout) {
  }
  // Set under the same lock as the event below, so a reader still draining a pipe sees it before
  // its next report.
  output->completed = true;
  sink("extension-command-complete", OrderedJson{{"taskId", task_id},
                                                 {"code", code},
                                                 {"stdout", output->stdout},
                                                 {"stderr", output->stderr}});
}

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch gives a negative count, which would turn into a huge unsigned
  // number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

Result<std::string> start_extension_task(const ExtensionCommand& command, CommandEventSink sink,
                                         const CommandTaskTiming& timing) {
  // A failed start returns before anything is registered, so no event follows for it.
  auto child = platform::spawn_group_child(command.program, command.args, command.path_value);
  if (!child) return fail(platform::to_error(child.error(), "Command execution failed"));
  CommandRegistry& r = registry();
  const int64_t pid = child->pid;
  std::string task_id = fmt::format("ext-cmd-{}-{}", now_ms(), r.counter.fetch_add(1));
  log::info(kProcessesLogTarget, "Started command with task_id: {}, PID: {}", task_id, pid);
  auto output = std::make_shared<TaskOutput>();
  // Registered before the waiter exists. A program that ended at once could otherwise be cleared
  // first and then entered for good.
  r.tasks.insert(task_id, output);
  r.pids.insert(task_id, pid);
  r.owners.insert(task_id, command.extension_id);

  // The sink is shared by the three threads and freed by whichever lets go of it last.
  auto shared_sink = std::make_shared<const CommandEventSink>(std::move(sink));
  auto reader = [shared_sink, task_id, output](std::unique_ptr<platform::File> pipe, bool is_stderr) {
    return std::thread([shared_sink, task_id, output, pipe = std::move(pipe), is_stderr] {
      read_lines(*shared_sink, task_id, *pipe, *output, is_stderr);
    });
  };
  // Detached: the three threads end with the child's pipes and exit, which a kill of the task's
  // process group forces; the waiter reaps the child only after the task left the registry.
  reader(std::move(child->output), false).detach();
  reader(std::move(child->errors), true).detach();
  // The grace is copied because `timing` is a reference that may not outlive this call, while the
  // thread does.
  std::thread([shared_sink, task_id, pid, output, grace = timing.reader_grace] {
    wait_for_task(*shared_sink, task_id, pid, output, grace);
  }).detach();
  return task_id;
}

Result<void> cancel_extension_command(std::string_view task_id, const std::optional<std::string>& caller) {
  log::info(kProcessesLogTarget, "cancel_extension_command called for task_id: {}", task_id);
  CommandRegistry& r = registry();
  if (caller) {
    auto owner = r.owners.find(task_id);
    // A finished task has left the maps, so it gets the same answer as an id that never existed.
    if (!owner) return fail("Access denied: command task not found", ErrorKind::kAccessDenied);
    if (*owner != *caller) {
      return fail("Access denied: caller extension does not match target extension", ErrorKind::kAccessDenied);
    }
  }
  // Returns without waiting for the group to end; the waiter still sends the completion event from
  // its own copy of the output.
  if (kill_registered(task_id, {})) {
    r.tasks.take(task_id);
    r.owners.take(task_id);
  } else {
    log::warn(kProcessesLogTarget, "No PID found for task_id: {}", task_id);
  }
  log::info(kProcessesLogTarget, "cancel_extension_command completed for task_id: {}", task_id);
  return {};
}

void stop_extension_commands(std::string_view id) {
  CommandRegistry& r = registry();
  // A snapshot, since the lock is released before the kills. A task that ends meanwhile has no
  // process id left and is skipped by kill_registered, yet it still counts in the log below.
  const std::vector<std::string> tasks = r.owners.keys_with(std::string(id));
  for (const std::string& task_id : tasks) {
    kill_registered(task_id, id);
    r.tasks.take(task_id);
    r.owners.take(task_id);
  }
  if (!tasks.empty()) log::info(kProcessesLogTarget, "Terminated {} processes for extension {}", tasks.size(), id);
}

bool terminate_process_tree(int64_t group) {
  log::info(kProcessesLogTarget, "Force terminating process tree for PID {}", group);
  const bool killed = platform::kill_process_group(static_cast<pid_t>(group));
  if (!killed) log::info(kProcessesLogTarget, "Process group {} was already gone", group);
  return killed;
}

Result<ExtensionCommandOutput> run_extension_program(const ExtensionCommand& command) {
  auto run = platform::run_program_file(command.program, command.args, command.path_value);
  if (!run) return fail(platform::to_error(run.error(), "Command execution failed"));
  return ExtensionCommandOutput{run->code, unicode::lossy_utf8(run->stdout), unicode::lossy_utf8(run->stderr)};
}

}  // namespace nolvo::extensions
