#include "src/archive/internal/entry_writers.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/mutex.hpp"
#include "platform/thread.hpp"
#include "src/archive/internal/compress.hpp"
#include "src/archive/extract.hpp"
#include "src/archive/jobs.hpp"

namespace nolvo::archive {
namespace {

namespace pf = nolvo::platform;

constexpr std::string_view kAbandoned = "Extraction stopped";

// The reading side of one entry: its decoded stream, which the reader checks against the
// recorded size and checksum. Reads nothing once `stop` is set.
class EntrySource {
 public:
  EntrySource(ZipEntryReader& reader, const std::atomic<bool>& stop) : reader_(reader), stop_(stop) {}

  Result<size_t> operator()(std::span<char> buffer) {
    if (stop_.load(std::memory_order_relaxed)) return fail(std::string(kAbandoned));
    auto n = reader_.read(buffer);
    if (!n) {
      failed_ = true;
      return fail(std::move(n.error().message));
    }
    return *n;
  }

  // Whether reading the entry's data failed (as opposed to writing it or a cancel).
  bool failed() const { return failed_; }

 private:
  ZipEntryReader& reader_;
  const std::atomic<bool>& stop_;
  bool failed_ = false;
};

// Decodes entry `index` into `file` and closes it.
Result<void> write_entry(ZipArchive& archive, uint64_t index, pf::WritableFile& file,
                         const std::optional<std::string>& password, const std::atomic<bool>* cancel,
                         const std::atomic<bool>& stop) {
  auto reader = open_entry_for_extraction(archive, index, password);
  if (!reader) return forward_error(std::move(reader));
  auto info = archive.entry(index);
  bool encrypted = info && info->encrypted();

  EntrySource source(*reader, stop);
  auto write = [&file](std::string_view bytes) -> Result<void> {
    auto written = file.write(bytes);
    if (!written) return fail(platform::to_error(written.error()));
    return {};
  };
  if (auto copied = copy_with_cancellation(std::ref(source), write, cancel); !copied) {
    // Data of an encrypted entry that fails to read means the password was wrong; a failure to
    // write it (a full disk) or a cancel says nothing about the password.
    if (encrypted && password && source.failed()) return fail(std::string(kWrongPassword), ErrorKind::kWrongPassword);
    return copied;
  }
  if (auto closed = file.close(); !closed) return fail(platform::to_error(closed.error(), "Failed to write data"));
  return {};
}

struct Write {
  uint64_t index = 0;
  std::unique_ptr<pf::WritableFile> file;
  bool claimed = false;  // taken by a thread
  bool done = false;     // `result` is final and the file is closed
  Result<void> result;
};

}  // namespace

size_t entry_writer_threads(const ZipArchive& archive) {
  size_t cpus = pf::usable_cpu_count();
  if (cpus < 2 || !archive.shareable()) return 0;
  return std::min(cpus, kMaxEntryWriterThreads);
}

Result<ZipEntryReader> open_entry_for_extraction(ZipArchive& archive, uint64_t index,
                                                 const std::optional<std::string>& password) {
  std::optional<std::string_view> key;
  if (password) key = *password;
  auto reader = archive.open_entry(index, key);
  if (reader) return std::move(*reader);
  const ZipError& e = reader.error();
  if (password && (e.kind == ZipErrorKind::kWrongPassword || e.kind == ZipErrorKind::kPasswordRequired)) {
    return fail(std::string(kWrongPassword), ErrorKind::kWrongPassword);
  }
  return fail(fmt::format("Failed to read zip entry: {}", e.message));
}

struct EntryWriters::Shared {
  ZipArchive& archive;  // the caller's handle
  const std::optional<std::string>& password;
  const std::atomic<bool>* cancel;
  size_t max_helpers;
  // Writes started and not taken back, at most: bounds open files and the work done past a
  // failure, which is all rolled back.
  size_t max_in_flight;
  std::atomic<bool> stop{false};  // set when the writes left are abandoned

  // Guards queue, closing, and every write's claimed and done. A claimed write's file and result
  // belong to the thread that claimed it until it is done.
  Mutex mu;
  CondVar work;  // a write was queued, or closing
  CondVar done;  // a write was done
  std::deque<Write*> queue NOLVO_GUARDED_BY(mu);      // started and not claimed yet, oldest first
  bool closing NOLVO_GUARDED_BY(mu) = false;

  // Touched by the caller's thread only.
  std::deque<std::unique_ptr<Write>> started;  // not taken back yet, oldest first
  std::vector<std::thread> helpers;

  Shared(ZipArchive& a, const std::optional<std::string>& p, const std::atomic<bool>* c, size_t h)
      : archive(a), password(p), cancel(c), max_helpers(h), max_in_flight(std::max<size_t>(1, 2 * h)) {}

  // Runs `w` through `reader` (the handle of the running thread) outside the lock.
  void run(ZipArchive& reader, Write& w) {
    Result<void> result = stop.load(std::memory_order_relaxed)
                              ? fail(std::string(kAbandoned))
                              : write_entry(reader, w.index, *w.file, password, cancel, stop);
    w.file.reset();
    w.result = std::move(result);
  }

  void help() {
    pf::set_current_thread_name("unzip-writer");
    // Each helper reads the archive through a handle of its own: libzip's are single-threaded.
    std::optional<ZipArchive> own = archive.another_handle();
    if (!own) return;  // the caller runs the writes that no helper takes
    MutexLock lock(&mu);
    for (;;) {
      while (!closing && queue.empty()) work.wait(lock);
      if (queue.empty()) break;
      Write* w = queue.front();
      queue.pop_front();
      w->claimed = true;
      lock.unlock();
      run(*own, *w);
      lock.lock();
      w->done = true;
      done.notify_all();
    }
  }
};

EntryWriters::EntryWriters(ZipArchive& archive, const std::optional<std::string>& password,
                           const std::atomic<bool>* cancel, size_t helpers)
    : shared_(std::make_unique<Shared>(archive, password, cancel, helpers)) {}

EntryWriters::~EntryWriters() {
  Shared& s = *shared_;
  s.stop.store(true, std::memory_order_relaxed);
  {
    MutexLock lock(&s.mu);
    s.closing = true;
  }
  s.work.notify_all();
  for (std::thread& t : s.helpers) t.join();
}

bool EntryWriters::full() const { return shared_->started.size() >= shared_->max_in_flight; }

void EntryWriters::start(uint64_t index, std::unique_ptr<pf::WritableFile> file) {
  Shared& s = *shared_;
  auto w = std::make_unique<Write>();
  w->index = index;
  w->file = std::move(file);
  {
    MutexLock lock(&s.mu);
    s.queue.push_back(w.get());
  }
  s.started.push_back(std::move(w));
  // One more helper while writes outnumber them, up to the bound.
  if (s.helpers.size() < s.max_helpers && s.helpers.size() < s.started.size()) {
    try {
      s.helpers.emplace_back([&s] { s.help(); });
    } catch (const std::system_error&) {
      s.max_helpers = s.helpers.size();  // no more threads: the caller writes instead
    }
  }
  s.work.notify_one();
}

Result<void> EntryWriters::write_here(uint64_t index, std::unique_ptr<pf::WritableFile> file) {
  Shared& s = *shared_;
  return write_entry(s.archive, index, *file, s.password, s.cancel, s.stop);
}

Result<void> EntryWriters::take_oldest() {
  Shared& s = *shared_;
  Write& w = *s.started.front();
  MutexLock lock(&s.mu);
  if (!w.claimed) {
    // No helper took it: being the oldest write, it is the front of the queue.
    s.queue.pop_front();
    w.claimed = true;
    lock.unlock();
    s.run(s.archive, w);
    lock.lock();
    w.done = true;
  }
  while (!w.done) s.done.wait(lock);
  Result<void> result = std::move(w.result);
  lock.unlock();
  s.started.pop_front();
  return result;
}

}  // namespace nolvo::archive
