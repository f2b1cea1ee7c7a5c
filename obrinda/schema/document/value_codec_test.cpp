/*
 * Pins the stored bytes of values and records, the values read back from them, and the exact error
 * texts. The helpers run a single value through serialize_owned_value() and read_stored_value(),
 * and expected bytes are written out by hand, so a matching mistake in writer and reader cannot
 * cancel out. The record tests go from a CompactDocument to bytes and back, and the last ones work
 * on hand-built nodes and parsed JSON. A change that breaks a byte expectation changes the stored
 * format, not just an implementation detail.
 */
#include "obrinda/schema/document/value_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "obrinda/core/json_value.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/schema/document/internal/json_conversion.hpp"

namespace obrinda::schema::document {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

Bytes8 encode(const OwnedValue& value) {
  Bytes8 out;
  // EXPECT rather than ASSERT, because the ASSERT macros return void from the function they stand
  // in and this one returns bytes.
  EXPECT_TRUE(serialize_owned_value(value, out));
  return out;
}

// Joins byte runs, so that a case can spell out its meaningful bytes and take the padding from
// zeros().
Bytes8 cat(std::initializer_list<Bytes8> parts) {
  Bytes8 out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The parentheses matter: with braces this would be the two bytes n and 0 instead of n zero bytes.
Bytes8 zeros(std::size_t n) { return Bytes8(n, 0); }

// Reads one value from the front and drops the cursor, so bytes left over after the value go
// unnoticed. A test that cares where reading stops has to keep its own cursor.
DeserializeResult<OwnedValue> decode(const Bytes8& bytes, std::uint32_t version = 2) {
  common::ByteCursor cursor(bytes);
  return read_stored_value(cursor, version);
}

// Yields "ok" for a success, so a case that wrongly decodes shows up as a text difference instead
// of calling error() on a result that holds a value.
std::string error_text(const DeserializeResult<OwnedValue>& r) {
  return r ? std::string("ok") : deserialize_error_text(r.error());
}

// Sets the last octet only; the expected bytes rely on the other fifteen starting out as zero.
IpAddr ipv6_loopback() {
  IpAddr ip;
  ip.octets[15] = 1;
  return ip;
}

TEST(StoredValueBytes, LeavesAndContainers) {
  struct Case {
    const char* name;
    OwnedValue value;
    Bytes8 bytes;
  };
  IpAddr mapped;  // ::ffff:127.0.0.1
  mapped.octets[10] = mapped.octets[11] = 0xFF;
  mapped.octets[12] = 127;
  mapped.octets[15] = 1;
  // In a VInt the byte with the high bit set is the last one, so 0x80 is 0 and 0x82 is 2.
  // Addresses are stored with their octets reversed, hence ::1 begins with 0x01. An object counts
  // keys and values separately: {a: null} announces 2, then writes the key as a complete String
  // value (0x00 0x81 0x61) and the null as 0x0B. A float that is not negative gets its sign bit
  // flipped, so 1.0 goes from 0x3FF0... to 0xBFF0..., and a negative one has all bits inverted, so
  // -0.0 becomes 0x7FFF...FF.
  const Case cases[] = {
      {"true", {true}, {0x09, 0x01}},
      {"null", {NullValue{}}, {0x0B}},
      {"u64 1", {std::uint64_t{1}}, cat({{0x01, 0x01}, zeros(7)})},
      {"f64 0.0", {0.0}, cat({{0x06}, zeros(7), {0x80}})},
      {"f64 -0.0", {-0.0}, {0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"f64 1.0", {1.0}, {0x06, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}},
      {"::1", {ipv6_loopback()}, cat({{0x0A, 0x01}, zeros(15)})},
      {"::ffff:127.0.0.1", {mapped}, cat({{0x0A, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0xFF}, zeros(10)})},
      {"empty array", {OwnedArray{}}, {0x0C, 0x80}},
      {"empty object", {OwnedObject{}}, {0x0D, 0x80}},
      {"two u64", {OwnedArray{{std::uint64_t{1}}, {std::uint64_t{2}}}},
       cat({{0x0C, 0x82, 0x01, 0x01}, zeros(7), {0x01, 0x02}, zeros(7)})},
      {"{a: null}", {OwnedObject{{"a", {NullValue{}}}}}, {0x0D, 0x82, 0x00, 0x81, 0x61, 0x0B}},
      {"abc", {std::string("abc")}, {0x00, 0x83, 0x61, 0x62, 0x63}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.value), c.bytes);
    auto back = decode(c.bytes);
    ASSERT_TRUE(back) << error_text(back);
    // std::get<double> throws for a value of another kind, so the kind is tested first.
    if (c.value.kind() == StoredValueKind::kF64) {
      // -0.0 == 0.0: compare the bits.
      EXPECT_EQ(std::signbit(std::get<double>(back->v)), std::signbit(std::get<double>(c.value.v)));
    }
    EXPECT_EQ(*back, c.value);
  }
}

TEST(StoredValueBytes, FloatCodesIncreaseWithTheFloats) {
  // Listed in ascending order, since the loop compares each code with the one before it. -0.0 and
  // 0.0 are equal as doubles but must get neighbouring codes, 0x7FFF...FF and 0x8000...00.
  const double floats[] = {-std::numeric_limits<double>::infinity(), -1e300, -1.5, -0.0, 0.0,
                           1e-300, 1.0, 2.5, 1e300, std::numeric_limits<double>::infinity()};
  for (std::size_t i = 1; i < std::size(floats); ++i) {
    EXPECT_LT(f64_to_stored(floats[i - 1]), f64_to_stored(floats[i])) << floats[i];
    // Compared as bits, because == would accept 0.0 coming back as -0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(f64_from_stored(f64_to_stored(floats[i]))),
              std::bit_cast<std::uint64_t>(floats[i]));
  }
}

TEST(StoredValueReading, Failures) {
  struct Case {
    const char* name;
    Bytes8 bytes;
    const char* text;
  };
  // The inputs also fix which check comes first. With key code 6 the bytes end after the key, yet
  // the type mismatch is reported and not the missing value. With a count of 3 the bytes end after
  // the second key, and the odd count is reported instead of the end of the buffer.
  const Case cases[] = {
      {"code 14", {14}, "The value could not be read: No field type is associated with code 14"},
      {"extended 1", {7, 1}, "The value could not be read: No extended field type is associated with code 1"},
      {"bool 2", {9, 2}, "The value could not be read: invalid bool value on deserialization, data corrupted"},
      {"inside u64", {1, 1, 2, 3}, "The value could not be read: failed to fill whole buffer"},
      {"no code", {}, "The value could not be read: failed to fill whole buffer"},
      {"string past end", {0, 0x85, 'a'}, "The value could not be read: failed to fill whole buffer"},
      {"array vint", {12, 0x01}, "The value could not be read: Reach end of buffer while reading VInt"},
      {"key code 1", cat({{13, 0x82, 1}, zeros(8), {0x0B}}), "Type Mismatch: Expected String but found U64"},
      {"key code 11", {13, 0x82, 11, 11}, "Type Mismatch: Expected String but found Null"},
      {"key code 6", cat({{13, 0x82, 6}, zeros(8)}), "Type Mismatch: Expected String but found F64"},
      {"odd count", {13, 0x83, 0, 0x81, 'a', 11, 0, 0x81, 'b'},
       "The value could not be read: object element count 3 is odd, data corrupted"},
      {"bad pretok", {7, 0, 0x82, '{', '}'}, "The value could not be read: Failed to parse string data as PreTokenizedString."},
      {"bad utf-8", {0, 0x81, 0xFF}, "The value could not be read: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(decode(c.bytes)), c.text);
  }
}

TEST(StoredValueReading, NestingIsCappedAndCountsDoNotReserveBeyondTheBytes) {
  Bytes8 deep;
  // Each pair of bytes opens an array of one element, so the null pushed afterwards sits inside 70
  // arrays.
  for (int i = 0; i < 70; ++i) deep.insert(deep.end(), {12, 0x81});
  deep.push_back(11);
  EXPECT_EQ(error_text(decode(deep)),
            "The value could not be read: document value nested deeper than 64 levels");
  Bytes8 shallow;
  // Exactly 64 arrays around a null is the deepest nesting still accepted; the limit counts
  // containers, not the leaf inside them.
  for (int i = 0; i < 64; ++i) shallow.insert(shallow.end(), {12, 0x81});
  shallow.push_back(11);
  EXPECT_TRUE(decode(shallow));
  // An array announcing 2^63 elements in three bytes fails at the end of the bytes.
  Bytes8 huge = cat({{12}, zeros(9), {0x81}, {11, 11}});
  // Nine zero bytes shift the final 0x81 by 63 bits, which gives the count 2^63. The two nulls are
  // read and the third element hits the end; reserving room for the announced count up front would
  // fail in a different way.
  EXPECT_EQ(error_text(decode(huge)), "The value could not be read: failed to fill whole buffer");
}

TEST(StoredValueReading, DatesOfVersionOneStoresAreMicroseconds) {
  // The same eight payload bytes are read under both versions: version 1 multiplies by 1,000, so
  // 1,000,000 becomes 1,000,000,000 nanoseconds, while version 2 takes the number as it is.
  Bytes8 date = encode(OwnedValue{DateTime{1'000'000}});
  EXPECT_EQ(std::get<DateTime>(decode(date, 1)->v).nanos, 1'000'000'000);
  EXPECT_EQ(std::get<DateTime>(decode(date, 2)->v).nanos, 1'000'000);
  // A tenth of the largest 64-bit value fits as nanoseconds but overflows when multiplied by
  // 1,000, which has to be an error and not a wrapped date.
  Bytes8 far = encode(OwnedValue{DateTime{std::numeric_limits<std::int64_t>::max() / 10}});
  EXPECT_EQ(error_text(decode(far, 1)), "The value could not be read: date out of range");
}

TEST(StoredValueReading, LegacyJsonObjectIsReencodedAsAnObject) {
  // Covers the number choice: 1 and -2 fit a signed integer, 18446744073709551615 fits only an
  // unsigned one, and 1.5 becomes a float. A string that parses as a date turns into a DateTime.
  std::string json = R"({"b": "2024-01-02T03:04:05Z", "a": [1, -2, 18446744073709551615, 1.5, true, null]})";
  Bytes8 bytes{8};
  bytes.insert(bytes.end(), json.begin(), json.end());
  bytes.push_back(11);  // the next value starts right after the object
  // The JSON carries no length prefix, so the reader has to find the closing brace itself and
  // leave the cursor right behind it. The checks on the remaining byte below depend on this cursor
  // being kept.
  common::ByteCursor cursor(bytes);
  auto value = read_stored_value(cursor, 2);
  ASSERT_TRUE(value) << deserialize_error_text(value.error());
  const auto& object = std::get<OwnedObject>(value->v);
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(object[0].key, "a");  // sorted by key
  EXPECT_EQ(object[1].value, OwnedValue{DateTime{1704164645'000'000'000}});
  const auto& array = std::get<OwnedArray>(object[0].value.v);
  EXPECT_EQ(array[0], OwnedValue{std::int64_t{1}});
  EXPECT_EQ(array[1], OwnedValue{std::int64_t{-2}});
  EXPECT_EQ(array[2], OwnedValue{std::numeric_limits<std::uint64_t>::max()});
  EXPECT_EQ(array[3], OwnedValue{1.5});
  // Its re-encoding announces 4 elements for the two members.
  Bytes8 again = encode(*value);
  EXPECT_EQ(again[0], 13);
  EXPECT_EQ(again[1], 0x84);
  ASSERT_EQ(cursor.size(), 1u);
  EXPECT_EQ(cursor[0], 11);

  // JSON that cannot be parsed is reported as a custom error, unlike the cut-off binary payloads,
  // which are reported as corrupted values.
  Bytes8 broken{8, '{', '"', 'a', '"'};
  auto bad = decode(broken);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, DeserializeErrorKind::kCustom);
}

TEST(StoredValueWriting, CountMismatchText) {
  auto check = check_entry_count(3, 2);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message,
            "Unexpected number of entries written to serializer, expected 3 entries, got 2 entries");
}

TEST(DocumentRecord, BytesAndTopLevelPreTokenizedText) {
  CompactDocument doc;
  doc.add_field(2, {std::string("abc")});
  doc.add_field(3, {std::uint64_t{7}});  // not stored
  Bytes8 record;
  // The count is that of the accepted values, not of the fields in the document: two fields are
  // added, one passes, and the record starts with 0x81. Then come the field id as 2 0 0 0, code 0,
  // length 0x83 and the text.
  ASSERT_TRUE(write_document_record(doc, [](std::uint32_t f) { return f == 2; }, record));
  EXPECT_EQ(record, (Bytes8{0x81, 2, 0, 0, 0, 0, 0x83, 'a', 'b', 'c'}));

  CompactDocument empty;
  Bytes8 none;
  ASSERT_TRUE(write_document_record(empty, [](std::uint32_t) { return true; }, none));
  // A document without values still takes one byte, the count 0; a record of no bytes at all is a
  // read error.
  EXPECT_EQ(none, Bytes8{0x80});

  PreTokenizedString pretok{"ab", {{0, 2, 0, "ab", 1}}};
  CompactDocument with_tokens;
  with_tokens.add_field(0, {pretok});
  // The same tokenized text once more, now inside an array, where it keeps its tokens; only the
  // top-level one is reduced to its text.
  with_tokens.add_field(1, {OwnedArray{{pretok}}});
  Bytes8 bytes;
  ASSERT_TRUE(write_document_record(with_tokens, [](std::uint32_t) { return true; }, bytes));
  auto values = read_document_values(bytes, 2);
  ASSERT_TRUE(values);
  EXPECT_EQ((*values)[0].second, OwnedValue{std::string("ab")});
  EXPECT_EQ((*values)[1].second, (OwnedValue{OwnedArray{{pretok}}}));
}

TEST(DocumentRecord, ReadingIntoCompactDocuments) {
  // {field 1: true, field 2: [u64 5, "x"], field 1: {"k": ::1}}
  OwnedValue array{OwnedArray{{std::uint64_t{5}}, {std::string("x")}}};
  OwnedValue object{OwnedObject{{"k", {ipv6_loopback()}}}};
  CompactDocument source;
  source.add_field(1, {true});
  source.add_field(2, array);
  // Field 1 is added a second time with another type. Both values stay, in the order they were
  // added, and find_field(1) below answers with the first.
  source.add_field(1, object);
  Bytes8 record;
  ASSERT_TRUE(write_document_record(source, [](std::uint32_t) { return true; }, record));

  auto doc = read_document_into_compact(record, 2);
  ASSERT_TRUE(doc) << deserialize_error_text(doc.error());
  ASSERT_EQ(doc->field_values().size(), 3u);
  EXPECT_EQ(doc->find_field(1), (ValueRef{NodeType::kBool, 1}));  // no node bytes for a bool
  EXPECT_EQ(compact_to_owned(*doc, doc->field_values()[1].value).value(), array);
  EXPECT_EQ(compact_to_owned(*doc, doc->field_values()[2].value).value(), object);
  // The compact document writes the same record back.
  Bytes8 again;
  ASSERT_TRUE(write_document_record(*doc, [](std::uint32_t) { return true; }, again));
  // Equal bytes show that order, repeated field ids and nested values survive the way through the
  // compact form.
  EXPECT_EQ(again, record);

  CompactDocument bools;
  EXPECT_EQ(bools.add_value({true}), (ValueRef{NodeType::kBool, 1}));
  EXPECT_TRUE(bools.node_bytes().empty());
}

TEST(DocumentRecord, ReadFailures) {
  struct Case {
    const char* name;
    Bytes8 bytes;
    const char* text;
  };
  // The field id is little-endian, so 0 0 1 0 is 65,536, the first id that no longer fits 16 bits.
  const Case cases[] = {
      {"empty", {}, "The value could not be read: Reach end of buffer while reading VInt"},
      {"short field id", {0x81, 1, 0}, "The value could not be read: failed to fill whole buffer"},
      {"field id 65536", {0x81, 0, 0, 1, 0, 11}, "The value could not be read: support only up to u16::MAX field ids"},
      {"inside u64", {0x81, 0, 0, 0, 0, 1, 1, 2}, "The value could not be read: failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = read_document_into_compact(c.bytes, 2);
    ASSERT_FALSE(doc);
    EXPECT_EQ(deserialize_error_text(doc.error()), c.text);
    // The owned reader must refuse the same bytes, but its error text is not compared here.
    EXPECT_FALSE(read_document_values(c.bytes, 2));
  }
  auto engine = to_engine_error(read_document_into_compact(Bytes8{}, 2).error());
  EXPECT_EQ(core::format_index_error(engine),
            "Deserialize error: The value could not be read: Reach end of buffer while reading VInt");
}

TEST(CompactDocument, ChildCursorRefusesUnknownTypeIds) {
  CompactDocument doc;
  // 13 is the Object code in a stored record, but the entries of a compact array use type ids of
  // their own, in which 13 is not valid.
  Bytes8 entries{13, 0x80};
  ValueRef array = doc.add_len_prefixed(NodeType::kArray, std::span<const std::uint8_t>(entries));
  auto node = doc.decode(array);
  ASSERT_TRUE(node);
  auto child = node->children.next();
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message, "Invalid value type id: 13");
  // After the error next() succeeds with an empty optional, so a loop that carries on past a bad
  // entry still ends.
  EXPECT_FALSE(node->children.next()->has_value());  // ended after the error
}

TEST(DeserializeErrorText, KindsAndDebugForms) {
  EXPECT_EQ(deserialize_error_text(DeserializeError::unsupported_type(StoredValueKind::kBool)),
            "Unsupported Type: Bool cannot be deserialized from the given visitor");
  EXPECT_EQ(deserialize_error_debug(DeserializeError::type_mismatch(StoredValueKind::kString,
                                                                    StoredValueKind::kU64)),
            "TypeMismatch { expected: String, actual: U64 }");
  EXPECT_EQ(deserialize_error_debug(DeserializeError::corrupted(
                {common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"})),
            "CorruptedValue(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })");
}

TEST(JsonConversion, NumbersStringsAndDates) {
  auto convert = [](std::string_view json) {
    auto parsed = core::parse_json(json);
    EXPECT_TRUE(parsed);
    return convert_to_owned_value(*parsed);
  };
  EXPECT_EQ(convert("\"2024-01-02T03:04:05Z\"").value(), OwnedValue{DateTime{1704164645'000'000'000}});
  // 05:04:05 at +02:00 is 03:04:05 UTC, the same instant as the line above; the offset itself is
  // not kept.
  EXPECT_EQ(convert("\"2024-01-02T05:04:05+02:00\"").value(), OwnedValue{DateTime{1704164645'000'000'000}});
  EXPECT_EQ(convert("\"\"").value(), OwnedValue{std::string()});
  EXPECT_EQ(convert("\"x2024-01-02T03:04:05Z\"").value(), OwnedValue{std::string("x2024-01-02T03:04:05Z")});
  EXPECT_EQ(convert("\"2024-01-02\"").value(), OwnedValue{std::string("2024-01-02")});
  EXPECT_EQ(convert("18446744073709551615").value(), OwnedValue{std::numeric_limits<std::uint64_t>::max()});
  EXPECT_EQ(convert("9223372036854775807").value(), OwnedValue{std::numeric_limits<std::int64_t>::max()});
  // One above the signed maximum, so this is where integers switch from I64 to U64.
  EXPECT_EQ(convert("9223372036854775808").value(), OwnedValue{std::uint64_t{1} << 63});
  EXPECT_EQ(convert("5").value(), OwnedValue{std::int64_t{5}});
  EXPECT_EQ(convert("-5").value(), OwnedValue{std::int64_t{-5}});
  EXPECT_EQ(convert("5.5").value(), OwnedValue{5.5});
  // With a repeated key the last value wins, and the members come out sorted by key.
  EXPECT_EQ(convert(R"({"b":1,"a":2,"b":3})").value(),
            (OwnedValue{OwnedObject{{"a", {std::int64_t{2}}}, {"b", {std::int64_t{3}}}}}));
  // A well-formed date, but the year 9999 lies beyond what 64-bit nanoseconds reach (the year
  // 2262), so it is an error and does not fall back to text.
  auto far = convert("\"9999-01-02T03:04:05Z\"");
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().kind, DeserializeErrorKind::kCustom);
  // An impossible date is just text.
  EXPECT_EQ(convert("\"2023-02-29T00:00:00Z\"").value(), OwnedValue{std::string("2023-02-29T00:00:00Z")});
}

// The shortcuts agree with decode around the one- and two-byte length boundaries, leave
// longer texts to it, and answer nothing where decode fails.
TEST(CompactDocumentShortcuts, AgreeWithDecodeOrAnswerNothing) {
  // A length takes one byte up to 127, two up to 16,383 and three from 16,384 on, so the list has
  // values on both sides of each step.
  for (std::size_t len : {0u, 1u, 127u, 128u, 129u, 16383u, 16384u, 20000u}) {
    CompactDocument doc;
    const std::string text(len, 'x');
    const ValueRef ref = doc.add_len_prefixed(NodeType::kString, text);
    // Added after the text, so its payload lies at an offset that moves with len, and 42 + len
    // tells the rounds apart.
    const ValueRef number = doc.add_fixed(NodeType::kI64, 42 + len);
    auto node = doc.decode(ref);
    ASSERT_TRUE(node) << len;
    EXPECT_EQ(node->text, text);
    const auto quick = doc.short_text(ref);
    EXPECT_EQ(quick.has_value(), len < 16384) << len;
    if (quick) {
      EXPECT_EQ(*quick, text);
    }
    EXPECT_EQ(doc.fixed_payload(number), 42 + len);
    EXPECT_EQ(doc.decode(number)->bits, 42 + len);
    // Asked for the wrong type of node, a shortcut answers nothing instead of interpreting the
    // bytes.
    EXPECT_FALSE(doc.fixed_payload(ref));
    EXPECT_FALSE(doc.short_text(number));
  }
  struct Case {
    Bytes8 encoded;
    const char* error;
  };
  constexpr const char* kPastEnd = "failed to fill whole buffer";
  // The announced lengths are 5 with two bytes of text, 5 + 128 = 133 with one, and 5 + 5 * 128 +
  // 16,384 = 17,029 with none. The last length never ends, as 0x05 lacks the high bit, so it fails
  // in the VInt and not in the text.
  for (const Case& c : {Case{{0x85, 'a', 'b'}, kPastEnd}, Case{{0x05, 0x81, 'a'}, kPastEnd},
                        Case{{0x05, 0x05, 0x81}, kPastEnd},
                        Case{{0x05}, "Reach end of buffer while reading VInt"}}) {
    CompactDocument doc;
    const ValueRef ref = doc.add_encoded(NodeType::kString, c.encoded);
    EXPECT_FALSE(doc.short_text(ref)) << c.error;
    auto node = doc.decode(ref);
    ASSERT_FALSE(node) << c.error;
    EXPECT_EQ(node.error().message, c.error);
  }
  CompactDocument doc;
  // Three of the eight payload bytes a U64 needs.
  const ValueRef cut = doc.add_encoded(NodeType::kU64, Bytes8{1, 2, 3});
  EXPECT_FALSE(doc.fixed_payload(cut));
  EXPECT_FALSE(doc.decode(cut));
  // Offset 7 lies past the three bytes the document holds, so the start of a node is checked as
  // well as its length.
  EXPECT_FALSE(doc.short_text({NodeType::kString, 7}));
  EXPECT_FALSE(doc.decode({NodeType::kString, 7}));
}

}  // namespace
}  // namespace obrinda::schema::document
