#include "src/file_operations/internal/job_runner.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include "base/mutex.hpp"
#include "platform/memory.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/wake.hpp"

namespace nolvo::file_operations {
namespace {

// Jobs of every kind started and not yet ended.
std::atomic<size_t> g_running_jobs{0};

// When the last running job ends, what all the jobs freed goes back to the system: a burst of
// thousands of jobs would otherwise leave the process at its peak size for good. That can take a
// tenth of a second after a large burst, so it runs on the blocking pool.
void job_ended() {
  if (g_running_jobs.fetch_sub(1) != 1) return;
  runtime::runtime().blocking_pool().submit([](bool run) {
    if (run) platform::release_free_memory();
  });
}

void emit_quietly(const JobEventSink& sink, std::string_view event, const OrderedJson& payload) {
  try {
    sink(event, payload);
  } catch (...) {
    // The job goes on; the interface misses this one event.
  }
}

// The end of the forwarder task, awaited by the runner.
class TaskEnd {
 public:
  void mark() {
    MutexLock lock(&mutex_);
    ended_ = true;
    std::optional<runtime::Waker> waker = std::exchange(waiting_, std::nullopt);
    lock.unlock();
    if (waker) (*waker)();
  }

  runtime::Task<void> wait() {
    co_await runtime::suspend_until_woken([this](runtime::Waker wake) {
      MutexLock lock(&mutex_);
      if (ended_) {
        lock.unlock();
        wake();
        return;
      }
      waiting_ = std::move(wake);
    });
  }

 private:
  Mutex mutex_;  // guards ended_ and waiting_
  bool ended_ NOLVO_GUARDED_BY(mutex_) = false;
  std::optional<runtime::Waker> waiting_ NOLVO_GUARDED_BY(mutex_);
};

// Marks the forwarder's end however its task ends.
struct MarkOnExit {
  TaskEnd* end;
  ~MarkOnExit() { end->mark(); }
};

runtime::Task<void> forward_job_progress(JobEventSink sink, std::string_view event, std::string job_id,
                                         ProgressReceiver receiver, std::shared_ptr<TaskEnd> end) {
  MarkOnExit mark{end.get()};
  for (;;) {
    std::vector<ProgressMessage> batch = co_await receiver.receive();
    if (batch.empty()) break;
    for (ProgressMessage& message : batch) {
      OrderedJson payload = JobProgress{job_id, std::move(message)};
      emit_quietly(sink, event, payload);
    }
  }
}

// The blocking job handed to the pool. Holds only pointers into the runner's frame, which stays
// suspended until the job is over.
struct BlockingBody {
  JobWork* work;
  const CancelFlag* cancel;
  std::optional<ProgressSender>* sender;

  OrderedJson operator()() const {
    ProgressSender progress = std::move(**sender);
    return work->body(*cancel, std::move(progress));
  }
};

runtime::Task<void> run_job_task(JobEventSink sink, JobKind kind, std::string job_id, CancelFlag cancel,
                                 JobWork work, ProgressSender sender, std::shared_ptr<TaskEnd> forwarder) {
  std::optional<ProgressSender> slot(std::move(sender));
  BlockingBody body{&work, &cancel, &slot};
  Result<OrderedJson> outcome = co_await runtime::run_blocking(body);
  slot.reset();  // closes the channel also when the pool never ran the body
  co_await forwarder->wait();
  OrderedJson record = outcome ? std::move(*outcome) : work.failed(outcome.error().message);
  emit_quietly(sink, kind.finished_event, record);
  kind.registry->remove(job_id, cancel);
  job_ended();
}

}  // namespace

CancelFlag start_job(const JobKind& kind, std::string job_id, JobWork work, JobEventSink sink) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  kind.registry->insert(job_id, cancel);
  g_running_jobs.fetch_add(1);
  ProgressChannel channel = ProgressChannel::make();
  auto forwarder_end = std::make_shared<TaskEnd>();
  runtime::spawn_detached(
      forward_job_progress(sink, kind.progress_event, job_id, std::move(channel.receiver), forwarder_end));
  runtime::spawn_detached(run_job_task(std::move(sink), kind, std::move(job_id), cancel, std::move(work),
                                       std::move(channel.sender), std::move(forwarder_end)));
  return cancel;
}

}  // namespace nolvo::file_operations
