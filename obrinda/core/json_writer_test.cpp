/*
 * Drives JsonWriter through one fixed call sequence in both layouts and compares the whole output,
 * then tests the string and float helpers directly. Escaped text is also read back through
 * parse_json, so writer and parser are checked against each other.
 */
#include "obrinda/core/json_writer.hpp"

#include <gtest/gtest.h>

#include "obrinda/core/json_value.hpp"

namespace obrinda::core {
namespace {

// Covers the separator cases: nested and empty containers, an element after an empty object, and a
// member after a closed container.
void write_sample(JsonWriter& w) {
  w.begin_object();
  w.key("index_settings");
  w.begin_object();
  w.key("docstore_compression");
  w.value("lz4");
  w.key("docstore_blocksize");
  // The explicit type is needed, as a plain int literal would be ambiguous between the numeric
  // overloads.
  w.value(std::uint64_t{16384});
  w.end_object();
  w.key("segments");
  w.begin_array();
  w.end_array();
  w.key("schema");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.value(true);
  w.end_array();
  w.key("opstamp");
  w.value(std::int64_t{-3});
  w.key("payload");
  w.null();
  w.end_object();
}

TEST(JsonWriterTest, PrettyLayout) {
  std::string out;
  JsonWriter w(out, JsonLayout::kPretty);
  write_sample(w);
  EXPECT_EQ(out,
            "{\n"
            "  \"index_settings\": {\n"
            "    \"docstore_compression\": \"lz4\",\n"
            "    \"docstore_blocksize\": 16384\n"
            "  },\n"
            "  \"segments\": [],\n"
            "  \"schema\": [\n"
            "    {},\n"
            "    true\n"
            "  ],\n"
            "  \"opstamp\": -3,\n"
            "  \"payload\": null\n"
            "}");
}

TEST(JsonWriterTest, CompactLayout) {
  std::string out;
  JsonWriter w(out, JsonLayout::kCompact);
  write_sample(w);
  EXPECT_EQ(out,
            R"({"index_settings":{"docstore_compression":"lz4","docstore_blocksize":16384},)"
            R"("segments":[],"schema":[{},true],"opstamp":-3,"payload":null})");
}

TEST(JsonWriterTest, StringEscapes) {
  std::string out;
  append_json_string(out, std::string_view("q\"b\\\b\t\n\f\r\x01\x1f\x7f\xC3\xA9", 14));
  EXPECT_EQ(out, "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\"");
  // What is written reads back unchanged.
  auto back = parse_json(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, std::string_view("q\"b\\\b\t\n\f\r\x01\x1f\x7f\xC3\xA9", 14));
}

TEST(JsonWriterTest, Floats) {
  EXPECT_EQ(format_json_float(1.0), "1.0");
  EXPECT_EQ(format_json_float(0.1), "0.1");
  EXPECT_EQ(format_json_float(-2.5), "-2.5");
  // Even with an exponent the mantissa gets a ".0", so the text still reads as a float.
  EXPECT_EQ(format_json_float(1e300), "1.0e300");
  EXPECT_EQ(format_json_float(1.0 / 0.0), "null");
}

}  // namespace
}  // namespace obrinda::core
