#pragma once
// Decoding of IPC arguments by their camelCase keys, with the texts the interface matches.
//
// The typed readers of `Args` throw `DecodeFailure` on the first bad argument; the command
// wrappers (sync and async) catch it and answer with its text, so it never leaves the IPC layer.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "host/core/app.hpp"
#include "host/core/ipc.hpp"

namespace nolvo::ipc {

using host::DecodeFailure;

// How a JSON value is named in decoding errors: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe_json(const OrderedJson& value);

// "invalid type: {}, expected {}" and "invalid value: {}, expected {}".
std::string invalid_type(const OrderedJson& value, std::string_view expected);
std::string invalid_value(const OrderedJson& value, std::string_view expected);

// Kinds of arguments and record members. `Opt*` kinds give no value when absent or null.
enum class ArgKind {
  kText, kOptText, kBool, kOptBool, kTexts, kOptTexts,
  kU8, kU16, kOptU16, kU32, kOptU32, kU64, kOptU64, kI64, kOptI64, kF64, kOptF64,
  kAny,      // any JSON value, kept as it is
  kOptAny,
  kRecord,   // a record by its RecordSpec
  kOptRecord,
  kRecords,  // a list of records
  kOptRecords,
  kTextMap,  // an object of texts
  kOptTextMap,
  kF32, kOptF32,
  kBytes,    // a list of integers 0 to 255
  kOptBytes,
  kVariant,  // a unit variant by name: "name" or {"name": null}; the names are in `variants`
  kOptVariant,
};

struct RecordSpec;

// Whether `kind` is one of the `Opt*` kinds.
bool is_optional(ArgKind kind);

// One payload argument or record member: its key and kind; `record` for the record kinds,
// `variants` for the variant kinds. A `defaulted` record member may be left out of the object or
// off the end of the array form (it is then null) but, when given, is converted by its kind.
struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  const RecordSpec* record = nullptr;
  std::span<const std::string_view> variants = {};
  bool defaulted = false;
};

// A record decoded from an object with these members, or an array of their values in order.
struct RecordSpec {
  std::string_view name;  // as in "struct {name}"
  std::vector<ArgSpec> members;
};

// Converts `value` by `kind`; the inner text (without the framing) on failure. Optional kinds
// give null for a null value. Records come back as objects keyed by member name.
Result<OrderedJson> convert(const OrderedJson& value, const ArgSpec& spec);

// The arguments of one call, read by key in the command's order.
class Args {
 public:
  Args(host::AppHandle app, host::IpcMessage message);

  std::string_view command() const { return message_.command; }
  const host::AppHandle& app() const { return app_; }

  std::string text(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> optional_boolean(std::string_view key);
  std::vector<std::string> texts(std::string_view key);
  std::optional<std::vector<std::string>> optional_texts(std::string_view key);
  uint32_t u32(std::string_view key);
  std::optional<uint16_t> optional_u16(std::string_view key);
  std::optional<uint32_t> optional_u32(std::string_view key);
  uint64_t u64(std::string_view key);
  std::optional<uint64_t> optional_u64(std::string_view key);
  double f64(std::string_view key);
  // A list of integers 0 to 255 (ArgKind::kBytes) read straight into bytes, with no JSON copy.
  std::vector<uint8_t> bytes(std::string_view key);
  // The raw body when the call sent one (moved out, as sent), else the list `key` as bytes(),
  // read to at most `limit` + 1 items: enough to tell that it is too long.
  std::string body_or_bytes(std::string_view key, size_t limit);
  // Any argument by its spec; null for an absent optional one.
  OrderedJson value(const ArgSpec& spec);
  // A required argument as the call gave it, for decoders of their own: an object in it may name
  // a key twice, which such a decoder refuses as records do (find_last() in base/json.hpp).
  const OrderedJson& value_as_given(std::string_view key);

  // The calling window's label; fails with "current webview is not a WebviewWindow".
  std::string window();

  // Shell-kept state of type T; fails when it was never managed.
  template <class T>
  std::shared_ptr<T> state(std::string_view name) {
    auto value = app_.state<T>();
    if (!value) throw DecodeFailure{state_not_managed(name)};
    return value;
  }

  // Lets the message go once decoding is over.
  void release() { message_ = {}; }

 private:
  // The member `key` of a JSON payload, nullptr when absent; fails for a bytes payload.
  const OrderedJson* find(std::string_view key) const;
  [[noreturn]] void fail_arg(std::string_view key, const std::string& inner) const;
  std::string state_not_managed(std::string_view name) const;

  host::AppHandle app_;
  host::IpcMessage message_;
};

}  // namespace nolvo::ipc
