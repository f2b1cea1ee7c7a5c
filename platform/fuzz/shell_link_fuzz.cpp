// Parses arbitrary bytes as a Shell Link (.lnk) file: nothing is read outside the bytes, every
// text comes back as valid UTF-8, and a target that was found builds a link that reads back.

#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "platform/shell_link.hpp"

using namespace nolvo::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto link = parse_shell_link(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!link) return 0;
  for (const auto* text : {&link->local_base_path, &link->common_path_suffix, &link->name, &link->relative_path,
                           &link->working_dir, &link->arguments, &link->icon_location, &link->environment_target}) {
    if (*text) FUZZ_CHECK(nolvo::unicode::is_valid_utf8(**text));
  }
  auto target = shell_link_raw_target(*link);
  if (!target) return 0;
  FUZZ_CHECK(!target->empty());
  auto built = build_shell_link(*target, link->working_dir, link->file_attributes);
  if (!built) return 0;
  auto again = parse_shell_link(*built);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(shell_link_raw_target(*again) == target);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  auto add = [&](const nolvo::Result<std::string>& bytes) {
    if (bytes) seeds.emplace_back(bytes->begin(), bytes->end());
  };
  add(build_shell_link("/home/user/Documents", std::nullopt, 0x10));
  add(build_shell_link("/srv/files/r\xC3\xA9sum\xC3\xA9.pdf", "/srv/files", 0x20));
  add(build_shell_link("C:\\Users\\a\\%TEMP%\\x.txt", "C:\\", 0));
  return seeds;
}
