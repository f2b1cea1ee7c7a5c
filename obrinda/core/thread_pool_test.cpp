/*
 * Exercises thread names and the pool with real threads. Results are read only after a join, the
 * pool's destructor or the end of a scope, so those reads need no lock. The pool tests cover
 * draining at shutdown, survival after an exception, and nested scopes on a single worker.
 */
#include "obrinda/core/thread_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "obrinda/core/thread_name.hpp"

namespace obrinda::core {
namespace {

std::string os_name_of_current_thread() {
  // Zero-filled and larger than the 15 bytes plus terminator that the system keeps, so the result
  // is a valid string even if the call fails.
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(ThreadNames, CutForTheOsKeptWholeForLogs) {
  EXPECT_EQ(os_thread_name("docstore-compressor-thread"), "docstore-compre");
  EXPECT_EQ(os_thread_name("merge_thread_0"), "merge_thread_0");
  // The name has 16 bytes, and a plain cut at 15 would leave the first half of the last character.
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xC3\xA9"), "abcdefghijklmn");  // not inside the é
  std::string os_name, full_name;
  auto thread = spawn_named_thread("thread-obrinda-meta-file-watcher", [&] {
    os_name = os_name_of_current_thread();
    full_name = current_thread_name();
  });
  ASSERT_TRUE(thread);
  // Both strings are written by the new thread through references; joining makes those writes
  // visible before they are compared.
  thread->join();
  EXPECT_EQ(os_name, "thread-obrinda-");
  EXPECT_EQ(full_name, "thread-obrinda-meta-file-watcher");
}

TEST(ThreadPool, NamedWorkersAndThePanicHook) {
  // Guards both containers, since the jobs and the hook run on several workers. It is declared
  // outside the pool's block so that it outlives them.
  std::mutex mutex;
  std::set<std::string> names;
  std::vector<std::string> caught;
  {
    auto pool = ThreadPool::create({4, numbered_thread_names("merge_thread_"),
                                    [&](std::exception_ptr e) {
                                      try {
                                        std::rethrow_exception(e);
                                      } catch (const std::exception& ex) {
                                        std::lock_guard lock(mutex);
                                        caught.push_back(ex.what());
                                      }
                                    }});
    ASSERT_TRUE(pool);
    for (int i = 0; i < 40; ++i) {
      (*pool)->spawn([&] {
        std::lock_guard lock(mutex);
        names.insert(current_thread_name());
      });
    }
    (*pool)->spawn([] { throw std::runtime_error("boom"); });
    (*pool)->spawn([&] {  // the worker survived the exception
      std::lock_guard lock(mutex);
      names.insert(current_thread_name());
    });
  }  // the destructor runs what is queued, then joins
  for (const auto& name : names) EXPECT_TRUE(name.starts_with("merge_thread_")) << name;
  // Only an upper bound holds: one quick worker may take many of the jobs, so fewer than four
  // names can appear.
  EXPECT_LE(names.size(), 4u);
  EXPECT_EQ(caught, std::vector<std::string>{"boom"});
}

TEST(ThreadPool, ScopesWaitForTheirTasksAndNestWithoutDeadlock) {
  // A single worker is the hardest case for nesting, as no other thread can run the inner tasks.
  auto pool = ThreadPool::create({1, [](std::size_t) { return std::string("segment_updater"); }, {}});
  ASSERT_TRUE(pool);
  ThreadPool& p = **pool;
  int slots[8] = {};
  p.scope([&](Scope& scope) {
    // The index is captured by value because the task may run after the loop has moved on. Each
    // task writes its own slot, so no lock is needed.
    for (int i = 0; i < 8; ++i) scope.spawn([&slots, i] { slots[i] = i * i; });
  });
  for (int i = 0; i < 8; ++i) EXPECT_EQ(slots[i], i * i);

  // A task of the only worker opens a scope of its own on the same pool.
  std::atomic<int> inner{0};
  // The test thread blocks while the worker runs the outer task. That task queues five more and,
  // while waiting, takes them from the queue itself; merely blocking there would hang.
  p.scope([&](Scope& outer) {
    outer.spawn([&] {
      EXPECT_TRUE(p.is_worker_thread());
      p.scope([&](Scope& nested) {
        for (int i = 0; i < 5; ++i) nested.spawn([&] { ++inner; });
      });
    });
  });
  EXPECT_EQ(inner.load(), 5);
  EXPECT_FALSE(p.is_worker_thread());

  // The exception is thrown on the worker, stored in the scope and rethrown on this thread.
  EXPECT_THROW(p.scope([](Scope& s) { s.spawn([] { throw std::logic_error("task"); }); }),
               std::logic_error);
}

}  // namespace
}  // namespace obrinda::core
