/*
 * Checks the exact texts and values that argument decoding gives. Payloads pass through
 * json_message() into an Args, and decode_error() turns the outcome of one spec into a string that
 * tables of cases can compare. The record tests call convert() directly, so the errors they expect
 * lack the framing with argument and command that Args adds. Where repeated keys matter, the
 * payload is parsed with DuplicateKeys::Keep, because records refuse them while other values take
 * the last one.
 */
#include "src/ipc/decode.hpp"

#include <gtest/gtest.h>

namespace nolvo::ipc {
namespace {

// The payload must be valid JSON: the parse result is dereferenced without a check.
host::IpcMessage json_message(std::string command, std::string payload) {
  host::IpcMessage m;
  m.command = std::move(command);
  m.window = "main";
  // Keep leaves both members of a repeated key in the value, so it is the decoder that settles or
  // refuses them.
  m.body = *parse_ordered_json(payload, nullptr, DuplicateKeys::Keep);  // as the hosts read calls
  return m;
}

// The rejection text of decoding `spec` from `payload` for `command`, "" when it decodes.
std::string decode_error(const char* command, const char* payload, ArgSpec spec) {
  // A default AppHandle is enough here, as the value is decoded from the message.
  Args args(host::AppHandle(), json_message(command, payload));
  try {
    args.value(spec);
    return "";
  } catch (const DecodeFailure& f) {
    // Only DecodeFailure becomes a text; another exception escapes and fails the test.
    return f.text;
  }
}

TEST(Decode, DescriptionsOfJsonValues) {
  struct Case { const char* json; const char* text; };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e23", "floating point `1e23`"},
      {"-2.5e-8", "floating point `-2.5e-8`"},
      {R"("a\"b\\c\nd")", R"(string "a\"b\\c\nd")"},
      {R"("\u0007\u200b é")", R"(string "\u{7}\u{200b} é")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json(OrderedJson::parse(c.json)), c.text) << c.json;
}

TEST(Decode, ArgumentErrorTexts) {
  struct Case { const char* command; const char* payload; ArgSpec spec; const char* error; };
  // The split between the two error forms is by type, then range: for u16, 70000 and -1 are
  // integers out of range, so "invalid value", while 1.5 is no integer at all, so "invalid type".
  // The limits are probed one past the end: 4294967296 is 2^32 for u32, and 9223372036854775808 is
  // 2^63 for i64. Keys match by case, so "Path" leaves "path" missing. A bad list item is reported
  // by itself, without its index.
  const Case cases[] = {
      {"path_exists", "{}", {"path", ArgKind::kText},
       "invalid args `path` for command `path_exists`: command path_exists missing required key path"},
      {"path_exists", R"({"Path":"x"})", {"path", ArgKind::kText},
       "invalid args `path` for command `path_exists`: command path_exists missing required key path"},
      {"path_exists", R"({"path":null})", {"path", ArgKind::kText},
       "invalid args `path` for command `path_exists`: invalid type: null, expected a string"},
      {"create_item", R"({"isDirectory":"true"})", {"isDirectory", ArgKind::kBool},
       "invalid args `isDirectory` for command `create_item`: invalid type: string \"true\", expected a boolean"},
      {"get_system_icon", R"({"size":70000})", {"size", ArgKind::kOptU16},
       "invalid args `size` for command `get_system_icon`: invalid value: integer `70000`, expected u16"},
      {"get_system_icon", R"({"size":-1})", {"size", ArgKind::kOptU16},
       "invalid args `size` for command `get_system_icon`: invalid value: integer `-1`, expected u16"},
      {"get_system_icon", R"({"size":1.5})", {"size", ArgKind::kOptU16},
       "invalid args `size` for command `get_system_icon`: invalid type: floating point `1.5`, expected u16"},
      {"invoke_shell_context_menu_item", R"({"commandId":4294967296})", {"commandId", ArgKind::kU32},
       "invalid args `commandId` for command `invoke_shell_context_menu_item`: invalid value: integer `4294967296`, expected u32"},
      {"x_command", R"({"n":-5})", {"n", ArgKind::kU64},
       "invalid args `n` for command `x_command`: invalid value: integer `-5`, expected u64"},
      {"x_command", R"({"n":9223372036854775808})", {"n", ArgKind::kI64},
       "invalid args `n` for command `x_command`: invalid value: integer `9223372036854775808`, expected i64"},
      {"x_command", R"({"n":300})", {"n", ArgKind::kU8},
       "invalid args `n` for command `x_command`: invalid value: integer `300`, expected u8"},
      {"delete_items", R"({"paths":"a"})", {"paths", ArgKind::kTexts},
       "invalid args `paths` for command `delete_items`: invalid type: string \"a\", expected a sequence"},
      {"delete_items", R"({"paths":["a",3]})", {"paths", ArgKind::kTexts},
       "invalid args `paths` for command `delete_items`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.command, c.payload, c.spec), c.error) << c.payload;

  // 4294967295 is 2^32 - 1, the largest u32, so it decodes where one more is refused above.
  EXPECT_EQ(decode_error("invoke_shell_context_menu_item", R"({"commandId":4294967295})", {"commandId", ArgKind::kU32}), "");
  // An optional argument accepts both an explicit null and an absent key.
  EXPECT_EQ(decode_error("get_system_icon", R"({"size":null})", {"size", ArgKind::kOptU16}), "");
  EXPECT_EQ(decode_error("get_system_icon", R"({})", {"size", ArgKind::kOptU16}), "");
}

TEST(Decode, RecordsFromObjectsAndArrays) {
  // ArgSpec holds a plain pointer to the record, so the record must outlive each spec that names
  // it.
  static const RecordSpec kOptions{"ReadDirOptions",
                                   {{"a", ArgKind::kBool}, {"b", ArgKind::kOptText}, {"c", ArgKind::kU32}}};
  ArgSpec spec{"options", ArgKind::kRecord, &kOptions};
  // The array form goes by position: true is a, null is b and 7 is c.
  auto ok = convert(OrderedJson::parse(R"([true,null,7])"), spec);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->dump(), R"({"a":true,"b":null,"c":7})");
  // Members come out in the order of the spec, not of the input; the unknown "extra" is dropped
  // and the absent optional b becomes null.
  auto from_object = convert(OrderedJson::parse(R"({"c":1,"a":false,"extra":0})"), spec);
  ASSERT_TRUE(from_object.has_value());
  EXPECT_EQ(from_object->dump(), R"({"a":false,"b":null,"c":1})");

  struct Case { const char* json; const char* error; };
  // Leaving out b is no error since it is optional, so the first case names c. The array form has
  // no such leniency: b must hold its place, and arrays too short and too long get different
  // texts.
  const Case cases[] = {
      {R"({"a":true})", "missing field `c`"},
      {R"([true,null])", "invalid length 2, expected struct ReadDirOptions with 3 elements"},
      {R"([true,null,1,2])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct ReadDirOptions"},
      {R"({"a":1,"c":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"a":true,"c":1,"a":true})", "duplicate field `a`"},
      {R"({"a":true,"c":1,"c":2})", "duplicate field `c`"},
  };
  for (const auto& c : cases) {
    // With a parse that drops repeats, the two duplicate cases would decode and the test would
    // lose its point.
    auto r = convert(*parse_ordered_json(c.json, nullptr, DuplicateKeys::Keep), spec);
    // Stops here on an unexpected success, as error() may be read only when there is no value.
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(Decode, RepeatedKeysOutsideRecordsKeepTheLastValue) {
  // The first value, 1, would be refused as a text, but the later "x" replaces it before the kind
  // is checked.
  EXPECT_EQ(decode_error("path_exists", R"({"path":1,"path":"x"})", {"path", ArgKind::kText}), "");
  EXPECT_EQ(decode_error("path_exists", R"({"path":"x","path":1})", {"path", ArgKind::kText}),
            "invalid args `path` for command `path_exists`: invalid type: integer `1`, expected a string");
  // Repeats collapse at each depth: the outer k takes 4 but keeps its first place ahead of n, and
  // the object inside the list keeps 3.
  Args args(host::AppHandle(), json_message("c", R"({"v":{"k":1,"n":[{"k":2,"k":3}],"k":4}})"));
  EXPECT_EQ(args.value({"v", ArgKind::kAny}).dump(), R"({"k":4,"n":[{"k":3}]})");
}

TEST(Decode, BytesPayloadAndWindow) {
  host::IpcMessage m;
  m.command = "create_item";
  m.body = host::RawBytes{"abc"};
  Args args(host::AppHandle(), std::move(m));
  try {
    // Even an optional reader fails here: a bytes payload has no keys, and that is not treated as
    // an absent argument.
    args.optional_text("name");
    FAIL();
  } catch (const DecodeFailure& f) {
    EXPECT_EQ(f.text,
              "invalid args `name` for command `create_item`: command create_item expected a value for key name "
              "but the IPC call used a bytes payload");
  }
  try {
    // The message was built without a window label, which is what makes this fail.
    args.window();
    FAIL();
  } catch (const DecodeFailure& f) {
    EXPECT_EQ(f.text, "current webview is not a WebviewWindow");
  }
}

}  // namespace
}  // namespace nolvo::ipc
