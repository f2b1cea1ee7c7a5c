// Reads damaged file tails and JSON texts as the engine reads footers and ".managed.json":
// every input either fails with an error or gives values that write back to the same thing.

#include <unordered_set>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/core/json_value.hpp"
#include "obrinda/core/json_writer.hpp"
#include "obrinda/directory/footer.hpp"
#include "obrinda/directory/managed_paths.hpp"

using namespace obrinda;

namespace {

void write_value(core::JsonWriter& w, const core::JsonValue& v) {
  using K = core::JsonValue::Kind;
  switch (v.kind) {
    case K::kNull: w.null(); break;
    case K::kBool: w.value(v.boolean); break;
    case K::kUnsigned: w.value(v.unsigned_value); break;
    case K::kSigned: w.value(v.signed_value); break;
    case K::kFloat: w.value(v.float_value); break;
    case K::kString: w.value(std::string_view(v.text)); break;
    case K::kArray:
      w.begin_array();
      for (const auto& item : v.items) write_value(w, item);
      w.end_array();
      break;
    case K::kObject:
      w.begin_object();
      for (const auto& m : v.members) {
        w.key(m.key);
        write_value(w, m.value);
      }
      w.end_object();
      break;
  }
}

std::string render(const core::JsonValue& v, core::JsonLayout layout) {
  std::string out;
  core::JsonWriter w(out, layout);
  write_value(w, v);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Footer: the body is exactly what precedes the footer, whose fields write back unchanged.
  auto split = directory::read_file_footer(
      common::file_slice_from_bytes(common::OwnedBytes::copy_of(text)));
  if (split) {
    std::uint64_t body = common::file_slice_len(split->second);
    FUZZ_CHECK(body + 8 <= size);
    auto again = directory::parse_footer_json(directory::footer_to_json(split->first));
    FUZZ_CHECK(again && *again == split->first);
  }

  // Any JSON: the compact and the pretty rendering parse back to the same compact text.
  auto doc = core::parse_json(text);
  if (doc) {
    std::string compact = render(*doc, core::JsonLayout::kCompact);
    auto from_compact = core::parse_json(compact);
    FUZZ_CHECK(from_compact);
    FUZZ_CHECK(render(*from_compact, core::JsonLayout::kCompact) == compact);
    auto from_pretty = core::parse_json(render(*doc, core::JsonLayout::kPretty));
    FUZZ_CHECK(from_pretty);
    FUZZ_CHECK(render(*from_pretty, core::JsonLayout::kCompact) == compact);
  } else {
    FUZZ_CHECK(doc.error().line >= 1);
  }

  // ".managed.json": only plain file names, and the saved list reads back to the same set.
  auto paths = directory::parse_managed_paths(text);
  if (paths) {
    std::unordered_set<std::string> set(paths->begin(), paths->end());
    for (const auto& p : set) FUZZ_CHECK(directory::is_plain_file_name(p));
    auto saved = directory::render_managed_paths(set);
    FUZZ_CHECK(saved);
    auto back = directory::parse_managed_paths(*saved);
    FUZZ_CHECK(back);
    FUZZ_CHECK(std::unordered_set<std::string>(back->begin(), back->end()) == set);
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  std::string footer = directory::footer_to_json({obrinda::core::kEngineVersion, 123});
  std::string file = "body" + footer;
  auto len = static_cast<std::uint32_t>(footer.size());
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(len >> (8 * i)));
  file += std::string("\x39\x05\x00\x00", 4);
  return {
      bytes(file),
      bytes("[\"a.idx\",\"meta.json\",\"b\\u00e9.pos\"]\n"),
      bytes("{\"a\": [1, -2, 3.5e10, true, null, {\"b\": \"\\ud83d\\ude00\"}], \"c\": {}}"),
      bytes("[[1,2,3,4],5]"),
  };
}
