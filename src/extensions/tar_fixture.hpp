#pragma once
// Tar archives written byte by byte for tests and fuzz seeds, and their gzip and xz forms.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nolvo::extensions::testing {

struct TarFixtureEntry {
  std::string name = {};
  std::string data = {};   // file contents (or a link's target for '1' and '2')
  char type = '0';
  uint32_t mode = 0644;
  std::string prefix = {}; // ustar prefix field
  bool long_name = false;  // store `name` in a GNU 'L' entry before the header
  bool pax_path = false;   // store `name` in a pax 'x' entry before the header
};

// One ustar header block with a correct checksum.
std::string tar_header(std::string_view name, char type, uint64_t size, uint32_t mode = 0644,
                       std::string_view prefix = {}, std::string_view link = {});

// The entries, then two zero blocks.
std::string make_tar(const std::vector<TarFixtureEntry>& entries);

std::string gzip_bytes(std::string_view bytes);
std::string xz_bytes(std::string_view bytes, uint32_t preset = 1);

}  // namespace nolvo::extensions::testing
