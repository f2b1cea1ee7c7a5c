/*
 * Checks schemas from three sides: building and looking up fields, the JSON form of single
 * entries, and the JSON form of a whole schema. The read helpers chain the parser and the reader,
 * so a test passes text in and gets back either a value or the error of the stage that failed.
 * Round trips pair the writers with the readers, and the tables compare messages, column names and
 * output to the letter, so a changed word or member order fails here.
 */
#include "obrinda/schema/schema.hpp"

#include <gtest/gtest.h>

#include "obrinda/core/json_value.hpp"
#include "obrinda/core/json_writer.hpp"
#include "obrinda/schema/internal/field_entry_json.hpp"

namespace obrinda::schema {
namespace {

// The parsed tree is local, so the entry returned must not refer to it. Syntax errors and shape
// errors come back through the same result type.
core::JsonResult<FieldEntry> read_entry(std::string_view text) {
  auto value = core::parse_json(text);
  if (!value) return std::unexpected(value.error());
  return deserialize_field_entry(*value);
}

// Success yields the text "(read)", so a case that should fail but is accepted shows up as a plain
// string mismatch.
std::string entry_error(std::string_view text) {
  auto entry = read_entry(text);
  if (entry) return "(read)";
  return entry.error().message;
}

std::string write_entry(const FieldEntry& entry) {
  std::string out;
  core::JsonWriter writer(out, core::JsonLayout::kCompact);
  serialize_field_entry(writer, entry);
  return out;
}

core::JsonResult<SharedSchema> read_schema(std::string_view text) {
  auto value = core::parse_json(text);
  if (!value) return std::unexpected(value.error());
  return deserialize_schema_fields(*value);
}

std::string write_schema(const Schema& schema, core::JsonLayout layout = core::JsonLayout::kCompact) {
  std::string out;
  core::JsonWriter writer(out, layout);
  serialize_schema(writer, schema);
  return out;
}

// List elements are const, so each entry is copied into the builder. A repeated name would end the
// test process, since add_field does not return an error.
SharedSchema schema_of(std::initializer_list<FieldEntry> entries) {
  SchemaBuilder builder;
  for (const FieldEntry& entry : entries) builder.add_field(entry);
  return builder.finish();
}

FieldEntry json_field(std::string name, bool fast = false, bool expand_dots = false) {
  return FieldEntry(std::move(name), FieldType::kJsonObject,
                    JsonObjectOptions{false, TextFieldIndexing{}, fast, expand_dots});
}

FieldEntry text_field(std::string name, FastFieldTextOptions fast = false) {
  return new_text_field_entry(std::move(name), TextOptions{TextFieldIndexing{}, false, fast, false});
}

// ---- builder and lookup ----

TEST(SchemaBuilderTest, FieldsGetTheirPositionAsId) {
  SchemaBuilder builder;
  EXPECT_EQ(builder.add_field(text_field("a")).id, 0u);
  EXPECT_EQ(builder.add_field(text_field("b")).id, 1u);
  // Kinds share one id sequence: the number field after two text fields gets 2.
  EXPECT_EQ(builder.add_field(new_u64_field_entry("c", {})).id, 2u);
  SharedSchema schema = builder.finish();
  ASSERT_EQ(schema->num_fields(), 3u);
  EXPECT_EQ(schema->get_field("b"), Field{1});
  EXPECT_EQ(schema->get_field_name(Field{2}), "c");
  EXPECT_FALSE(schema->get_field("d").has_value());
}

TEST(SchemaBuilderTest, RepeatedNameIsRefused) {
  SchemaBuilder builder;
  builder.add_field(text_field("a"));
  // The second entry is of another kind, which shows that the name alone decides.
  auto again = builder.try_add_field(new_u64_field_entry("a", {}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Field already exists in schema a");
  // The refused entry left no trace, and the builder can still be finished.
  EXPECT_EQ(builder.finish()->num_fields(), 1u);
}

TEST(SchemaBuilderDeathTest, RepeatedNameInCodeStops) {
  SchemaBuilder builder;
  builder.add_field(text_field("a"));
  // EXPECT_DEATH runs the statement in a child process and matches the text against its stderr, so
  // the test itself goes on.
  EXPECT_DEATH(builder.add_field(text_field("a")), "Field already exists in schema a");
}

TEST(SchemaTest, EqualityComparesEntriesInOrder) {
  SharedSchema ab = schema_of({text_field("a"), text_field("b")});
  EXPECT_TRUE(schemas_equal(*ab, *schema_of({text_field("a"), text_field("b")})));
  // Swapped order means other field ids, so these two are not interchangeable though they hold the
  // same entries.
  EXPECT_FALSE(schemas_equal(*ab, *schema_of({text_field("b"), text_field("a")})));
  EXPECT_FALSE(schemas_equal(*ab, *schema_of({text_field("a"), text_field("b", true)})));
  EXPECT_FALSE(schemas_equal(*ab, *schema_of({text_field("a")})));
}

struct PathCase {
  std::string_view path;
  std::optional<std::string_view> field;  // absent: no match
  std::string_view sub_path;
};

TEST(SchemaPathTest, LongestPrefixWinsAndEscapedDotsReachDottedNames) {
  // Both a and a.b exist, so the longest prefix has a competitor. The last name holds a real
  // backslash and is found because the raw path is tried before any unescaping.
  SharedSchema schema = schema_of({json_field("attributes"), text_field("a"), text_field("a.b"),
                                   text_field("x\\y")});
  // The path a.c.d is first cut at its second dot, where a.c names nothing, then matches a and
  // leaves c.d. In a.b\.c the second dot is escaped and is no split point, so the prefix a.b is
  // not tried and a wins.
  const PathCase cases[] = {
      {"attributes.color", "attributes", "color"},
      {"attributes", "attributes", ""},
      {"a.b.c", "a.b", "c"},
      {"a.b", "a.b", ""},
      {"a.c.d", "a", "c.d"},
      {"a\\.b.c", "a.b", "c"},
      {"a\\.b", std::nullopt, ""},  // the backslash stays part of the name
      {"a.b\\.c", "a", "b\\.c"},    // the sub-path keeps its escapes
      {"x\\y", "x\\y", ""},
      {"nothing.here", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto found = schema_find_field_for_path(*schema, c.path);
    if (!c.field) {
      EXPECT_FALSE(found.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.path;
    EXPECT_EQ(schema->get_field_name(found->field), *c.field) << c.path;
    EXPECT_EQ(found->sub_path, c.sub_path) << c.path;
  }
}

TEST(SchemaPathTest, FastFieldColumnNames) {
  SharedSchema schema = schema_of({json_field("attrs", true), json_field("dots", true, true),
                                   text_field("title", EnabledWithTokenizer{"lower"}),
                                   text_field("body"), new_u64_field_entry("size", {false, false, true, false, false})});
  // The result has two layers: the outer one holds an error, the inner one is empty when there is
  // no column.
  auto column = [&](std::string_view path) { return resolve_fast_field_column(*schema, path); };
  EXPECT_EQ(column("title").value(), "title");
  EXPECT_EQ(column("size").value(), "size");
  EXPECT_EQ(column("attrs").value(), "attrs");
  // The literals are split after \x01 because a hex escape takes every hex digit that follows:
  // "\x01c" would be one character, 0x1c.
  EXPECT_EQ(column("attrs.color.hue").value(), std::string("attrs\x01" "color\x01" "hue"));
  // The escaped dot stays inside one segment here, while `dots` expands dots and the same sub-path
  // becomes two segments.
  EXPECT_EQ(column("attrs.a\\.b").value(), std::string("attrs\x01" "a.b"));
  EXPECT_EQ(column("dots.a\\.b").value(), std::string("dots\x01" "a\x01" "b"));
  EXPECT_FALSE(column("title.x").value().has_value());  // a text field has no sub-paths
  EXPECT_FALSE(column("missing").value().has_value());
  auto body = column("body");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind(), core::IndexEngineErrorKind::kInvalidArgument);
  EXPECT_EQ(body.error().text(), "Field \"body\" is not configured as fast field");
}

// ---- JSON form of field entries ----

TEST(FieldEntryJsonTest, DefaultsOfMissingMembers) {
  // With `indexed` true, a missing `fieldnorms` reads as true, and so does null below; an explicit
  // false is kept. The missing `fast` and `coerce` read as false.
  auto u64 = read_entry(R"({"name":"n","type":"u64","options":{"indexed":true,"stored":false}})");
  ASSERT_TRUE(u64) << u64.error().message;
  EXPECT_EQ(u64->options(), FieldOptions(NumericOptions{true, true, false, false, false}));
  auto null_norms = read_entry(R"({"name":"n","type":"u64","options":{"indexed":true,"fieldnorms":null,"stored":false}})");
  EXPECT_EQ(null_norms->options(), u64->options());
  auto norms_off = read_entry(R"({"name":"n","type":"u64","options":{"indexed":true,"fieldnorms":false,"stored":false}})");
  EXPECT_EQ(norms_off->options(), FieldOptions(NumericOptions{true, false, false, false, false}));

  // A date has to give `fieldnorms` itself, as the error table shows; `precision` may be left out.
  auto date = read_entry(R"({"name":"d","type":"date","options":{"indexed":true,"fieldnorms":false,"stored":true}})");
  ASSERT_TRUE(date) << date.error().message;
  EXPECT_EQ(date->options_as<DateOptions>()->precision, DatePrecision::kSeconds);

  auto text = read_entry(R"({"name":"t","type":"text","options":{}})");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->options(), FieldOptions(TextOptions{}));
  // An empty `indexing` object turns indexing on with its defaults, while a missing or null one
  // leaves the text unindexed.
  auto indexed = read_entry(R"({"name":"t","type":"text","options":{"indexing":{}}})");
  ASSERT_TRUE(indexed);
  EXPECT_EQ(indexed->options_as<TextOptions>()->indexing,
            (TextFieldIndexing{IndexRecordOption::kBasic, true, "default"}));
  auto null_indexing = read_entry(R"({"name":"t","type":"text","options":{"indexing":null}})");
  EXPECT_EQ(null_indexing->options(), FieldOptions(TextOptions{}));

  auto ip = read_entry(R"({"name":"ip","type":"ip_addr","options":{"fieldnorms":true,"indexed":false,"stored":true,"fast":true}})");
  // IpAddrOptions lists fast, stored, indexed, fieldnorms in that order, unlike NumericOptions,
  // which starts with indexed and fieldnorms.
  EXPECT_EQ(ip->options(), FieldOptions(IpAddrOptions{true, true, false, true}));
}

TEST(FieldEntryJsonTest, FastMemberForms) {
  auto with_tokenizer = read_entry(
      R"({"name":"t","type":"text","options":{"fast":{"with_tokenizer":"lower","other":1}}})");
  ASSERT_TRUE(with_tokenizer);
  EXPECT_EQ(with_tokenizer->options_as<TextOptions>()->fast,
            FastFieldTextOptions(EnabledWithTokenizer{"lower"}));
  // These are valid JSON of the wrong shape, and none falls back to a default: even null is
  // refused, unlike for `indexing`. The object without its member and the array form fail with the
  // same message.
  for (std::string_view fast : {"null", "\"lower\"", "{}", "1", "{\"with_tokenizer\":5}", "[\"lower\"]"}) {
    std::string text = R"({"name":"t","type":"text","options":{"fast":)" + std::string(fast) + "}}";
    EXPECT_EQ(entry_error(text), "data did not match any variant of untagged enum FastFieldTextOptions")
        << fast;
  }
}

struct ErrorCase {
  std::string_view json;
  std::string_view message;
};

TEST(FieldEntryJsonTest, Errors) {
  // Rows cover required members, exact spelling (Text is not text), duplicates and wrong JSON
  // types. The reported length is not the element count when an element is missing: [true,null]
  // has two elements, but `fast` at index 2 has a default and `stored` at index 3 does not, so 3
  // is reported.
  const ErrorCase cases[] = {
      {R"({"name":"d","type":"date","options":{"indexed":true,"stored":true}})", "missing field `fieldnorms`"},
      {R"({"name":"b","type":"bytes","options":{"indexed":true,"stored":true}})", "missing field `fast`"},
      {R"({"name":"j","type":"json_object","options":{"stored":true}})", "missing field `fast`"},
      {R"({"name":"f","type":"facet","options":{}})", "missing field `stored`"},
      {R"({"name":"t","type":"string","options":{}})",
       "unknown variant `string`, expected one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, `facet`, "
       "`bytes`, `json_object`, `ip_addr`"},
      {R"({"name":"t","type":"Text","options":{}})",
       "unknown variant `Text`, expected one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, `facet`, "
       "`bytes`, `json_object`, `ip_addr`"},
      {R"({"name":"t","type":"text","options":{"indexing":{"record":"all"}}})",
       "unknown variant `all`, expected one of `basic`, `freq`, `position`"},
      {R"({"name":"d","type":"date","options":{"indexed":true,"fieldnorms":true,"stored":true,"precision":"days"}})",
       "unknown variant `days`, expected one of `seconds`, `milliseconds`, `microseconds`, `nanoseconds`"},
      {R"({"name":"t","type":{"text":1},"options":{}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"name":"t","type":{"text":null,"u64":null},"options":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"name":"t","type":5,"options":{}})", "invalid type: integer `5`, expected string or map"},
      {R"({"type":"text","options":{}})", "missing field `name`"},
      {R"({"name":"t","options":{}})", "missing field `type`"},
      {R"({"name":"t","type":"facet"})", "missing field `options`"},
      {R"({"name":"a","name":"b","type":"text","options":{}})", "duplicate field `name`"},
      {R"({"name":"t","type":"text","type":"u64","options":{}})", "duplicate field `type`"},
      {R"({"name":"t","options":{},"type":"text","options":{}})", "duplicate field `options`"},
      {R"({"name":"t","type":"text","options":{"stored":true,"stored":false}})", "duplicate field `stored`"},
      {R"({"name":"t","type":"text","options":{"stored":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"t","type":"text","options":{"indexing":{"tokenizer":3}}})",
       "invalid type: integer `3`, expected a string"},
      {R"({"name":5,"type":"text","options":{}})", "invalid type: integer `5`, expected a string"},
      {R"(["t","text",{}])", "invalid type: sequence, expected struct FieldEntry"},
      {R"({"name":"n","type":"u64","options":[true,null]})",
       "invalid length 3, expected struct NumericOptionsDeser with 5 elements"},
      {R"({"name":"n","type":"u64","options":[true,null,false,true,false,true]})",
       "invalid length 6, expected struct NumericOptionsDeser with 5 elements"},
      {R"({"name":"f","type":"facet","options":[]})", "invalid length 0, expected struct FacetOptions with 1 element"},
      {R"({"name":"n","type":"u64","options":"x"})", "invalid type: string \"x\", expected struct NumericOptionsDeser"},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_error(c.json), c.message) << c.json;
}

TEST(FieldEntryJsonTest, AcceptedShapes) {
  // Options before type, an extra member, the array form, a unit variant as a map, a name
  // that code could not use.
  auto reordered = read_entry(R"({"options":{"stored":true},"comment":"x","type":"facet","name":"-x"})");
  // `options` comes before `type` here, so the kind of the option record is not yet known when the
  // reader meets it.
  ASSERT_TRUE(reordered) << reordered.error().message;
  EXPECT_EQ(*reordered, FieldEntry("-x", FieldType::kFacet, FacetOptions{true}));
  EXPECT_EQ(write_entry(*reordered), R"({"name":"-x","type":"facet","options":{"stored":true}})");

  auto array = read_entry(R"({"name":"n","type":"u64","options":[true,null,false,true]})");
  ASSERT_TRUE(array) << array.error().message;
  // Elements map by position to indexed, fieldnorms, fast and stored; null gives fieldnorms its
  // default true, and the missing fifth, coerce, is false.
  EXPECT_EQ(array->options(), FieldOptions(NumericOptions{true, true, false, true, false}));

  // A map with a single key names the type as well; an empty object is accepted as its value,
  // while the number 1 is refused in the error table.
  auto unit_map = read_entry(R"({"name":"n","type":{"i64":{}},"options":{"indexed":false,"stored":true}})");
  ASSERT_TRUE(unit_map);
  EXPECT_EQ(unit_map->type(), FieldType::kI64);
}

TEST(FieldEntryJsonTest, WritesEveryKindInTableOrder) {
  // Differs from the indexing defaults in each of its three members, so a dropped one is seen.
  TextFieldIndexing position{IndexRecordOption::kWithFreqsAndPositions, false, "en_stem"};
  // A text field without indexing omits the member, but a json_object writes it as null; `coerce`
  // of a text field appears just when true.
  const std::pair<FieldEntry, std::string_view> cases[] = {
      {FieldEntry("t", FieldType::kText, TextOptions{}),
       R"({"name":"t","type":"text","options":{"stored":false,"fast":false}})"},
      {FieldEntry("t", FieldType::kText, TextOptions{position, true, EnabledWithTokenizer{"lower"}, true}),
       R"({"name":"t","type":"text","options":{"indexing":{"record":"position","fieldnorms":false,)"
       R"("tokenizer":"en_stem"},"stored":true,"fast":{"with_tokenizer":"lower"},"coerce":true}})"},
      {FieldEntry("f", FieldType::kF64, NumericOptions{true, false, true, false, true}),
       R"({"name":"f","type":"f64","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":false,"coerce":true}})"},
      {FieldEntry("d", FieldType::kDate, DateOptions{true, true, false, true, DatePrecision::kMicroseconds}),
       R"({"name":"d","type":"date","options":{"indexed":true,"fieldnorms":true,"fast":false,"stored":true,"precision":"microseconds"}})"},
      {FieldEntry("b", FieldType::kBytes, BytesOptions{false, true, true, false}),
       R"({"name":"b","type":"bytes","options":{"indexed":false,"fieldnorms":true,"fast":true,"stored":false}})"},
      {FieldEntry("j", FieldType::kJsonObject, JsonObjectOptions{true, std::nullopt, true, true}),
       R"({"name":"j","type":"json_object","options":{"stored":true,"indexing":null,"fast":true,"expand_dots_enabled":true}})"},
      {FieldEntry("i", FieldType::kIpAddr, IpAddrOptions{true, false, true, false}),
       R"({"name":"i","type":"ip_addr","options":{"fast":true,"stored":false,"indexed":true,"fieldnorms":false}})"},
  };
  // Comparing the text catches a format change that reader and writer would agree on, and reading
  // back catches a member that the reader loses.
  for (const auto& [entry, json] : cases) {
    EXPECT_EQ(write_entry(entry), json);
    auto back = read_entry(json);
    ASSERT_TRUE(back) << json << ": " << back.error().message;
    EXPECT_EQ(*back, entry) << json;
  }
}

// ---- JSON form of the schema ----

TEST(SchemaJsonTest, WriteReadWriteGivesTheSameTextAndIds) {
  SharedSchema schema = schema_of({text_field("title"), new_u64_field_entry("size", {true, true, true, true, false}),
                                   json_field("attrs", true, true)});
  std::string text = write_schema(*schema, core::JsonLayout::kPretty);
  auto back = read_schema(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(**back, *schema);
  // Ids are not in the text; the third array position gives 2.
  EXPECT_EQ((*back)->get_field("attrs"), Field{2});
  EXPECT_EQ(write_schema(**back, core::JsonLayout::kPretty), text);
  // A text field read from {} writes neither "indexing" nor "coerce".
  auto bare = read_schema(R"([{"name":"t","type":"text","options":{}}])");
  ASSERT_TRUE(bare);
  EXPECT_EQ(write_schema(**bare), R"([{"name":"t","type":"text","options":{"stored":false,"fast":false}}])");
}

TEST(SchemaJsonTest, RefusesWhatCannotBeASchema) {
  auto not_array = read_schema(R"({"name":"t"})");
  ASSERT_FALSE(not_array);
  EXPECT_EQ(not_array.error().message, "invalid type: map, expected struct Schema");
  auto twice = read_schema(R"([{"name":"a","type":"facet","options":{"stored":true}},
                               {"name":"a","type":"text","options":{}}])");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "Field already exists in schema a");
  EXPECT_EQ(twice.error().line, 2u);
  auto empty = read_schema("[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->num_fields(), 0u);
}

TEST(SchemaJsonTest, DeepNestingInsideOptionsIsAnErrorNotACrash) {
  // The unknown member `x` would otherwise be skipped, so the nesting limit has to hold for
  // ignored values too. The brackets are not balanced, yet the expected error is the recursion
  // limit, which means it is hit on the way down, before the missing brackets count.
  std::string deep = R"([{"name":"t","type":"text","options":{"x":)" + std::string(100000, '[') + "]}}]";
  auto read = read_schema(deep);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace obrinda::schema
