// Decodes stored document records as the document store hands them over, into both value
// forms. Whatever decodes re-encodes to a fixed point, both forms agree, and values built from
// the input encode, decode and re-encode to the identical bytes.

#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/schema/document/value_codec.hpp"

using namespace obrinda;
using namespace obrinda::schema::document;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Values = std::vector<std::pair<std::uint32_t, OwnedValue>>;

// The record of owned values; a top-level PreTokStr as the String of its text when asked.
Bytes encode_record(const Values& values, bool pretok_as_text) {
  Bytes out;
  // The count comes first, then for each value its field id in four bytes, low byte first (0x0102
  // becomes 02 01 00 00), then the value itself.
  common::write_vint_bytes(values.size(), out);
  for (const auto& [field, value] : values) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
    const auto* pretok = std::get_if<PreTokenizedString>(&value.v);
    // The swap to plain text is made for top-level values; a PreTokenizedString inside an array or
    // object is passed on as part of its container.
    auto ok = pretok && pretok_as_text ? serialize_owned_value(OwnedValue{pretok->text}, out)
                                       : serialize_owned_value(value, out);
    FUZZ_CHECK(ok);
  }
  return out;
}

Bytes record_of(const CompactDocument& doc) {
  Bytes out;
  // The filter accepts every field id, so it leaves nothing out of the record.
  FUZZ_CHECK(write_document_record(doc, [](std::uint32_t) { return true; }, out));
  return out;
}

std::string text_from(fuzz::FuzzInput& in) {
  std::string s;
  // Gives zero to five letters from a to z, so an empty text is among the results.
  for (std::size_t n = in.byte() % 6; n > 0; --n) s.push_back(static_cast<char>('a' + in.byte() % 26));
  return s;
}

OwnedValue value_from(fuzz::FuzzInput& in, int depth) {
  // Cases 11 and 12 are the containers. Beyond depth 3 the modulus leaves 0 to 10, so a value at
  // depth 4 is a leaf and the recursion ends whatever the input holds. With at most three children
  // per container, one value has at most 3*3*3*3 = 81 leaves.
  switch (in.byte() % (depth > 3 ? 11 : 13)) {
    case 0: return {NullValue{}};
    case 1: return {text_from(in)};
    case 2: return {in.u64()};
    case 3: return {static_cast<std::int64_t>(in.u64())};
    case 4: return {f64_from_stored(in.u64())};
    case 5: return {DateTime{static_cast<std::int64_t>(in.u64())}};
    case 6: return {Facet{"/" + text_from(in)}};
    case 7: return {in.take(in.byte() % 8)};
    case 8: {
      IpAddr ip;
      for (auto& o : ip.octets) o = in.byte();
      return {ip};
    }
    case 9: return {in.byte() % 2 == 1};
    case 10: {
      PreTokenizedString p{text_from(in), {}};
      // The braces fix the evaluation order from left to right, so the same input yields the same
      // token on every platform.
      for (std::size_t n = in.byte() % 3; n > 0; --n) p.tokens.push_back({in.byte(), in.byte(), in.byte(), text_from(in), 1});
      return {p};
    }
    case 11: {
      OwnedArray items;
      for (std::size_t n = in.byte() % 4; n > 0; --n) items.push_back(value_from(in, depth + 1));
      return {std::move(items)};
    }
    default: {
      OwnedObject entries;
      // Keys come from text_from and may repeat within one object.
      for (std::size_t n = in.byte() % 4; n > 0; --n) entries.push_back({text_from(in), value_from(in, depth + 1)});
      return {std::move(entries)};
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte is spent on the version: even gives 2, odd gives 1. The rest is the record,
  // which may be empty.
  const std::uint32_t version = data[0] % 2 == 0 ? 2 : 1;
  std::span<const std::uint8_t> record(data + 1, size - 1);

  // Arbitrary bytes: both forms succeed or fail together, and agree.
  auto owned = read_document_values(record, version);
  auto compact = read_document_into_compact(record, version);
  FUZZ_CHECK(owned.has_value() == compact.has_value());
  if (owned) {
    FUZZ_CHECK(owned->size() == compact->field_values().size());
    Values from_compact;
    for (const FieldValue& fv : compact->field_values()) {
      auto v = compact_to_owned(*compact, fv.value);
      FUZZ_CHECK(v);
      from_compact.emplace_back(fv.field, std::move(*v));
    }
    // Comparing encoded bytes instead of values also works for a NaN, which is unequal to itself.
    FUZZ_CHECK(encode_record(from_compact, false) == encode_record(*owned, false));
    // Re-encoding reaches a fixed point at once.
    Bytes again = encode_record(*owned, false);
    // encode_record takes no version, so its output is read as version 2 even when the input was
    // read as version 1.
    auto reread = read_document_values(again, 2);
    FUZZ_CHECK(reread);
    FUZZ_CHECK(encode_record(*reread, false) == again);
  }

  // Values built from the input: encoded, decoded and encoded again give identical bytes.
  fuzz::FuzzInput in(data, size);
  CompactDocument doc;
  Values values;
  for (std::size_t n = in.byte() % 5; n > 0; --n) {
    // One byte gives ids 0 to 255, and two values may share an id.
    auto field = static_cast<std::uint16_t>(in.byte());
    values.emplace_back(field, value_from(in, 0));
    // The reference to the last element is used before the next emplace_back can move the
    // elements.
    doc.add_field(field, values.back().second);
  }
  Bytes written = record_of(doc);
  // Needs pretok_as_text: the document record holds a top-level PreTokenizedString as its plain
  // text, so encoding it in full would give other bytes.
  FUZZ_CHECK(written == encode_record(values, true));
  auto decoded = read_document_into_compact(written, 2);
  FUZZ_CHECK(decoded);
  FUZZ_CHECK(record_of(*decoded) == written);
  auto decoded_values = read_document_values(written, 2);
  FUZZ_CHECK(decoded_values);
  FUZZ_CHECK(encode_record(*decoded_values, true) == written);
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  std::string json = R"({"b": "2024-01-02T03:04:05Z", "a": [1, -2, 1.5, {"c": null}]})";
  Bytes legacy{0, 0x81, 1, 0, 0, 0, 8};
  legacy.insert(legacy.end(), json.begin(), json.end());
  seeds.push_back(legacy);
  CompactDocument doc;
  doc.add_field(0, {std::string("/home/user/report.pdf")});
  doc.add_field(1, {std::uint64_t{12345}});
  doc.add_field(2, {DateTime{1704164645'000'000'000}});
  doc.add_field(3, {OwnedArray{{true}, {NullValue{}}, {OwnedObject{{"k", {-1.5}}}}}});
  doc.add_field(4, {PreTokenizedString{"ab", {{0, 2, 0, "ab", 1}}}});
  // The leading zero is the version byte that LLVMFuzzerTestOneInput takes off, here choosing
  // version 2; record_of supplies the rest.
  Bytes record{0};
  Bytes body = record_of(doc);
  record.insert(record.end(), body.begin(), body.end());
  seeds.push_back(record);
  seeds.push_back({1, 0x81, 0, 0, 0, 0, 7, 0, 0x82, '{', '}'});
  seeds.push_back({0, 0x81, 0, 0, 0, 0, 13, 0x84, 0, 0x81, 'a', 12, 0x81, 11, 0, 0x81, 'b', 10,
                   1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  return seeds;
}
