/*
 * These tests drive the registry through its public functions and play the part of the job
 * themselves, setting counters and cancel flags by hand. They share the process-wide tables, so
 * each test uses its own key prefix and finishes what it registers; a leftover calculation would
 * break the later checks that the active list has one record or none. Nothing here starts the
 * progress thread.
 */
#include "src/dir_size/registry.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nolvo::dir_size {
namespace {

using namespace std::chrono_literals;
using Kind = DirSizeRegistration::Kind;

// Ends a registered calculation as its job would.
void finish(const std::string& key, const DirSizeRegistration& reg, DirSizeStatus status,
            std::shared_ptr<const CompletionCallback> on_complete = nullptr) {
  // The key is the one used at registration, even after a move, because the lookup falls back to
  // the id.
  remove_active_calculation(FinishingCalculation{key, reg.id, reg.cancel, reg.slot, std::move(on_complete)},
                            empty_result(key, status));
}

// Two pins on one key: the first unpin lowers the count to 1 and leaves the flag alone, the second
// removes the pin and sets it. The pins must exist before registering, since a require-pin request
// without one is refused.
TEST(DirSizeRegistry, PinsCountAndLastUnpinCancelsExactKey) {
  const std::string key = "/h21-registry/pins/a";
  pin_dir_sizes({key, key});
  DirSizeRegistration pinned = register_dir_size_calculation(key, 1s, true, true, false);
  ASSERT_EQ(pinned.kind, Kind::kStarted);
  // A require-pin calculation of another case is not touched by the key's pins.
  pin_dir_sizes({"/h21-registry/pins/A"});
  DirSizeRegistration other = register_dir_size_calculation("/h21-registry/pins/A", 1s, true, true, false);
  ASSERT_EQ(other.kind, Kind::kStarted);

  unpin_dir_sizes({key});
  EXPECT_TRUE(is_dir_size_pinned(key));
  EXPECT_FALSE(pinned.cancel->load());
  unpin_dir_sizes({key});
  EXPECT_FALSE(is_dir_size_pinned(key));
  EXPECT_TRUE(pinned.cancel->load());
  EXPECT_FALSE(other.cancel->load());
  unpin_dir_sizes({key});  // no pin: nothing happens

  // Without a pin, a require-pin registration is refused.
  EXPECT_EQ(register_dir_size_calculation(key + "/x", 1s, true, true, false).kind, Kind::kNotPinned);

  finish(key, pinned, DirSizeStatus::kCancelled);
  finish("/h21-registry/pins/A", other, DirSizeStatus::kCancelled);
  // The pin outlives its calculation, so it is dropped here to leave the shared pin table as it
  // was.
  unpin_dir_sizes({"/h21-registry/pins/A"});
}

// The running calculation has a 2 s time-out and each later request changes one condition: another
// time-out, no time-out, or no cache use turns joining into observing.
TEST(DirSizeRegistry, JoinOnlySameTimeOutWithCacheAndNotCancelled) {
  const std::string key = "/h21-registry/join";
  DirSizeRegistration first = register_dir_size_calculation(key, 2s, true, false, false);
  ASSERT_EQ(first.kind, Kind::kStarted);
  EXPECT_EQ(register_dir_size_calculation(key, 2s, true, false, false).kind, Kind::kJoined);
  EXPECT_EQ(register_dir_size_calculation(key, 3s, true, false, false).kind, Kind::kObserving);
  EXPECT_EQ(register_dir_size_calculation(key, std::nullopt, true, false, false).kind, Kind::kObserving);
  EXPECT_EQ(register_dir_size_calculation(key, 2s, false, false, false).kind, Kind::kObserving);

  EXPECT_FALSE(cancel_dir_size(key + "/other"));
  EXPECT_TRUE(cancel_dir_size(key));
  EXPECT_TRUE(cancel_dir_size(key));  // also the second time
  // Identical to the request that joined earlier; only the cancel flag differs now.
  EXPECT_EQ(register_dir_size_calculation(key, 2s, true, false, false).kind, Kind::kObserving);

  EXPECT_TRUE(remove_cancelled_calculation(key));
  EXPECT_FALSE(is_dir_size_active(key));
  // The job ends later: its registration is gone, its slot still gets the result.
  finish(key, first, DirSizeStatus::kCancelled);
  // Reading through the optional relies on the job's end publishing to the slot even when the
  // table no longer holds its entry.
  EXPECT_EQ(first.slot->get()->status, DirSizeStatus::kCancelled);
}

// One tracked and one untracked calculation run side by side. After the move, the old path is no
// longer a key in the table, so the lookups by it succeed only through the recorded alias.
TEST(DirSizeRegistry, ProgressRecordsFollowRemappedCalculations) {
  const std::string old_key = "/h21-registry/progress/old", new_key = "/h21-registry/progress/new";
  DirSizeRegistration tracked = register_dir_size_calculation(old_key, std::nullopt, false, false, true);
  DirSizeRegistration untracked = register_dir_size_calculation("/h21-registry/progress/plain", 1s, true, false, false);
  ASSERT_TRUE(tracked.progress);
  EXPECT_FALSE(untracked.progress);
  tracked.progress->bytes = 5;
  tracked.progress->files = 2;
  tracked.progress->folders = 1;

  std::vector<DirSizeResult> active = get_active_calculations();
  // Two calculations are registered, but the untracked one has no counters and yields no record.
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].path, old_key);
  EXPECT_EQ(active[0].status, DirSizeStatus::kPartial);
  EXPECT_EQ(active[0].size, 5u);
  EXPECT_FALSE(get_dir_size_progress("/h21-registry/progress/plain"));

  remap_dir_size_cache(old_key, new_key);
  std::optional<DirSizeResult> record = get_dir_size_progress(old_key);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, new_key);
  EXPECT_EQ(record->file_count, 2u);
  EXPECT_EQ(partial_dir_size_result(old_key).size, 5u);
  // The partial result keeps the path that was asked for, unlike the progress record above, which
  // carries the key the calculation now has.
  EXPECT_EQ(partial_dir_size_result(old_key).path, old_key);
  EXPECT_TRUE(cancel_dir_size(old_key));

  // The job finds its entry under the new key by its id.
  EXPECT_EQ(find_calculation_key(old_key, tracked.id), new_key);
  // The untracked calculation is still registered at this point, so the aliases survive this call;
  // the next one empties the table and clears them.
  finish(old_key, tracked, DirSizeStatus::kCancelled);
  finish("/h21-registry/progress/plain", untracked, DirSizeStatus::kComplete);
  EXPECT_TRUE(get_active_calculations().empty());
  // With no calculation left the aliases are gone.
  EXPECT_EQ(resolve_dir_size_alias(old_key), old_key);
  EXPECT_EQ(partial_dir_size_result(old_key).size, 0u);
}

// The callback needs a Complete status, an unset cancel flag and an entry still in the table. The
// first case meets all three, and each other case fails exactly one.
TEST(DirSizeRegistry, CompletionCallbackOnlyForCompleteUncancelledRegisteredJobs) {
  int calls = 0;
  auto callback = std::make_shared<const CompletionCallback>([&](const DirSizeResult&) { ++calls; });
  const std::string key = "/h21-registry/complete";
  struct Case { DirSizeStatus status; bool cancel; bool registered; int calls; };
  const Case cases[] = {
      {DirSizeStatus::kComplete, false, true, 1},
      {DirSizeStatus::kComplete, true, true, 0},
      {DirSizeStatus::kComplete, false, false, 0},
      {DirSizeStatus::kPartial, false, true, 0},
      {DirSizeStatus::kCancelled, false, true, 0},
      {DirSizeStatus::kError, false, true, 0},
  };
  for (const auto& c : cases) {
    calls = 0;
    DirSizeRegistration reg = register_dir_size_calculation(key, 1s, true, false, false);
    // Every round reuses the key, so a new start also proves that the previous round released it.
    ASSERT_EQ(reg.kind, Kind::kStarted);
    if (c.cancel) reg.cancel->store(true);
    // Removal works only on a cancelled calculation, so the flag is raised for it and then lowered
    // again. That leaves the missing registration as the sole reason for the callback not to run.
    if (!c.registered) {
      reg.cancel->store(true);
      ASSERT_TRUE(remove_cancelled_calculation(key));
      reg.cancel->store(false);
    }
    finish(key, reg, c.status, callback);
    EXPECT_EQ(calls, c.calls) << static_cast<int>(c.status);
    // The slot receives the result in every case, whether or not the callback ran.
    EXPECT_EQ(reg.slot->get()->status, c.status);
    EXPECT_FALSE(is_dir_size_active(key));
  }
}

}  // namespace
}  // namespace nolvo::dir_size
