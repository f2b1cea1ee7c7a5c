#pragma once
// The stored form of document values and records. A value is one type code byte and its
// payload (0 String, 1 U64, 2 I64, 3 Facet, 4 Bytes, 5 DateTime, 6 F64, 7 extended (7 0 is
// PreTokStr), 8 legacy JSON object (read only), 9 Bool, 10 IpAddr, 11 Null, 12 Array,
// 13 Object). A record is the VInt number of values, then per value the field id (u32 LE) and
// the value. Readers work in place on the record's bytes and never read past them.

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/vint.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/schema/document/internal/deserialize_error.hpp"
#include "obrinda/schema/document/internal/value.hpp"

namespace obrinda::schema::document {

// Arrays and objects nested deeper than this are refused as corrupted, so a hostile record
// cannot exhaust the stack.
inline constexpr std::uint32_t kMaxValueDepth = 64;

// The order-preserving 64-bit code of a float, and back.
std::uint64_t f64_to_stored(double value);
double f64_from_stored(std::uint64_t code);

// ---- Writing ----

// Appends one value (code and payload). Fails only when a count check fails ("Unexpected
// number of entries written to serializer, expected {} entries, got {} entries").
common::IoResult<void> serialize_owned_value(const OwnedValue& value, std::vector<std::uint8_t>& out);
// Appends the record of `doc`: only the values whose field `is_stored` accepts, in order; a
// top-level PreTokStr as the String of its text.
common::IoResult<void> write_document_record(const CompactDocument& doc,
                                             const std::function<bool(std::uint32_t)>& is_stored,
                                             std::vector<std::uint8_t>& out);
// The count check every array, object and record ends with.
common::IoResult<void> check_entry_count(std::uint64_t announced, std::uint64_t written);

// ---- Reading ----

// One code byte (and the extended byte of code 7): "failed to fill whole buffer",
// "No field type is associated with code {}", "No extended field type is associated with code {}".
common::IoResult<StoredValueKind> read_value_type_code(common::ByteCursor& cursor);
// A code and its payload.
DeserializeResult<OwnedValue> read_stored_value(common::ByteCursor& cursor,
                                                std::uint32_t store_version);

// Reads `count` field values (the count already taken from the record) into a new compact
// document. A field id of 65,536 or more is refused as corrupted.
DeserializeResult<CompactDocument> deserialize_compact_document(common::ByteCursor& cursor,
                                                                std::uint64_t count,
                                                                std::uint32_t store_version);
// A whole record: its count, then deserialize_compact_document().
DeserializeResult<CompactDocument> read_document_into_compact(std::span<const std::uint8_t> record,
                                                              std::uint32_t store_version);
// The same into `doc`, which is cleared first and keeps its buffers (a reader of many records).
DeserializeResult<void> read_document_into_compact(std::span<const std::uint8_t> record,
                                                   std::uint32_t store_version, CompactDocument& doc);
// A whole record as owned (field id, value) pairs.
DeserializeResult<std::vector<std::pair<std::uint32_t, OwnedValue>>> read_document_values(
    std::span<const std::uint8_t> record, std::uint32_t store_version);

}  // namespace obrinda::schema::document
