/*
 * Feeds multipart bodies to MultipartParser in pieces of a chosen size and compares the parts that
 * come out. parse() plays the caller: it supplies bytes when asked, calls finish() when they run
 * out and gathers the steps into Part values. A piece size of one puts a feed boundary at every
 * byte, so each delimiter and header line is also seen half arrived.
 */
#include "src/lan_share/internal/multipart.hpp"

#include <gtest/gtest.h>

namespace nolvo::lan_share {
namespace {

struct Part {
  std::optional<std::string> name, file_name;
  std::string data;
  bool operator==(const Part&) const = default;
  // GoogleTest finds this by argument lookup and uses it to print parts when a comparison fails.
  friend void PrintTo(const Part& p, std::ostream* os) {
    *os << "{" << p.name.value_or("(none)") << " | " << p.file_name.value_or("(none)") << " | "
        << ::testing::PrintToString(p.data) << "}";
  }
};

// Runs the parser over `body` fed `piece` bytes at a time; nothing on an error.
std::optional<std::vector<Part>> parse(std::string_view boundary, std::string_view body, size_t piece) {
  MultipartParser parser{std::string(boundary)};
  std::vector<Part> parts;
  size_t at = 0;
  for (;;) {
    MultipartParser::Step s = parser.next();
    switch (s.kind) {
      case MultipartParser::Kind::kNeedMore:
        // Must come before substr(), which throws when at is beyond the end; at can overshoot
        // because the last piece may be short. After finish() the parser cannot ask again, so the
        // loop ends.
        if (at >= body.size()) {
          parser.finish();
        } else {
          parser.feed(body.substr(at, piece));
          at += piece;
        }
        break;
      case MultipartParser::Kind::kHeaders:
        parts.push_back({s.headers.name, s.headers.file_name, {}});
        break;
      case MultipartParser::Kind::kData:
        // The bytes are copied at once, since the view is valid only until the next call. Headers
        // precede data, so there is a last part to add to.
        parts.back().data += s.data;
        break;
      case MultipartParser::Kind::kPartEnd:
        break;
      case MultipartParser::Kind::kEnd:
        return parts;
      case MultipartParser::Kind::kError:
        return std::nullopt;
    }
  }
}

TEST(MultipartTest, BoundaryComesOnlyFromFormDataTypes) {
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data;boundary=\"a b\";x=1"), "a b");
  EXPECT_EQ(multipart_boundary("multipart/form-data"), std::nullopt);
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary="), std::nullopt);
  EXPECT_EQ(multipart_boundary("multipart/mixed; boundary=abc"), std::nullopt);
  EXPECT_EQ(multipart_boundary("text/plain"), std::nullopt);
}

TEST(MultipartTest, PartsSurviveEverySplitOfTheBody) {
  // The body mixes a preamble and epilogue, a ';' and a backslash in a quoted name, a line that
  // begins like the boundary, blanks after a boundary, data that is only a line break and an empty
  // part.
  const std::string body =
      "preamble\r\n--XB\r\n"
      "Content-Disposition: form-data; name=\"files\"; filename=\"a;b \\c.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "line one\r\n--X not the boundary\r\n\r\n--XB\r\n"
      "content-disposition: form-data; name=\"note\"\r\n\r\n"
      "just text\r\n--XB\r\n"
      "Content-Disposition: form-data; name=\"x\"; filename=\"plain.bin\"; filename*=UTF-8''%C3%9C.bin\r\n\r\n"
      "\r\n\r\n--XB  \r\n"
      "Content-Disposition: form-data; name=\"empty\"; filename=\"e\"\r\n\r\n"
      "\r\n--XB--\r\nepilogue";
  const std::vector<Part> want = {
      {"files", "a;b \\c.txt", "line one\r\n--X not the boundary\r\n"},
      {"note", std::nullopt, "just text"},
      {"x", "\xC3\x9C.bin", "\r\n"},
      {"empty", "e", ""},
  };
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, body.size()}) {
    auto got = parse("XB", body, piece);
    ASSERT_TRUE(got) << piece;
    EXPECT_EQ(*got, want) << piece;
  }
  // A body that starts right at the boundary, and one with nothing but the closing line.
  EXPECT_EQ(parse("b", "--b\r\n\r\nz\r\n--b--", 1)->at(0).data, "z");
  // A closing line alone is a valid body with no parts, not an error.
  EXPECT_TRUE(parse("b", "--b--", 1)->empty());
}

TEST(MultipartTest, CutOrMalformedBodiesFail) {
  // The bodies break off before a boundary, in the data and in the headers, or have stray
  // characters after the boundary.
  for (std::string_view bad :
       {"", "--b\r\n\r\nunterminated", "--b\r\nContent-Disposition: x", "--bXX\r\n", "no boundary anywhere"}) {
    EXPECT_FALSE(parse("b", bad, 3)) << bad;
  }
  // Part headers beyond the limit fail rather than grow without bound.
  std::string huge = "--b\r\nX-Pad: " + std::string(MultipartParser::kHeaderLimit + 10, 'p');
  // The fifth piece brings the unfinished header block to 16401 bytes, over the limit of 16384.
  EXPECT_FALSE(parse("b", huge, 4096));
}

}  // namespace
}  // namespace nolvo::lan_share
