#include "base/json.hpp"

#include <gtest/gtest.h>

namespace nolvo {
namespace {

TEST(FloatText, WholeValuesKeepPointZeroAndNoExponent) {
  struct Case { double value; const char* text; };
  const Case cases[] = {
      {1.0, "1.0"},       {1.5, "1.5"},   {-2.0, "-2.0"},  {0.1, "0.1"},
      {70000.0, "70000.0"}, {-0.0, "-0.0"}, {1e20, "100000000000000000000.0"},
      {0.000001, "0.000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.value;
}

TEST(Json, BomMakesTextDamaged) {
  std::string error;
  EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF{}", &error).has_value());
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(parse_json_strict("{\"a\":1}").has_value());
  EXPECT_FALSE(parse_json_strict("{\"a\":", &error).has_value());
  EXPECT_FALSE(error.empty());
}

TEST(Json, OrderedRecordsKeepKeyOrderAndInvalidUtf8IsReplaced) {
  OrderedJson record;
  record["zeta"] = 1;
  record["alpha"] = std::string("a\xFF");
  EXPECT_EQ(dump_compact(record), "{\"zeta\":1,\"alpha\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace nolvo
