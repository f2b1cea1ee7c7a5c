// The headless host's line splitter over arbitrary input in arbitrary pieces: every line is one
// of the input's, within the cap and without a newline, and each byte is searched once.

#include "host/headless/line_splitter.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t max_line = data[0] % 32;
  const size_t piece = 1 + data[1] % 16;
  const size_t max_plain = data[2] % 32;
  std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);
  nolvo::host::headless::LineSplitter splitter(max_line, max_plain, "BY");
  size_t lines = 0, overlong = 0;
  for (size_t at = 0; at < input.size(); at += piece) {
    splitter.feed(input.substr(at, piece),
                  [&](std::string_view line) {
                    FUZZ_CHECK(line.size() <= max_line && line.find('\n') == std::string_view::npos);
                    // A line past the plain cap that reached here carries the marker early.
                    if (line.size() > max_plain && max_plain < max_line) {
                      FUZZ_CHECK(line.substr(0, max_plain + 1).find("BY") != std::string_view::npos);
                    }
                    ++lines;
                  },
                  [&](size_t) { ++overlong; });
  }
  size_t newlines = 0;
  for (char c : input) newlines += c == '\n';
  FUZZ_CHECK(lines + overlong <= newlines + 1 && lines <= newlines);
  FUZZ_CHECK(splitter.examined() <= input.size());
  FUZZ_CHECK(splitter.rest().size() <= max_line);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (std::string_view text : {"\x08\x03\x1f{\"op\":1}\nab\n", "\x04\x01\x1f" "0123456789\nok\n", "\x1f\x0f\x1f\n\n\nxyz",
                                "\x14\x02\x05" "0BY3456789\n01234567\nok"}) {
    seeds.emplace_back(text.begin(), text.end());
  }
  return seeds;
}
