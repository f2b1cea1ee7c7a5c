#include "host/headless/line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nolvo::host::headless {
namespace {

struct Split {
  std::vector<std::string> lines;
  int overlong = 0;
  std::string rest;
  size_t examined = 0;
};

// Feeds `input` in pieces of `piece` bytes.
Split split(const std::string& input, size_t piece, size_t max_line, size_t max_plain = SIZE_MAX,
            const std::string& marker = "") {
  LineSplitter splitter(max_line, max_plain, marker);
  Split out;
  for (size_t at = 0; at < input.size(); at += piece) {
    splitter.feed(std::string_view(input).substr(at, piece), [&](std::string_view line) { out.lines.emplace_back(line); },
                  [&](size_t) { ++out.overlong; });
  }
  out.rest = splitter.rest();
  out.examined = splitter.examined();
  return out;
}

TEST(LineSplitter, LinesInAnyPiecesOverlongOnesDroppedWhole) {
  struct Case {
    std::string input;
    size_t max_line;
    std::vector<std::string> lines;
    int overlong;
    std::string rest;
  };
  const Case cases[] = {
      {"a\nbc\n\nd", 100, {"a", "bc", ""}, 0, "d"},
      {"0123456789\nok\n", 5, {"ok"}, 1, ""},
      {"0123456789", 5, {}, 1, ""},
      {"01234\n0123456789012345\n01234", 5, {"01234"}, 1, "01234"},
      {"0123456789\n0123456789\n", 5, {}, 2, ""},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{3}, c.input.size()}) {
      Split got = split(c.input, piece, c.max_line);
      EXPECT_EQ(got.lines, c.lines) << c.input << " in pieces of " << piece;
      EXPECT_EQ(got.overlong, c.overlong) << c.input << " in pieces of " << piece;
      EXPECT_EQ(got.rest, c.rest) << c.input << " in pieces of " << piece;
    }
  }
}

// Past the plain cap a line is kept only with the marker in its first `max_plain` bytes, and one
// without it is dropped there, before it is kept whole.
TEST(LineSplitter, LinesPastThePlainCapNeedTheMarker) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
    int overlong;
    std::string rest;
  };
  // Caps: 20 bytes, 5 without the marker "BY".
  const Case cases[] = {
      {"01234\n0123456789\nok\n", {"01234", "ok"}, 1, ""},
      {"0BY3456789\n", {"0BY3456789"}, 0, ""},
      {"0123BY6789\n", {"0123BY6789"}, 0, ""},  // begins at the last place it may
      {"01234BY789\n", {}, 1, ""},
      {"01234\nBY\n0123456789", {"01234", "BY"}, 1, ""},  // the marker of another line does not count
      {"0BY3456789012345678901234\nok", {}, 1, "ok"},    // past the cap even with the marker
      {"0BY34567", {}, 0, "0BY34567"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4}, c.input.size()}) {
      Split got = split(c.input, piece, 20, 5, "BY");
      EXPECT_EQ(got.lines, c.lines) << c.input << " in pieces of " << piece;
      EXPECT_EQ(got.overlong, c.overlong) << c.input << " in pieces of " << piece;
      EXPECT_EQ(got.rest, c.rest) << c.input << " in pieces of " << piece;
    }
  }
}

// Work counted, not timed: a long line that comes in small pieces is searched once, where
// searching the whole buffer after each piece looked at it about 5,000 times over.
TEST(LineSplitter, EachByteIsSearchedOnce) {
  const std::string line = std::string(10'000'000, 'a') + "\n";
  Split got = split(line + line, 1024, 50'000'000);
  ASSERT_EQ(got.lines.size(), 2u);
  EXPECT_EQ(got.lines[0].size(), 10'000'000u);
  EXPECT_EQ(got.examined, 2 * line.size());
}

}  // namespace
}  // namespace nolvo::host::headless
