/*
 * Converts the scan status to and from JSON and keeps its lasting part in a file. Writing goes
 * from the record through an ordered JSON object to a temporary file that is renamed over the
 * target. Reading takes a bounded prefix of the file and feeds it to a SAX reader, a small state
 * machine driven by nesting depth that fills the record event by event and stops at the first
 * value it refuses. The name tables and the key table are tied to enum values by position, so each
 * table and its enum must change together.
 */
#include "src/global_search/internal/status.hpp"

#include <array>
#include <bitset>
#include <limits>

#include "base/json.hpp"
#include "platform/fs.hpp"

namespace nolvo::global_search {
namespace {

// Position is the enum value: ScanReason::DriveChange is 3 and gives "driveChange". Reordering
// just one side would change which reason a stored name means.
constexpr std::array<std::string_view, 5> kReasonNames = {"manual", "startup", "idle", "driveChange",
                                                          "settingsChange"};
constexpr std::array<std::string_view, 3> kOutcomeNames = {"completed", "canceled", "failed"};
constexpr std::array<std::string_view, 4> kPhaseNames = {"idle", "scanning", "canceling", "committing"};

// A status file is a few hundred bytes; anything near this is not one.
constexpr size_t kMaxStatusFileBytes = 16 << 20;
// Only skipped values nest; nothing legitimate goes deeper.
constexpr size_t kMaxDepth = 64;

// The position found becomes the enum value, so enumerators must start at 0 without gaps. The
// match is exact, including case.
template <class E, size_t N>
std::optional<E> find_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <class T>
OrderedJson optional_json(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson optional_name(const auto& value, auto name_of) {
  return value ? OrderedJson(std::string(name_of(*value))) : OrderedJson(nullptr);
}

// The file's keys in order; the position is the field number of the array form.
enum MetaField : int {
  kLastScanTime, kIndexedItemCount, kSchemaVersion, kLastScanOutcome, kLastScanReason, kLastScanStartedTime,
  kLastScanFinishedTime, kLastScanDurationMs, kLastScanIndexedItemCount, kLastScanError, kIndexedDriveRoots,
  kMetaFieldCount,
};
constexpr std::array<std::string_view, kMetaFieldCount> kMetaKeys = {
    "last_scan_time", "indexed_item_count", "schema_version", "last_scan_outcome",
    "last_scan_reason", "last_scan_started_time", "last_scan_finished_time", "last_scan_duration_ms",
    "last_scan_indexed_item_count", "last_scan_error", "indexed_drive_roots"};

// One scalar event of the reader.
struct Scalar {
  enum Kind { Null, Bool, Unsigned, Other, String };
  Kind kind;
  uint64_t number = 0;
  // Borrowed from the parser's string for the length of one event; whoever keeps it must copy it.
  std::string_view text = {};

  Scalar(Kind k, uint64_t n = 0, std::string_view t = {}) : kind(k), number(n), text(t) {}
};

// SAX reader of GlobalSearchMeta. Values of unknown keys are skipped whatever they hold; every
// known value is checked against its field's type as it arrives.
class MetaReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar({Scalar::Null}); }
  bool boolean(bool) { return scalar({Scalar::Bool}); }
  // The parser reports negative literals here and plain non-negative ones as unsigned; "-0"
  // arrives here as 0 and counts as unsigned.
  bool number_integer(number_integer_t v) {
    return v >= 0 ? scalar({Scalar::Unsigned, static_cast<uint64_t>(v)}) : scalar({Scalar::Other});
  }
  bool number_unsigned(number_unsigned_t v) { return scalar({Scalar::Unsigned, v}); }
  // Integers too large for 64 bits also arrive here, so 18446744073709551616 is refused for a
  // known field instead of wrapping.
  bool number_float(number_float_t, const string_t&) { return scalar({Scalar::Other}); }
  bool string(string_t& s) { return scalar({Scalar::String, 0, s}); }
  bool binary(binary_t&) { return false; }

  // An object may open the document, belong to a skipped key, or be the one-key form of an outcome
  // or reason, such as {"failed":null}. Anywhere else, and past the end of the array form, it is
  // refused.
  bool start_object(size_t) {
    if (depth_ == 0) return enter(Top::kObject);
    if (depth_ == 1) {
      int field = take_field();
      if (field == -1) nested_ = Nested::kSkip;
      else if (field == kLastScanOutcome || field == kLastScanReason) {
        nested_ = Nested::kVariant;
        variant_field_ = field;
        variant_state_ = VariantState::kWantKey;
      } else {
        return false;
      }
      return push();
    }
    return nested_ == Nested::kSkip && push();
  }
  // At depth 1 the key only sets the field that the following value will claim through take_field.
  // Inside a skipped value keys are not looked at, so repeats there do no harm.
  bool key(string_t& k) {
    if (depth_ == 1) {
      auto found = find_name<MetaField>(kMetaKeys, k);
      field_ = found ? *found : -1;
      if (found) {
        // Keys are tracked rather than values, so a repeat is refused even when the first value
        // was null.
        if (seen_[*found]) return false;
        seen_.set(*found);
      }
      return true;
    }
    if (depth_ == 2 && nested_ == Nested::kVariant) {
      if (variant_state_ != VariantState::kWantKey) return false;
      variant_state_ = VariantState::kWantNull;
      return set_variant(variant_field_, k);
    }
    return nested_ == Nested::kSkip;
  }
  bool end_object() {
    --depth_;
    if (depth_ == 0) return finish_object();
    if (depth_ == 1) {
      // {} ends in kWantKey and is refused; {"idle":null} has reached kDone.
      bool whole = nested_ != Nested::kVariant || variant_state_ == VariantState::kDone;
      nested_ = Nested::kNone;
      return whole;
    }
    return true;
  }
  bool start_array(size_t) {
    if (depth_ == 0) return enter(Top::kArray);
    if (depth_ == 1) {
      int field = take_field();
      if (field == -1) nested_ = Nested::kSkip;
      else if (field == kIndexedDriveRoots) nested_ = Nested::kRoots;
      else return false;
      return push();
    }
    return nested_ == Nested::kSkip && push();
  }
  bool end_array() {
    --depth_;
    if (depth_ == 0) return finish_array();
    if (depth_ == 1) nested_ = Nested::kNone;
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  const GlobalSearchMeta& meta() const { return meta_; }
  bool complete() const { return complete_; }

 private:
  enum class Top { kNone, kObject, kArray };
  enum class Nested { kNone, kSkip, kRoots, kVariant };
  enum class VariantState { kWantKey, kWantNull, kDone };

  bool enter(Top top) {
    top_ = top;
    return push();
  }
  // Depth 64 is still accepted and 65 stops the parse, which bounds what a skipped value can nest.
  bool push() { return ++depth_ <= kMaxDepth; }

  // The field the value at depth 1 belongs to: -1 for a skipped key; -2 past the array form's end.
  int take_field() {
    if (top_ == Top::kObject) return field_;
    // In the array form each call consumes one position, so it must run exactly once for each
    // value at depth 1.
    if (index_ >= kMetaFieldCount) return -2;
    seen_.set(index_);
    return index_++;
  }

  bool scalar(const Scalar& value) {
    if (depth_ == 0) return false;
    if (depth_ == 1) {
      int field = take_field();
      if (field == -1) return true;
      if (field < 0) return false;
      return assign(field, value);
    }
    // Below depth 1 the container opened there decides: the root list takes strings only, and the
    // one-key form takes a single null after its key.
    switch (nested_) {
      case Nested::kSkip:
        return true;
      case Nested::kRoots:
        if (depth_ != 2 || value.kind != Scalar::String) return false;
        meta_.indexed_drive_roots.emplace_back(value.text);
        return true;
      case Nested::kVariant:
        if (variant_state_ != VariantState::kWantNull || value.kind != Scalar::Null) return false;
        variant_state_ = VariantState::kDone;
        return true;
      case Nested::kNone:
        return false;
    }
    return false;
  }

  // Null is accepted by leaving `out` alone; it is still empty, because a field receives at most
  // one value.
  static bool opt_u64(const Scalar& v, std::optional<uint64_t>& out) {
    if (v.kind == Scalar::Null) return true;
    if (v.kind != Scalar::Unsigned) return false;
    out = v.number;
    return true;
  }

  // Its callers pass just the outcome or the reason field, so whatever is not the outcome is the
  // reason. An unknown name parses to nothing and stops the read.
  bool set_variant(int field, std::string_view name) {
    if (field == kLastScanOutcome) {
      meta_.last_scan_outcome = parse_scan_outcome(name);
      return meta_.last_scan_outcome.has_value();
    }
    meta_.last_scan_reason = parse_scan_reason(name);
    return meta_.last_scan_reason.has_value();
  }

  bool assign(int field, const Scalar& v) {
    switch (field) {
      case kLastScanTime: return opt_u64(v, meta_.last_scan_time);
      case kIndexedItemCount:
        if (v.kind != Scalar::Unsigned) return false;
        meta_.indexed_item_count = v.number;
        return true;
      case kSchemaVersion:
        // Checked before the narrowing cast: 4294967296 would otherwise become 0.
        if (v.kind != Scalar::Unsigned || v.number > std::numeric_limits<uint32_t>::max()) return false;
        meta_.schema_version = static_cast<uint32_t>(v.number);
        return true;
      case kLastScanOutcome:
      case kLastScanReason:
        if (v.kind == Scalar::Null) return true;
        return v.kind == Scalar::String && set_variant(field, v.text);
      case kLastScanStartedTime: return opt_u64(v, meta_.last_scan_started_time);
      case kLastScanFinishedTime: return opt_u64(v, meta_.last_scan_finished_time);
      case kLastScanDurationMs: return opt_u64(v, meta_.last_scan_duration_ms);
      case kLastScanIndexedItemCount: return opt_u64(v, meta_.last_scan_indexed_item_count);
      case kLastScanError:
        if (v.kind == Scalar::Null) return true;
        if (v.kind != Scalar::String) return false;
        meta_.last_scan_error = std::string(v.text);
        return true;
      default: return false;  // the root list is an array, never a scalar
    }
  }

  bool finish_object() {
    // These two must be present; any other key may be missing and keeps its default.
    complete_ = seen_[kIndexedItemCount] && seen_[kSchemaVersion];
    return complete_;
  }
  bool finish_array() {
    // kIndexedDriveRoots is 10, so the ten values before the root list are required and the list
    // itself may be left out. Nine values are refused.
    complete_ = index_ >= kIndexedDriveRoots;
    return complete_;
  }

  GlobalSearchMeta meta_;
  Top top_ = Top::kNone;
  size_t depth_ = 0;
  int field_ = -1;
  int index_ = 0;
  std::bitset<kMetaFieldCount> seen_;
  // What the container entered from depth 1 holds; it stays set while deeper levels open and
  // close.
  Nested nested_ = Nested::kNone;
  int variant_field_ = -1;
  VariantState variant_state_ = VariantState::kWantKey;
  bool complete_ = false;
};

}  // namespace

std::string_view scan_reason_name(ScanReason reason) { return kReasonNames[static_cast<size_t>(reason)]; }
std::string_view scan_outcome_name(ScanOutcome outcome) { return kOutcomeNames[static_cast<size_t>(outcome)]; }
std::string_view scan_phase_name(ScanPhase phase) { return kPhaseNames[static_cast<size_t>(phase)]; }
std::optional<ScanReason> parse_scan_reason(std::string_view name) {
  return find_name<ScanReason>(kReasonNames, name);
}
std::optional<ScanOutcome> parse_scan_outcome(std::string_view name) {
  return find_name<ScanOutcome>(kOutcomeNames, name);
}

std::string serialize_search_meta(const GlobalSearchMeta& meta) {
  OrderedJson out = OrderedJson::object();
  out["last_scan_time"] = optional_json(meta.last_scan_time);
  out["indexed_item_count"] = meta.indexed_item_count;
  out["schema_version"] = meta.schema_version;
  out["last_scan_outcome"] = optional_name(meta.last_scan_outcome, scan_outcome_name);
  out["last_scan_reason"] = optional_name(meta.last_scan_reason, scan_reason_name);
  out["last_scan_started_time"] = optional_json(meta.last_scan_started_time);
  out["last_scan_finished_time"] = optional_json(meta.last_scan_finished_time);
  out["last_scan_duration_ms"] = optional_json(meta.last_scan_duration_ms);
  out["last_scan_indexed_item_count"] = optional_json(meta.last_scan_indexed_item_count);
  out["last_scan_error"] = optional_json(meta.last_scan_error);
  out["indexed_drive_roots"] = meta.indexed_drive_roots;
  // Bytes that are not UTF-8, possible in a path or error text, become U+FFFD; the default handler
  // would throw instead. Such a text does not read back unchanged.
  return out.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::optional<GlobalSearchMeta> parse_search_meta(std::string_view text) {
  // The JSON library skips a leading byte-order mark by itself, so it has to be refused
  // beforehand.
  if (has_utf8_bom(text)) return std::nullopt;
  MetaReader reader;
  // The last argument makes the parser demand the end of the text after the value, so "{...}x"
  // fails.
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, true);
  if (!parsed || !reader.complete()) return std::nullopt;
  return reader.meta();
}

std::string global_search_dir(std::string_view app_data_dir) {
  return std::string(app_data_dir) + "/global-search";
}

std::string search_status_path(std::string_view app_data_dir) {
  return global_search_dir(app_data_dir) + "/status.json";
}

Result<void> write_search_status_file(std::string_view app_data_dir, const GlobalSearchMeta& meta) {
  platform::FileSystem& fs = platform::fs();
  const std::string dir = global_search_dir(app_data_dir);
  if (auto made = platform::create_dir_all(fs, dir); !made) return fail(platform::to_error(made.error()));

  const std::string target = dir + "/status.json";
  const std::string temp = dir + "/status.json.tmp";
  // A leftover of an earlier failed write is removed; finding none is the normal case.
  if (auto removed = fs.remove_file(temp); !removed && !platform::is_not_found(removed.error())) {
    return fail(platform::to_error(removed.error()));
  }
  auto file = fs.create_new_file(temp);
  if (!file) return fail(platform::to_error(file.error()));
  if (auto written = (*file)->write(serialize_search_meta(meta)); !written) return fail(platform::to_error(written.error()));
  // Closing before the rename lets a late write error surface while the old status file is still
  // in place.
  if (auto closed = (*file)->close(); !closed) return fail(platform::to_error(closed.error()));

  auto first = fs.rename(temp, target, platform::RenameMode::Replace);
  if (first) return {};
  (void)fs.remove_file(target);
  // The old file may be gone by now; if this rename fails too, the temporary file is left holding
  // the new record.
  auto second = fs.rename(temp, target, platform::RenameMode::Replace);
  if (second) return {};
  // Both texts, for the record; the kind is the last attempt's.
  return fail("Failed to replace search status metadata: " + first.error().to_string() + "; " +
                  second.error().to_string(),
              platform::error_kind(second.error()));
}

std::optional<GlobalSearchMeta> read_search_status_file(std::string_view app_data_dir) {
  auto bytes = platform::fs().read_file_prefix(search_status_path(app_data_dir), kMaxStatusFileBytes);
  // A full prefix means the file may go on past it, so exactly 16777216 bytes is refused and
  // 16777215 is the most that is parsed.
  if (!bytes || bytes->size() >= kMaxStatusFileBytes) return std::nullopt;
  return parse_search_meta(*bytes);
}

// Key order follows the assignments. Unlike the file's serializer it returns a JSON value, leaves
// out the schema version and includes progress that is not kept across runs.
nlohmann::ordered_json serialize_global_search_status(const GlobalSearchStatus& s) {
  OrderedJson out = OrderedJson::object();
  out["is_scan_in_progress"] = s.is_scan_in_progress;
  out["is_committing"] = s.is_committing;
  out["is_parallel_scan"] = s.is_parallel_scan;
  out["scan_phase"] = std::string(scan_phase_name(s.scan_phase));
  out["scan_reason"] = optional_name(s.scan_reason, scan_reason_name);
  out["last_scan_time"] = optional_json(s.last_scan_time);
  out["last_scan_outcome"] = optional_name(s.last_scan_outcome, scan_outcome_name);
  out["last_scan_reason"] = optional_name(s.last_scan_reason, scan_reason_name);
  out["last_scan_started_time"] = optional_json(s.last_scan_started_time);
  out["last_scan_finished_time"] = optional_json(s.last_scan_finished_time);
  out["last_scan_duration_ms"] = optional_json(s.last_scan_duration_ms);
  out["last_scan_indexed_item_count"] = optional_json(s.last_scan_indexed_item_count);
  out["last_scan_error"] = optional_json(s.last_scan_error);
  out["indexed_item_count"] = s.indexed_item_count;
  out["scan_indexed_item_count"] = s.scan_indexed_item_count;
  out["indexed_drive_roots"] = s.indexed_drive_roots;
  out["index_size_bytes"] = s.index_size_bytes;
  out["current_drive_root"] = optional_json(s.current_drive_root);
  out["current_scan_path"] = optional_json(s.current_scan_path);
  // Built as an array from the start so that no errors give [] and not null.
  OrderedJson errors = OrderedJson::array();
  for (const auto& e : s.drive_scan_errors) {
    OrderedJson item = OrderedJson::object();
    item["drive_root"] = e.drive_root;
    item["message"] = e.message;
    errors.push_back(std::move(item));
  }
  out["drive_scan_errors"] = std::move(errors);
  out["is_index_valid"] = s.is_index_valid;
  out["scanned_drives_count"] = s.scanned_drives_count;
  out["total_drives_count"] = s.total_drives_count;
  return out;
}

}  // namespace nolvo::global_search
