// The "user-dirs.dirs" reader over arbitrary bytes: never fails, and a folder it answers is
// absolute, free of NUL and without a trailing slash.

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "platform/internal/user_dirs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto folder = nolvo::platform::parse_user_dir(text, "XDG_DOWNLOAD_DIR", "/home/u")) {
    FUZZ_CHECK(folder->starts_with('/'));
    FUZZ_CHECK(folder->find('\0') == std::string::npos);
    FUZZ_CHECK(folder->size() == 1 || folder->back() != '/');
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (std::string_view text : {
           "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
           "XDG_DOWNLOAD_DIR = \"/abs\\\"q\\\\/\"\r\nXDG_DOWNLOAD_DIR=\"$HOME\"",
       }) {
    seeds.emplace_back(text.begin(), text.end());
  }
  return seeds;
}
