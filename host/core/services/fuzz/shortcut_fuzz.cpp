// The global-shortcut parser over arbitrary text: never fails, and a shortcut it accepts reads
// back as itself.

#include "host/core/services/global_shortcut.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto shortcut = nolvo::host::services::parse_shortcut(text)) {
    FUZZ_CHECK(!shortcut->key.empty());
    auto again = nolvo::host::services::parse_shortcut(shortcut->text());
    FUZZ_CHECK(again && *again == *shortcut);
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (std::string_view text : {"CmdOrCtrl+Shift+K", "alt+F4", "Super+Space", "Ctrl++", "KeyA", "Digit1+Ctrl", "F25"}) {
    seeds.emplace_back(text.begin(), text.end());
  }
  return seeds;
}
