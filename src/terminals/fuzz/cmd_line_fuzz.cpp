// Parameter texts over arbitrary bytes: the splitter never yields more arguments than the text
// has bytes plus one, and quoting what it found gives the same arguments back.

#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "platform/command_line.hpp"
#include "src/terminals/internal/cmd_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = nolvo::platform::split_command_line(text);
  FUZZ_CHECK(args.size() <= size / 2 + 1);
  FUZZ_CHECK(nolvo::platform::split_command_line(nolvo::terminals::quote_args(args)) == args);
  FUZZ_CHECK(nolvo::platform::split_command_line(nolvo::terminals::quote_args_for_cmd(args)).size() == args.size());
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const char* texts[] = {
      R"(/C start "" wt new-tab -p "My Profile" -d "/data/a&b%%cd:~,%c")",
      R"(a\\\"b "c d\\" e""f "g""h" \\\\"i j")",
      "\t \"\" x\ty\n",
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (std::string_view text : texts) seeds.emplace_back(text.begin(), text.end());
  return seeds;
}
