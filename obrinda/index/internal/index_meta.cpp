/*
 * Converts index metas between the tracked form, the plain form and the JSON text of meta.json.
 * Writing goes from tracked to plain to text, and reading takes the same path backwards, with
 * segments registered in an inventory only at the last step. The writers emit keys in a fixed
 * order, while the readers hand each object to a field table and a callback that receives the
 * position of the field in that table. Reading stops at the first error and passes it up
 * unchanged, so no partly filled meta is returned.
 */
#include "obrinda/index/internal/index_meta.hpp"

#include <array>

#include "obrinda/core/json_record.hpp"
#include "obrinda/core/json_value.hpp"
#include "obrinda/core/json_writer.hpp"

namespace obrinda::index {
namespace {

using core::JsonResult;
using core::JsonValue;
using core::JsonWriter;
using core::RecordField;

// Indexed by the numeric value of DocStoreCompressor when writing, so the order must follow the
// enum. read_compressor() compares against the same spellings and must change together with this
// list.
constexpr std::array<std::string_view, 2> kCompressorNames = {"none", "lz4"};

// ---- writing ----

void serialize_index_settings(JsonWriter& w, const IndexSettings& settings) {
  w.begin_object();
  w.key("docstore_compression");
  w.value(kCompressorNames[static_cast<std::size_t>(settings.docstore_compression)]);
  // Written only when false. The reader starts from default settings, so a missing key comes back
  // as the default, true.
  if (!settings.docstore_compress_dedicated_thread) {
    w.key("docstore_compress_dedicated_thread");
    w.value(false);
  }
  w.key("docstore_blocksize");
  w.value(settings.docstore_blocksize);
  w.end_object();
}

void serialize_delete_meta(JsonWriter& w, const DeleteMeta& deletes) {
  w.begin_object();
  w.key("num_deleted_docs");
  w.value(deletes.num_deleted_docs);
  w.key("opstamp");
  w.value(deletes.opstamp);
  w.end_object();
}

void serialize_segment_meta(JsonWriter& w, const InnerSegmentMeta& segment) {
  w.begin_object();
  w.key("segment_id");
  w.value(std::string_view(segment.segment_id.hyphenated()));
  w.key("max_doc");
  w.value(segment.max_doc);
  w.key("deletes");
  // A segment without deletes gets an explicit null, unlike the payload of the meta, whose key is
  // left out when there is none.
  if (segment.deletes) {
    serialize_delete_meta(w, *segment.deletes);
  } else {
    w.null();
  }
  w.end_object();
}

// The order of the calls is the order of the keys in the file. A test compares the end of the
// text, where the payload comes last.
void serialize_meta_json_fields(JsonWriter& w, const UntrackedIndexMeta& meta) {
  w.begin_object();
  w.key("index_settings");
  serialize_index_settings(w, meta.index_settings);
  w.key("segments");
  w.begin_array();
  for (const InnerSegmentMeta& segment : meta.segments) serialize_segment_meta(w, segment);
  w.end_array();
  w.key("schema");
  schema::serialize_schema(w, *meta.schema);
  w.key("opstamp");
  w.value(meta.opstamp);
  if (meta.payload) {
    w.key("payload");
    w.value(std::string_view(*meta.payload));
  }
  w.end_object();
}

// ---- reading ----

template <class T>
JsonResult<void> assign(JsonResult<T> read, T& out) {
  // On failure the target keeps its old value and the error goes to the record reader, which lets
  // each field be handled in one expression.
  if (!read) return std::unexpected(read.error());
  out = std::move(*read);
  return {};
}

JsonResult<DocStoreCompressor> read_compressor(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::kString) {
    return std::unexpected(core::json_invalid_type(value, "a string"));
  }
  if (value.text == "none") return DocStoreCompressor::kNone;
  if (value.text == "lz4") return DocStoreCompressor::kLz4;
  // Matches by prefix, so a name with parameters after "zstd" gets this message too instead of
  // being reported as an unknown variant.
  if (value.text.starts_with("zstd")) {
    return std::unexpected(core::json_custom_error(
        "unsupported variant `zstd`, please enable Obrinda's `zstd-compression` feature", value.end));
  }
  return std::unexpected(core::json_unknown_variant(value.text, kCompressorNames, value.end));
}

JsonResult<IndexSettings> read_index_settings(const JsonValue& value) {
  // The flag marks a required field; all three are optional here. The cases below go by position
  // in this table, so reordering it means renumbering them.
  static constexpr RecordField kFields[] = {{"docstore_compression", false},
                                            {"docstore_compress_dedicated_thread", false},
                                            {"docstore_blocksize", false}};
  // Starts from the defaults, and the callback overwrites only the keys that are present. An empty
  // object therefore gives IndexSettings{}.
  IndexSettings settings;
  auto ok = core::read_record(value, {"IndexSettings", kFields}, [&](std::size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return assign(read_compressor(v), settings.docstore_compression);
      case 1: return assign(core::read_bool(v), settings.docstore_compress_dedicated_thread);
      default: return assign(core::read_u64(v), settings.docstore_blocksize);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return settings;
}

JsonResult<DeleteMeta> read_delete_meta(const JsonValue& value) {
  // Both fields are required: a delete record without its count or its opstamp is an error and
  // gets no default.
  static constexpr RecordField kFields[] = {{"num_deleted_docs", true}, {"opstamp", true}};
  DeleteMeta deletes;
  auto ok = core::read_record(value, {"DeleteMeta", kFields}, [&](std::size_t i, const JsonValue& v) {
    if (i == 0) return assign(core::read_u32(v), deletes.num_deleted_docs);
    return assign(core::read_u64(v), deletes.opstamp);
  });
  if (!ok) return std::unexpected(ok.error());
  return deletes;
}

// The type check comes first so that a number or object is reported as a wrong type, while a
// string that is no valid id yields the parser's own message.
JsonResult<SegmentId> read_segment_id(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::kString) {
    return std::unexpected(core::json_invalid_type(value, "a formatted UUID string"));
  }
  auto id = SegmentId::parse(value.text);
  if (!id) return std::unexpected(core::json_custom_error("UUID parsing failed: " + id.error(), value.end));
  return *id;
}

JsonResult<InnerSegmentMeta> read_segment_meta(const JsonValue& value) {
  static constexpr RecordField kFields[] = {{"segment_id", true}, {"max_doc", true}, {"deletes", false}};
  InnerSegmentMeta segment;
  auto ok = core::read_record(value, {"InnerSegmentMeta", kFields}, [&](std::size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return assign(read_segment_id(v), segment.segment_id);
      case 1: return assign(core::read_u32(v), segment.max_doc);
      default: {
        // An explicit null and a missing key both leave deletes empty. The result type is spelled
        // out in these branches because all returns of the lambda must have the same type.
        if (v.kind == JsonValue::Kind::kNull) return JsonResult<void>{};
        auto deletes = read_delete_meta(v);
        if (!deletes) return JsonResult<void>(std::unexpected(deletes.error()));
        segment.deletes = *deletes;
        return JsonResult<void>{};
      }
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return segment;
}

// Keeps the order of the file and does not check for repeated ids. One bad entry discards the
// whole list.
JsonResult<std::vector<InnerSegmentMeta>> read_segments(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::kArray) {
    return std::unexpected(core::json_invalid_type(value, "a sequence"));
  }
  std::vector<InnerSegmentMeta> segments;
  segments.reserve(value.items.size());
  for (const JsonValue& item : value.items) {
    auto segment = read_segment_meta(item);
    if (!segment) return std::unexpected(segment.error());
    segments.push_back(std::move(*segment));
  }
  return segments;
}

JsonResult<std::optional<std::string>> read_payload(const JsonValue& value) {
  // Null reads as no payload, the same as a missing key. An empty string is still a payload and is
  // kept apart from that.
  if (value.kind == JsonValue::Kind::kNull) return std::nullopt;
  return core::read_string(value);
}

}  // namespace

bool operator==(const UntrackedIndexMeta& a, const UntrackedIndexMeta& b) {
  // Equal handles, including two null ones, settle the question without looking at the content.
  // Otherwise both must be set before they are dereferenced, so one null schema against a real one
  // is unequal.
  bool same_schema = a.schema == b.schema || (a.schema && b.schema && *a.schema == *b.schema);
  return same_schema && a.segments == b.segments && a.index_settings == b.index_settings &&
         a.opstamp == b.opstamp && a.payload == b.payload;
}

// Each emplace_back below registers one record in the inventory, so two entries with the same id
// give two registrations. The records stay listed while the returned meta or a copy of its
// segments is held.
IndexMeta track_index_meta(UntrackedIndexMeta meta, const SegmentMetaInventory& inventory) {
  // Segments are the second member here but the first in UntrackedIndexMeta, so the two
  // initializer lists are not interchangeable.
  IndexMeta tracked{meta.index_settings, {}, std::move(meta.schema), meta.opstamp, std::move(meta.payload)};
  tracked.segments.reserve(meta.segments.size());
  for (InnerSegmentMeta& segment : meta.segments) tracked.segments.emplace_back(inventory, std::move(segment));
  return tracked;
}

// Copies the plain records and leaves the tracked meta and its registrations alone, so saving a
// meta does not affect who holds its segments.
UntrackedIndexMeta untrack_index_meta(const IndexMeta& meta) {
  UntrackedIndexMeta plain{{}, meta.index_settings, meta.schema, meta.opstamp, meta.payload};
  plain.segments.reserve(meta.segments.size());
  for (const SegmentMeta& segment : meta.segments) plain.segments.push_back(segment.record());
  return plain;
}

// Returns the text without a final line feed; save_metas() adds it for the file.
std::string render_meta_json_pretty(const UntrackedIndexMeta& meta) {
  std::string out;
  out.reserve(128);
  JsonWriter writer(out, core::JsonLayout::kPretty);
  serialize_meta_json_fields(writer, meta);
  return out;
}

// Syntax is checked for the whole text before any field is read. Syntax errors, missing fields and
// bad values all return as the same error type, so load_index_meta() can report them in one way.
core::JsonResult<UntrackedIndexMeta> parse_meta_json(std::string_view text) {
  auto document = core::parse_json(text);
  if (!document) return std::unexpected(document.error());
  // This order sets the case numbers below and is not the order in the file, where index_settings
  // is written before segments. For example, "schema" is case 2 wherever it appears in the text.
  static constexpr RecordField kFields[] = {{"segments", true}, {"index_settings", false},
                                            {"schema", true}, {"opstamp", true}, {"payload", false}};
  UntrackedIndexMeta meta;
  auto ok = core::read_record(*document, {"UntrackedIndexMeta", kFields}, [&](std::size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return assign(read_segments(v), meta.segments);
      case 1: return assign(read_index_settings(v), meta.index_settings);
      case 2: return assign(schema::deserialize_schema_fields(v), meta.schema);
      case 3: return assign(core::read_u64(v), meta.opstamp);
      default: return assign(read_payload(v), meta.payload);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return meta;
}

}  // namespace obrinda::index
