/*
 * Pushes and pops segments and compares the exact path bytes, covering dot expansion, reuse after
 * clear() and NUL bytes in keys.
 */
#include "obrinda/common/json_path_writer.hpp"

#include <gtest/gtest.h>

namespace obrinda::common {
namespace {

TEST(JsonPathWriter, PushAndPop) {
  JsonPathWriter writer;
  writer.push_segment("a");
  writer.push_segment("b");
  writer.push_segment("c");
  // The literals are split because "\x01b" would be read as the single escape 0x1B.
  EXPECT_EQ(writer.path(), "a\x01" "b\x01" "c");
  writer.pop_segment();
  EXPECT_EQ(writer.path(), "a\x01" "b");
  writer.pop_segment();
  EXPECT_EQ(writer.path(), "a");
  writer.pop_segment();
  EXPECT_EQ(writer.path(), "");
  writer.pop_segment();  // nothing left: no effect
  EXPECT_EQ(writer.path(), "");
}

TEST(JsonPathWriter, ExpandDots) {
  JsonPathWriter writer;
  writer.push_segment("f.g");  // the field name keeps its dot
  writer.set_expand_dots(true);
  writer.push_segment("x.y");
  EXPECT_EQ(writer.path(), "f.g\x01x\x01y");
  // One push makes one mark, so a single pop removes both halves of "x.y": the length goes from 7
  // back to 3.
  writer.pop_segment();
  EXPECT_EQ(writer.path(), "f.g");

  writer.clear();
  EXPECT_TRUE(writer.expand_dots());
  writer.push_segment("f");
  writer.push_segment("x.y");
  EXPECT_EQ(writer.path(), "f\x01x\x01y");
  writer.pop_segment();
  EXPECT_EQ(writer.path(), "f");
}

TEST(JsonPathWriter, NeverHoldsNul) {
  JsonPathWriter writer;
  // The explicit length keeps the NUL, where a plain literal would end at it.
  writer.push_segment(std::string_view("a\0b", 3));
  writer.push_segment(std::string_view("\0", 1));
  EXPECT_EQ(writer.path(), "a\x01" "b\x01\x01");
  EXPECT_EQ(writer.path().find('\0'), std::string_view::npos);
}

}  // namespace
}  // namespace obrinda::common
