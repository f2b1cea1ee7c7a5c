#pragma once
// File copies run on a few helper threads, in groups (one folder's files), a bounded number at a
// time, while their results are taken back on the starting thread in the order the copies were
// started, each as soon as it and the ones before it have ended. Many small folders copy faster
// this way; progress and failures still read as one walk in order, and come while it runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/sys_error.hpp"
#include "src/file_operations/internal/transfer.hpp"

namespace nolvo::file_operations {

class CopyPipeline {
 public:
  // What to do with a finished copy; runs on the starting thread, in start order.
  using Finish = std::move_only_function<void(const platform::SysResult<uint64_t>&)>;

  // The copies run with the starting thread's cancel flag and retry pause.
  CopyPipeline();
  // Finishes the copies still running (drain()) and ends the helpers.
  ~CopyPipeline();
  CopyPipeline(const CopyPipeline&) = delete;
  CopyPipeline& operator=(const CopyPipeline&) = delete;

  // Starts copy_file_with_retry(source, target); when too many copies wait, first finishes the
  // oldest ones. Copies of one group run one after the other on one thread. Also runs the Finish
  // of every copy that has ended, in order, up to the first one still running.
  void start(std::string source, std::string target, Finish finish);

  // Ends the current group (call it when leaving a folder): later copies may run beside it.
  void end_group();

  // Waits for every started copy and runs their Finish in order. Call it before anything the
  // caller reports on its own, so that reports keep the walk's order.
  void drain();

  // True when no copy waits to be finished.
  bool idle() const;

 private:
  struct Shared;
  // Waits for the oldest unfinished copy (running it here when no helper took its group) and
  // runs its Finish.
  void finish_oldest();
  // Runs the Finish of the oldest copies that have ended, without waiting.
  void finish_ready();
  // Runs the Finish of the oldest copy, which has ended.
  void finish_front();

  std::shared_ptr<Shared> shared_;
};

}  // namespace nolvo::file_operations
