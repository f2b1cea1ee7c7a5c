// Opens arbitrary bytes as a composite component (and as a ".fieldnorm" file): every open
// either fails with an error or gives sections that lie inside the data, readable in full.

#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/directory/composite_file.hpp"
#include "obrinda/directory/memory_sink.hpp"
#include "obrinda/fieldnorm/fieldnorm_reader.hpp"

using namespace obrinda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto slice = common::file_slice_from_bytes(common::OwnedBytes::copy_of({data, size}));
  auto file = directory::CompositeFile::open(slice);
  if (!file) return 0;
  // A table entry takes at least 6 bytes: one for the start, four for the field and one for the
  // index. A larger count could not have been read from the input.
  FUZZ_CHECK(file->num_sections() <= size / 6);
  for (std::uint32_t field = 0; field < 8; ++field) {
    for (std::uint64_t index = 0; index < 2; ++index) {
      auto section = file->open_read({field, index});
      if (!section) continue;
      // The last four bytes are the table's length and belong to no section. A file that opened
      // has at least those four, so the subtraction cannot wrap.
      FUZZ_CHECK(section->end() <= size - 4);
      auto bytes = common::read_file_slice_bytes(*section);
      FUZZ_CHECK(bytes.has_value());
    }
  }
  auto readers = fieldnorm::FieldnormReaders::open(slice);
  FUZZ_CHECK(readers.has_value());
  for (std::uint32_t field = 0; field < 8; ++field) {
    auto reader = readers->get_field(field);
    FUZZ_CHECK(reader.has_value());
    // A field without a section is a normal result and no error, so there is nothing to read.
    if (!*reader) continue;
    const std::uint32_t n = (*reader)->num_docs();
    // Runs up to n itself, one past the last document, and stops at 64 to keep each input quick.
    for (std::uint32_t doc = 0; doc <= n && doc < 64; ++doc) (void)(*reader)->fieldnorm(doc);
  }
  return 0;
}

// Valid files with no, one and two sections. The bodies are 1 and 4 bytes long and belong to
// fields 0 and 2, so field 1 is a gap.
std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (int sections = 0; sections < 3; ++sections) {
    std::string out;
    directory::CompositeFileWriter writer(
        directory::WriteHandle(std::make_unique<directory::MemorySink>(out)));
    for (int s = 0; s < sections; ++s) {
      std::string body(static_cast<std::size_t>(s * 3 + 1), static_cast<char>(s + 1));
      FUZZ_CHECK(writer.add_section(static_cast<std::uint32_t>(s * 2),
                                    {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}));
    }
    FUZZ_CHECK(writer.close());
    seeds.emplace_back(out.begin(), out.end());
  }
  return seeds;
}
