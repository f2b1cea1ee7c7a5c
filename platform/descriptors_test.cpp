/*
 * Lowers the process-wide soft limit, checks that the raise brings it up to the hard limit, and
 * restores the saved limits.
 */
#include "platform/descriptors.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace nolvo::platform {
namespace {

TEST(DescriptorLimit, RaisedToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit lowered = saved;
  // A hard limit of 4,096 gives 512 and one of 64 gives 32, so the soft limit starts below the
  // hard one.
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, 1024) / 2;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(descriptor_limit(), lowered.rlim_cur);
  EXPECT_EQ(raise_descriptor_limit(), saved.rlim_max);
  EXPECT_EQ(descriptor_limit(), saved.rlim_max);
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace nolvo::platform
