// Reads bytes as a stored schema: every input either fails with an error, or gives a schema
// whose JSON form reads back to an equal schema with the same field ids and the same text.

#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/core/json_value.hpp"
#include "obrinda/core/json_writer.hpp"
#include "obrinda/schema/schema.hpp"

using namespace obrinda;

namespace {

std::string render(const schema::Schema& schema, core::JsonLayout layout) {
  std::string out;
  core::JsonWriter writer(out, layout);
  schema::serialize_schema(writer, schema);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = core::parse_json(text);
  // Input that is not JSON ends the run without a failure; the checks start with values that
  // parse.
  if (!value) return 0;
  auto read = schema::deserialize_schema_fields(*value);
  if (!read) {
    // A refused schema is a valid outcome, but it must carry a message.
    FUZZ_CHECK(!read.error().message.empty());
    return 0;
  }
  const schema::Schema& schema = **read;
  for (std::uint32_t id = 0; id < schema.num_fields(); ++id) {
    // Name to id must invert id to name, which also means that no two fields of an accepted schema
    // share a name.
    FUZZ_CHECK(schema.get_field(schema.get_field_name(schema::Field{id})) == schema::Field{id});
    // Neither result is checked here; the calls run the path lookups on a field name followed by a
    // further step, the second time with an escaped dot in it.
    schema::schema_find_field_for_path(schema, schema.get_field_name(schema::Field{id}) + ".x");
    (void)schema::resolve_fast_field_column(schema, schema.get_field_name(schema::Field{id}) + ".a\\.b");
  }
  for (core::JsonLayout layout : {core::JsonLayout::kCompact, core::JsonLayout::kPretty}) {
    std::string rendered = render(schema, layout);
    auto again_value = core::parse_json(rendered);
    FUZZ_CHECK(again_value);
    auto again = schema::deserialize_schema_fields(*again_value);
    FUZZ_CHECK(again);
    FUZZ_CHECK(**again == schema);
    // Text is compared within one layout. The fuzz input itself may order members differently or
    // leave defaults out, so it is not expected to equal rendered.
    FUZZ_CHECK(render(**again, layout) == rendered);
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // Adjacent raw strings join into one JSON array per seed. The first has options ahead of the
  // name, a facet type written as an object and options given as an array; the second has a name
  // with a leading dash and a null fieldnorms, which then follows indexed.
  return {
      bytes(R"([{"name":"t","type":"text","options":{"indexing":{"record":"position","fieldnorms":false,)"
            R"("tokenizer":"en_stem"},"stored":true,"fast":{"with_tokenizer":"lower"},"coerce":true}},)"
            R"({"name":"b","type":"bytes","options":{"indexed":false,"fast":true,"stored":false}},)"
            R"({"name":"f","type":{"facet":null},"options":[true]},)"
            R"({"options":{"stored":true,"fast":false},"name":"a.b","type":"json_object"}])"),
      bytes(R"([{"name":"-x","type":"f64","options":{"indexed":true,"fieldnorms":null,"stored":true}},)"
            R"({"name":"d","type":"date","options":[false,true,true,false,"milliseconds"]},)"
            R"({"name":"ip","type":"ip_addr","options":{"fast":true,"stored":true,"indexed":true,"fieldnorms":false}}])"),
  };
}
