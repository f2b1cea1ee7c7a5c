/*
 * Checks the JSON form of the index metadata in both directions: the exact text the writer
 * produces, and which documents the reader accepts, fills in with defaults or refuses. Most cases
 * build a text with document(), pass it through parse_ok() or parse_error(), and compare the
 * resulting struct, its rendered text or the message with an expectation. Messages are compared in
 * full, so rewording one in the parser breaks a case here. The last test takes parsed records into
 * an inventory and back out.
 */
#include "obrinda/index/internal/index_meta.hpp"

#include <gtest/gtest.h>

namespace obrinda::index {
namespace {

// The same 16 bytes as kHyphenated, in the form without hyphens. The digit that holds the version
// is `c`, not `4`, so these tests also rely on the parser accepting ids that generate_random()
// could not produce.
constexpr std::string_view kId = "0123456789abcdef0f1e2d3c4b5a6978";
constexpr std::string_view kHyphenated = "01234567-89ab-cdef-0f1e-2d3c4b5a6978";
constexpr std::string_view kSchema = R"([{"name":"n","type":"facet","options":{"stored":true}}])";

// Builds in code the one-field schema that kSchema spells out as JSON, so rendered and parsed
// documents can be compared with it.
schema::SharedSchema facet_schema() {
  schema::SchemaBuilder builder;
  builder.add_field(schema::FieldEntry("n", schema::FieldType::kFacet, schema::FacetOptions{true}));
  return builder.finish();
}

// A document with the given members besides "schema" and "opstamp".
std::string document(std::string_view members) {
  // The caller's members come first and the comma is added only when there are some. A member that
  // repeats "opstamp" is therefore met before the built-in one, which is how the duplicate-field
  // case is made.
  return "{" + std::string(members) + (members.empty() ? "" : ",") + R"("schema":)" +
         std::string(kSchema) + R"(,"opstamp":3})";
}

// Uses EXPECT rather than ASSERT because an ASSERT macro cannot be used in a function that returns
// a value. After a failed parse the caller goes on with a default record, so tests must check
// sizes before they index into it.
UntrackedIndexMeta parse_ok(std::string_view text) {
  auto meta = parse_meta_json(text);
  EXPECT_TRUE(meta) << text << "\n" << (meta ? "" : meta.error().message);
  return meta ? *meta : UntrackedIndexMeta{};
}

// A text that parses by mistake gives "(parsed)", which matches no expected message, so the
// comparison fails and shows why.
std::string parse_error(std::string_view text) {
  auto meta = parse_meta_json(text);
  return meta ? "(parsed)" : meta.error().message;
}

// With default settings the writer leaves out "docstore_compress_dedicated_thread", while the
// other two settings are written even at their defaults. An absent payload leaves no member, and
// an empty segment list stays on one line as `[]`.
TEST(MetaJsonTest, NewIndexLayout) {
  UntrackedIndexMeta meta{{}, {}, facet_schema(), 0, std::nullopt};
  EXPECT_EQ(render_meta_json_pretty(meta),
            "{\n"
            "  \"index_settings\": {\n"
            "    \"docstore_compression\": \"lz4\",\n"
            "    \"docstore_blocksize\": 16384\n"
            "  },\n"
            "  \"segments\": [],\n"
            "  \"schema\": [\n"
            "    {\n"
            "      \"name\": \"n\",\n"
            "      \"type\": \"facet\",\n"
            "      \"options\": {\n"
            "        \"stored\": true\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"opstamp\": 0\n"
            "}");
}

// The counterpart with non-default values: the thread setting appears once it is false, a segment
// without deletes gets an explicit `null`, and a delete record is written even when it counts 0
// documents.
TEST(MetaJsonTest, SegmentsSettingsAndPayloadLayout) {
  InnerSegmentMeta plain{SegmentId::parse(kId).value(), 7, std::nullopt};
  InnerSegmentMeta deleted{SegmentId::parse(kId).value(), 9, DeleteMeta{0, 12}};
  UntrackedIndexMeta meta{{plain, deleted}, {DocStoreCompressor::kNone, false, 100}, facet_schema(), 12, ""};
  std::string text = render_meta_json_pretty(meta);
  EXPECT_NE(text.find("  \"index_settings\": {\n"
                      "    \"docstore_compression\": \"none\",\n"
                      "    \"docstore_compress_dedicated_thread\": false,\n"
                      "    \"docstore_blocksize\": 100\n"
                      "  },\n"
                      "  \"segments\": [\n"
                      "    {\n"
                      "      \"segment_id\": \"01234567-89ab-cdef-0f1e-2d3c4b5a6978\",\n"
                      "      \"max_doc\": 7,\n"
                      "      \"deletes\": null\n"
                      "    },\n"
                      "    {\n"
                      "      \"segment_id\": \"01234567-89ab-cdef-0f1e-2d3c4b5a6978\",\n"
                      "      \"max_doc\": 9,\n"
                      "      \"deletes\": {\n"
                      "        \"num_deleted_docs\": 0,\n"
                      "        \"opstamp\": 12\n"
                      "      }\n"
                      "    }\n"
                      "  ],\n"),
            std::string::npos)
      << text;
  // A payload that is set comes last, after "opstamp", whatever its length.
  EXPECT_TRUE(text.ends_with("  \"opstamp\": 12,\n  \"payload\": \"\"\n}")) << text;
  // Reading the text back must give an equal record, so no setting, delete record or payload is
  // lost on the way.
  EXPECT_EQ(parse_ok(text), meta);
}

// Different spellings of "not given" must lead to the same record, so each variant is compared
// with the bare document.
TEST(MetaJsonTest, DefaultsAndAbsentValues) {
  UntrackedIndexMeta bare = parse_ok(document(R"("segments":[])"));
  EXPECT_EQ(bare.index_settings, IndexSettings{});
  EXPECT_EQ(bare.index_settings.docstore_blocksize, 16384u);
  EXPECT_EQ(bare.opstamp, 3u);
  EXPECT_FALSE(bare.payload.has_value());
  EXPECT_EQ(parse_ok(document(R"("segments":[],"index_settings":{})")), bare);
  // The array form of the settings may stop early, even at zero elements, and the rest take their
  // defaults. Delete records are stricter: `[0]` is an error in the Errors test.
  EXPECT_EQ(parse_ok(document(R"("segments":[],"index_settings":[])")), bare);
  EXPECT_EQ(parse_ok(document(R"("segments":[],"payload":null)")), bare);
  EXPECT_EQ(render_meta_json_pretty(bare).find("payload"), std::string::npos);

  std::string with_deletes_null = document(R"("segments":[{"segment_id":")" + std::string(kId) +
                                           R"(","max_doc":4,"deletes":null}])");
  // Leaves out "deletes" and also swaps the two remaining members, so this covers member order as
  // well as absence.
  std::string without_deletes = document(R"("segments":[{"max_doc":4,"segment_id":")" + std::string(kId) + R"("}])");
  UntrackedIndexMeta a = parse_ok(with_deletes_null);
  EXPECT_EQ(a, parse_ok(without_deletes));
  // Stops the test here if the parse gave no segment, since the next line would index past the
  // end.
  ASSERT_EQ(a.segments.size(), 1u);
  EXPECT_FALSE(a.segments[0].deletes.has_value());
  // Array forms of the root, a segment and a delete record.
  UntrackedIndexMeta arrays = parse_ok(R"([[[")" + std::string(kId) + R"(",4,[1,2]]],{},)" +
                                       std::string(kSchema) + ",3]");
  // In array form the root's order is segments, settings, schema, opstamp, payload, which differs
  // from the order in which members are written. Four elements are enough because the payload may
  // be absent. `[1,2]` reads as 1 deleted document at opstamp 2.
  ASSERT_EQ(arrays.segments.size(), 1u);
  EXPECT_EQ(arrays.segments[0].deletes, (DeleteMeta{1, 2}));
}

// Upper case, braces, the URN prefix and missing hyphens are accepted on input but not preserved:
// all four forms render as kHyphenated.
TEST(MetaJsonTest, SegmentIdsAreWrittenBackLowerCaseHyphenated) {
  for (std::string_view form : {"01234567-89AB-CDEF-0F1E-2D3C4B5A6978", "{01234567-89ab-cdef-0f1e-2d3c4b5a6978}",
                                "urn:uuid:01234567-89ab-cdef-0f1e-2d3c4b5a6978", "0123456789abcdef0f1e2d3c4b5a6978"}) {
    UntrackedIndexMeta meta = parse_ok(document(R"("segments":[{"segment_id":")" + std::string(form) + R"(","max_doc":1}])"));
    EXPECT_NE(render_meta_json_pretty(meta).find("\"segment_id\": \"" + std::string(kHyphenated) + "\""),
              std::string::npos)
        << form;
  }
}

TEST(MetaJsonTest, BlanksAfterTheDocument) {
  std::string text = document(R"("segments":[])");
  parse_ok(text + "  \n\r\n\t\n");
  // A line feed alone may follow the document, but anything after it that is not a blank makes the
  // whole text invalid.
  EXPECT_EQ(parse_error(text + "\nx"), "trailing characters");
}

// max_doc is 32 bits wide: 4294967295 is the largest value and one more is refused rather than
// wrapped to 0. A negative integer is reported as a bad value, a fraction as a bad type.
TEST(MetaJsonTest, MaxDocRange) {
  auto with_max_doc = [](std::string_view n) {
    return document(R"("segments":[{"segment_id":")" + std::string(kId) + R"(","max_doc":)" + std::string(n) + "}]");
  };
  // at() throws on an empty list, so a failed parse cannot turn into a read out of bounds.
  EXPECT_EQ(parse_ok(with_max_doc("4294967295")).segments.at(0).max_doc, 4294967295u);
  EXPECT_EQ(parse_error(with_max_doc("4294967296")), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(parse_error(with_max_doc("-1")), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(parse_error(with_max_doc("1.5")), "invalid type: floating point `1.5`, expected u32");
}

struct ErrorCase {
  std::string text;
  std::string_view message;
};

// Pins which error is reported first as well as its wording. `{}` lacks three required members but
// names `segments`; with that present, `schema` is named before `opstamp`. Array forms report the
// number of elements found, so `[[],{}]` gives length 2 where the schema, the third element, was
// needed.
TEST(MetaJsonTest, Errors) {
  const std::string id(kId);
  const ErrorCase cases[] = {
      {"{}", "missing field `segments`"},
      {R"({"opstamp":1,"segments":[]})", "missing field `schema`"},
      {R"({"segments":[],"schema":[]})", "missing field `opstamp`"},
      {document(R"("segments":[],"opstamp":4)"), "duplicate field `opstamp`"},
      {document(R"("segments":[],"index_settings":null)"), "invalid type: null, expected struct IndexSettings"},
      {document(R"("segments":{})"), "invalid type: map, expected a sequence"},
      {document(R"("segments":[],"index_settings":{"docstore_compression":"zstd"})"),
       "unsupported variant `zstd`, please enable Obrinda's `zstd-compression` feature"},
      {document(R"x("segments":[],"index_settings":{"docstore_compression":"zstd(compression_level=5)"})x"),
       "unsupported variant `zstd`, please enable Obrinda's `zstd-compression` feature"},
      {document(R"("segments":[],"index_settings":{"docstore_compression":"LZ4"})"),
       "unknown variant `LZ4`, expected `none` or `lz4`"},
      {document(R"("segments":[],"index_settings":{"docstore_blocksize":-5})"),
       "invalid value: integer `-5`, expected u64"},
      {document(R"("segments":[],"index_settings":{"docstore_compress_dedicated_thread":1})"),
       "invalid type: integer `1`, expected a boolean"},
      {document(R"("segments":[],"payload":5)"), "invalid type: integer `5`, expected a string"},
      {document(R"("segments":[{}])"), "missing field `segment_id`"},
      {document(R"("segments":[{"segment_id":5,"max_doc":1}])"),
       "invalid type: integer `5`, expected a formatted UUID string"},
      {document(R"("segments":[{"segment_id":"xyz","max_doc":1}])"),
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
      {document(R"("segments":[{"segment_id":")" + id + R"(","max_doc":1,"deletes":{}}])"),
       "missing field `num_deleted_docs`"},
      {document(R"("segments":[{"segment_id":")" + id + R"(","max_doc":1,"deletes":{"num_deleted_docs":0}}])"),
       "missing field `opstamp`"},
      {document(R"("segments":[[")" + id + R"("]])"), "invalid length 1, expected struct InnerSegmentMeta with 3 elements"},
      {document(R"("segments":[[")" + id + R"(",1,[0]]])"), "invalid length 1, expected struct DeleteMeta with 2 elements"},
      {R"([[],{}])", "invalid length 2, expected struct UntrackedIndexMeta with 5 elements"},
      {"5", "invalid type: integer `5`, expected struct UntrackedIndexMeta"},
      {R"({"segments":[],"schema":{},"opstamp":0})", "invalid type: map, expected struct Schema"},
  };
  // The input text is added to the failure output because many cases share similar messages.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

// Covers an unknown member at three levels: in a segment, in the settings and at the root. The
// nested value `[1,{"a":null}]` has to be skipped whole for the known members after it to be read.
TEST(MetaJsonTest, UnknownMembersAreSkipped) {
  UntrackedIndexMeta meta = parse_ok(document(
      R"("segments":[{"segment_id":")" + std::string(kId) +
      R"(","max_doc":2,"extra":[1,{"a":null}]}],"index_settings":{"other":true},"writer":"x")"));
  EXPECT_EQ(meta.segments.size(), 1u);
}

TEST(MetaJsonTest, TrackingRegistersEverySegment) {
  SegmentMetaInventory inventory;
  // Both segments carry the same id and differ only in max_doc, so the count of 2 below shows that
  // the inventory lists records, not distinct ids. The first array omits the delete record and the
  // second gives `null`; both mean none.
  UntrackedIndexMeta plain = parse_ok(document(R"("segments":[[")" + std::string(kId) + R"(",2],[")" +
                                               std::string(kId) + R"(",3,null]])"));
  {
    IndexMeta tracked = track_index_meta(plain, inventory);
    EXPECT_EQ(inventory.count(), 2u);
    EXPECT_EQ(tracked.segments[1].max_doc(), 3u);
    EXPECT_EQ(untrack_index_meta(tracked), plain);
  }
  // The handles in `tracked` were the last ones, so leaving the block removes both records from
  // the inventory. The plain copies in `plain` do not keep them listed.
  EXPECT_EQ(inventory.count(), 0u);
}

}  // namespace
}  // namespace obrinda::index
