#pragma once
// A tree walk run ahead of its reader on threads of its own, yielding what one TreeWalker would.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.hpp"
#include "platform/tree_walk.hpp"

namespace nolvo::global_search {

// Hands the items of a walk over in batches, in the order one TreeWalker with the same root,
// options and filter would yield them, so reading folders and metadata overlaps with the reader's
// work. One thread lists the root; everything below each folder directly in it is walked by one
// of a few workers, each writing its own stretch of the output, which waits for the reader once
// it holds enough batches. The open folders of all walkers together stay within the options'
// bound; the filter is called from several threads at once. Destroying it stops the walk and
// waits for its threads.
class WalkAhead {
 public:
  using Batch = std::vector<platform::TreeWalkItem>;

  // A set `cancel` ends the walk early, as if it were over. Throws std::system_error when not even
  // the root's walker can be started (workers that cannot be started are done without).
  WalkAhead(const std::string& root, const platform::TreeWalkOptions& options, platform::TreeWalkFilter filter,
            const std::atomic<bool>* cancel = nullptr);
  ~WalkAhead();
  WalkAhead(const WalkAhead&) = delete;
  WalkAhead& operator=(const WalkAhead&) = delete;

  // The next batch in walk order (never empty); false once the walk is over and all was taken.
  bool next_batch(Batch& out);

 private:
  struct Stretch;

  void stop_and_join();
  std::shared_ptr<Stretch> open_stretch(std::string folder);
  bool put(Stretch& stretch, Batch& batch);
  void close(Stretch& stretch);
  void walk_root();
  void work();
  void walk_folder(Stretch& stretch);

  const std::string root_;
  const platform::TreeWalkOptions options_;
  const platform::TreeWalkFilter filter_;
  const std::atomic<bool>* cancel_;
  size_t workers_ = 0;
  Mutex mu_;
  CondVar changed_;
  std::deque<std::shared_ptr<Stretch>> stretches_ NOLVO_GUARDED_BY(mu_);  // in output order, the head being read
  std::deque<std::shared_ptr<Stretch>> to_walk_ NOLVO_GUARDED_BY(mu_);    // folder stretches no worker took yet
  size_t queued_ NOLVO_GUARDED_BY(mu_) = 0;                               // batches in all stretches
  bool root_done_ NOLVO_GUARDED_BY(mu_) = false;
  bool stop_ NOLVO_GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;  // last: started once everything above exists
};

}  // namespace nolvo::global_search
