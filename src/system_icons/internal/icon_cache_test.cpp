#include "src/system_icons/internal/icon_cache.hpp"

#include <gtest/gtest.h>

namespace nolvo::system_icons {
namespace {

TEST(IconCache, EvictsTheLeastRecentlyUsedAndLookupsCountAsUse) {
  IconCache cache(3);
  cache.put("a", "1");
  cache.put("b", "2");
  cache.put("c", "3");
  EXPECT_EQ(cache.get("a"), "1");  // b is now the least recently used
  cache.put("d", "4");
  EXPECT_EQ(cache.get("b"), std::nullopt);
  EXPECT_EQ(cache.size(), 3u);
  cache.put("c", "3'");  // replacing counts as use too
  cache.put("e", "5");
  EXPECT_EQ(cache.get("a"), std::nullopt);
  EXPECT_EQ(cache.get("c"), "3'");
  EXPECT_EQ(cache.get("d"), "4");
  EXPECT_EQ(cache.get("e"), "5");
}

}  // namespace
}  // namespace nolvo::system_icons
