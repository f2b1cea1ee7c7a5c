/*
 * Runs whole jobs on the real async runtime and checks the registry, progress message and channel
 * they rely on. Each runner test starts a job with a sink that records events, blocks until the
 * finished event arrives and then examines a snapshot. All of these jobs share the registry behind
 * test_kind(), so each test picks its own job id. An entry leaves the registry only after the
 * finished event, which is why a test that expects it gone has to poll.
 */
#include "src/file_operations/internal/job_runner.hpp"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/no_destructor.hpp"
#include "runtime/runtime.hpp"
#include "testing/event_recorder.hpp"

namespace nolvo::file_operations {
namespace {

using testing::EventRecorder;

const JobKind& test_kind() {
  // Never destroyed, as the real registries: a job still leaving it may outlive the test's end.
  static NoDestructor<JobRegistry> registry;
  // The event names are views of string literals and the registry is never destroyed, so copies of
  // this kind held by detached tasks stay valid.
  static const JobKind kind{"test-job-progress", "test-job-finished", &registry.get()};
  return kind;
}

// One shape for both outcomes: "end" holds "done" after a completed body, or the failure text when
// `failed` built the record.
OrderedJson finished(std::string_view id, std::string_view text) { return OrderedJson{{"jobId", id}, {"end", text}}; }

// Message i carries i as its percent, so a test can check the order by comparing the percent with
// the index.
JobWork sending_work(std::string id, int messages) {
  JobWork work;
  // The id is captured by value because the body runs on the pool after this function has
  // returned. The sender dies with the call, which closes the channel and lets the forwarder end.
  work.body = [id, messages](const CancelFlag&, ProgressSender progress) {
    for (int i = 0; i < messages; ++i) progress.send({static_cast<uint32_t>(i), "item", uint64_t(i), 100});
    return finished(id, "done");
  };
  work.failed = [id](std::string_view failure) { return finished(id, failure); };
  return work;
}

// Cancelling sets the flag and leaves the entry, so a second cancel of the same id still answers
// true; only remove() makes the id unknown.
TEST(JobRegistry, CancelReachesOnlyRegisteredJobsAndNeverRemoves) {
  JobRegistry registry;
  EXPECT_FALSE(registry.cancel("never"));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  registry.insert("a", flag);
  EXPECT_TRUE(registry.cancel("a"));
  EXPECT_TRUE(registry.cancel("a"));
  EXPECT_TRUE(flag->load());
  registry.remove("a", flag);
  EXPECT_FALSE(registry.cancel("a"));
}

// An insert under a used id replaces the entry, and remove() takes the flag along with the id so
// that an older job cannot drop the entry of its successor.
TEST(JobRegistry, ReusedIdKeepsTheNewerJobCancellable) {
  JobRegistry registry;
  auto first = std::make_shared<std::atomic<bool>>(false);
  auto second = std::make_shared<std::atomic<bool>>(false);
  registry.insert("same", first);
  registry.insert("same", second);
  EXPECT_TRUE(registry.cancel("same"));
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());
  registry.remove("same", first);  // the first job ends: the second one's entry stays
  EXPECT_TRUE(registry.contains("same"));
  registry.remove("same", second);
  EXPECT_FALSE(registry.contains("same"));
}

// Absent counts leave their keys out, while an empty detail is still written. Comparing the dumped
// text also fixes the order of the keys.
TEST(JobProgress, CountsOnlyWhenPresent) {
  OrderedJson bare = JobProgress{"j", {7, "x", std::nullopt, std::nullopt}};
  EXPECT_EQ(bare.dump(), R"({"jobId":"j","percent":7,"detail":"x"})");
  OrderedJson full = JobProgress{"j", {50, "", 3, 6}};
  EXPECT_EQ(full.dump(), R"({"jobId":"j","percent":50,"detail":"","processedCount":3,"totalCount":6})");
}

TEST(ProgressChannel, DeliversInOrderThenEnds) {
  ProgressChannel channel = ProgressChannel::make();
  // The closure owns the sender, so the channel closes when the thread is done with it; without
  // that, the drain below would never see its end.
  std::thread producer([sender = std::move(channel.sender)]() mutable {
    // The modulo keeps the percent within 0 to 100 (100 stays 100, 101 becomes 0). Percents
    // therefore repeat, and the order is checked by the detail text.
    for (uint32_t i = 0; i < 5000; ++i) sender.send({i % 101, std::to_string(i), std::nullopt, std::nullopt});
  });
  // The receiver is a parameter, not a capture: a coroutine keeps its parameters in its own frame,
  // while captures would stay in the lambda object.
  auto drain = [](ProgressReceiver receiver) -> runtime::Task<std::vector<std::string>> {
    std::vector<std::string> got;
    for (;;) {
      std::vector<ProgressMessage> batch = co_await receiver.receive();
      // An empty batch is the end mark of a closed channel, not a pause between messages.
      if (batch.empty()) break;
      for (ProgressMessage& m : batch) got.push_back(std::move(m.detail));
    }
    co_return got;
  };
  std::vector<std::string> got = runtime::runtime().block_on(drain(std::move(channel.receiver)));
  producer.join();
  ASSERT_EQ(got.size(), 5000u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], std::to_string(i));
}

TEST(ProgressChannel, SendAfterReceiverGoneIsDiscarded) {
  ProgressChannel channel = ProgressChannel::make();
  { ProgressReceiver gone = std::move(channel.receiver); }
  channel.sender.send({1, "lost", std::nullopt, std::nullopt});  // neither blocks nor fails
  // A default-made sender belongs to no channel; sending on it is discarded as well.
  ProgressSender nowhere;
  nowhere.send({1, "nowhere", std::nullopt, std::nullopt});
}

TEST(JobRunner, ProgressInOrderThenFinishedThenRemoved) {
  EventRecorder recorder;
  CancelFlag flag = start_job(test_kind(), "order", sending_work("order", 300), recorder.sink());
  ASSERT_TRUE(recorder.wait_for("test-job-finished"));
  auto events = recorder.snapshot();
  // 300 progress events and one finished event. The snapshot is already complete, because the
  // runner waits for the forwarder before it emits the finished event.
  ASSERT_EQ(events.size(), 301u);
  for (size_t i = 0; i < 300; ++i) {
    ASSERT_EQ(events[i].first, "test-job-progress");
    ASSERT_EQ(events[i].second["percent"], i);
    ASSERT_EQ(events[i].second["jobId"], "order");
  }
  EXPECT_EQ(events.back().second, finished("order", "done"));
  // The entry goes right after the finished event.
  for (int i = 0; i < 200 && test_kind().registry->contains("order"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above gives up after 200 waits of 5 ms, about a second, so a leftover entry fails
  // here instead of hanging the test.
  EXPECT_FALSE(test_kind().registry->contains("order"));
  EXPECT_FALSE(flag->load());
}

TEST(JobRunner, BodyWithoutProgressGivesOnlyFinished) {
  EventRecorder recorder;
  start_job(test_kind(), "quiet", sending_work("quiet", 0), recorder.sink());
  ASSERT_TRUE(recorder.wait_for("test-job-finished"));
  // Leaves time for a stray late event to show up before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recorder.snapshot().size(), 1u);
}

TEST(JobRunner, FailingBodyFinishesWithTheRuntimeText) {
  EventRecorder recorder;
  JobWork work;
  work.body = [](const CancelFlag&, ProgressSender progress) -> OrderedJson {
    // Sent before the throw, so it must still arrive first: unwinding destroys the sender, and the
    // forwarder drains the channel before the runner reports.
    progress.send({10, "before", std::nullopt, std::nullopt});
    throw std::runtime_error("disk on fire");
  };
  work.failed = [](std::string_view failure) { return finished("boom", failure); };
  start_job(test_kind(), "boom", std::move(work), recorder.sink());
  ASSERT_TRUE(recorder.wait_for("test-job-finished"));
  auto events = recorder.snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second["detail"], "before");
  // The prefix comes from the runtime, which turns the exception into an error; the runner passes
  // that text to `failed`.
  EXPECT_EQ(events[1].second["end"], "blocking job failed: disk on fire");
}

TEST(JobRunner, FailingSinkDoesNotStopTheJob) {
  EventRecorder recorder;
  JobEventSink inner = recorder.sink();
  JobEventSink flaky = [inner](std::string_view event, const OrderedJson& payload) {
    if (event == "test-job-progress" && payload["percent"] == 1) throw std::runtime_error("window gone");
    inner(event, payload);
  };
  start_job(test_kind(), "flaky", sending_work("flaky", 3), flaky);
  ASSERT_TRUE(recorder.wait_for("test-job-finished"));
  // Percents 0, 1 and 2 are sent and the event for 1 throws, which leaves two progress events and
  // the finished one.
  EXPECT_EQ(recorder.snapshot().size(), 3u);
}

// A body that waits until the test lets it go, then reports whether its flag was set.
struct GatedWork {
  std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();

  // Call once per object: a promise hands out its future a single time, and a second get_future()
  // throws.
  JobWork make(std::string id) {
    JobWork work;
    work.body = [id, wait = gate->get_future().share()](const CancelFlag& cancel, ProgressSender) {
      wait.wait();
      return OrderedJson{{"jobId", id}, {"cancelled", cancel->load()}};
    };
    work.failed = [id](std::string_view failure) { return finished(id, failure); };
    return work;
  }
  void open() { gate->set_value(); }
};

// Both jobs are held at their gates while the id is reused. Opening the first gate alone fixes the
// order of the finished events: index 0 is the older job, index 1 the newer.
TEST(JobRunner, ReusedIdReachesTheNewerJobAndTheOlderEndLeavesIt) {
  EventRecorder recorder;
  GatedWork first, second;
  JobRegistry& registry = *test_kind().registry;
  start_job(test_kind(), "twice", first.make("twice"), recorder.sink());
  start_job(test_kind(), "twice", second.make("twice"), recorder.sink());
  EXPECT_TRUE(registry.cancel("twice"));

  first.open();
  ASSERT_TRUE(recorder.wait_for("test-job-finished", 1));
  EXPECT_EQ(recorder.snapshot()[0].second["cancelled"], false);  // the older job never saw the cancel
  // The older runner removes its entry after its finished event; the pause gives it time to do so
  // before the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(registry.cancel("twice"));  // still reaches the running newer job

  second.open();
  ASSERT_TRUE(recorder.wait_for("test-job-finished", 2));
  EXPECT_EQ(recorder.snapshot()[1].second["cancelled"], true);
  for (int i = 0; i < 200 && registry.contains("twice"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(registry.cancel("twice"));
}

}  // namespace
}  // namespace nolvo::file_operations
