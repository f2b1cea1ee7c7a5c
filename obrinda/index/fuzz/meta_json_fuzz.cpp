// Reads bytes as "meta.json": every input either fails with an error, or gives a meta that
// renders to a text that reads back to the same meta and renders the same again.

#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/index/internal/index_meta.hpp"

using namespace obrinda;

// Parses the input, renders the result, parses that text and renders it once more, checking each
// step against the one before. Rejected input must carry a message, and accepted input must have a
// schema. FuzzSeeds() supplies starting inputs that show the parser different JSON shapes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto meta = index::parse_meta_json(text);
  if (!meta) {
    FUZZ_CHECK(!meta.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(meta->schema != nullptr);
  std::string rendered = index::render_meta_json_pretty(*meta);
  // The added newline checks that the parser accepts white space after the document.
  auto again = index::parse_meta_json(rendered + "\n");
  FUZZ_CHECK(again);
  FUZZ_CHECK(*again == *meta);
  // Comparing the texts as well catches a difference in rendering that the equality of the metas
  // would not show.
  FUZZ_CHECK(index::render_meta_json_pretty(*again) == rendered);
  return 0;
}

// The three seeds differ in shape: keyed objects throughout, then a mix in which one segment and
// one field's options are arrays, then a whole meta given as an array with values by position.
std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  return {
      bytes(R"({"index_settings":{"docstore_compression":"lz4","docstore_blocksize":16384},"segments":[],)"
            R"("schema":[{"name":"path","type":"text","options":{"indexing":{"record":"basic","fieldnorms":true,)"
            R"("tokenizer":"raw"},"stored":true,"fast":false}}],"opstamp":0})"),
      bytes(R"({"segments":[{"segment_id":"01234567-89ab-cdef-0f1e-2d3c4b5a6978","max_doc":7,)"
            R"("deletes":{"num_deleted_docs":2,"opstamp":9}},["0123456789ABCDEF0F1E2D3C4B5A6978",3,null]],)"
            R"("index_settings":{"docstore_compression":"none","docstore_compress_dedicated_thread":false},)"
            R"("schema":[{"name":"n","type":"u64","options":[true,null,true,false,true]},)"
            R"({"name":"d","type":"date","options":{"indexed":true,"fieldnorms":false,"stored":true,"precision":"nanoseconds"}}],)"
            R"("opstamp":12,"payload":"x\n"})"),
      bytes(R"([[],[],[{"name":"j","type":"json_object","options":{"stored":false,"indexing":{},)"
            R"("fast":{"with_tokenizer":"lower"},"expand_dots_enabled":true}},)"
            R"({"name":"i","type":"ip_addr","options":[true,false,true,false]}],0,null])"),
  };
}
