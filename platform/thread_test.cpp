/*
 * Checks where a long name is cut, and that a thread started with a chosen stack sees its full
 * name, its OS name and its stack size. The thread writes into captured locals, which are read
 * only after it has been joined.
 */
#include "platform/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include "base/thread_name.hpp"

namespace nolvo::platform {
namespace {

TEST(Thread, OsNameIsCutAt15BytesOnACharacterBoundary) {
  EXPECT_EQ(os_thread_name("dir-size-walk-1"), "dir-size-walk-1");
  EXPECT_EQ(os_thread_name("thread-obrinda-meta-file-watcher"), "thread-obrinda-");
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xC3\xA9z"), "abcdefghijklmn");  // é would straddle byte 15
}

TEST(Thread, NamedThreadKeepsFullNameForLogs) {
  size_t stack = 0;
  // pthread_getname_np needs room for at least 16 bytes, the 15 of a name and its terminator.
  std::string full, os(32, '\0');
  auto result = run_on_thread_with_stack(8 * 1024 * 1024, [&] {
    set_current_thread_name("thread-obrinda-meta-file-watcher");
    full = std::string(current_thread_name());
    pthread_getname_np(pthread_self(), os.data(), os.size());
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(full, "thread-obrinda-meta-file-watcher");
  EXPECT_STREQ(os.c_str(), "thread-obrinda-");
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace nolvo::platform
