#include "base/cpu_features.hpp"

#include <gtest/gtest.h>

namespace nolvo {
namespace {

// The hand-made check answers as the compiler's own does (which also tests the OS support).
TEST(CpuFeaturesTest, Avx2AnswerMatchesTheCompilersCheckAndStays) {
  __builtin_cpu_init();
  const bool expected = __builtin_cpu_supports("avx2");
  EXPECT_EQ(has_avx2(), expected);
  EXPECT_EQ(has_avx2(), expected);  // the remembered answer
}

}  // namespace
}  // namespace nolvo
