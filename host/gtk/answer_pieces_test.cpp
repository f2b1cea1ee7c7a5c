/*
 * Checks cutting and compression as a round trip: the pieces must join or inflate back to the text
 * they came from. The first test covers the number and the borders of the cuts, the second feeds
 * such cuts to the compressor and reads the result with zlib.
 */
#include "host/gtk/answer_pieces.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace nolvo::host::gtk {
namespace {

// Bytes of the form 10xxxxxx continue a sequence, so a piece beginning with one was cut inside a
// character.
bool piece_starts_a_sequence(std::string_view piece) {
  return piece.empty() || (static_cast<unsigned char>(piece[0]) & 0xC0) != 0x80;
}

// Pieces join into the text, each starts a UTF-8 sequence, none is empty, and there are as many
// as the text's length allows up to the limit.
TEST(AnswerPieces, CutsBetweenUtf8Sequences) {
  const std::string snowman = "\xe2\x98\x83";  // three bytes
  const std::string face = "\xf0\x9f\x98\x80";  // four bytes
  struct Case {
    std::string text;
    // The expected count is length / min_part held between 1 and max_parts: 15 / 16 gives 0 and so
    // 1, 64 / 16 gives 4, 1000 / 16 gives 62 and so 8. The 900 snowman bytes put the first cut at
    // 112, which must move back to 111.
    size_t max_parts, min_part, expected_parts;
  } cases[] = {
      {"", 8, 16, 1},
      {std::string(15, 'a'), 8, 16, 1},
      {std::string(64, 'a'), 8, 16, 4},
      {std::string(1000, 'a'), 8, 16, 8},
      {[&] { std::string s; for (int i = 0; i < 300; ++i) s += snowman; return s; }(), 8, 16, 8},
      {[&] { std::string s; for (int i = 0; i < 300; ++i) s += face + "a"; return s; }(), 8, 16, 8},
      {[&] { std::string s; for (int i = 0; i < 40; ++i) s += face; return s; }(), 8, 16, 8},
  };
  for (const Case& c : cases) {
    std::vector<size_t> ends = answer_part_ends(c.text, c.max_parts, c.min_part);
    // Stops the test on a wrong count, since back() below needs a non-empty list.
    ASSERT_EQ(ends.size(), c.expected_parts) << c.text.size();
    EXPECT_EQ(ends.back(), c.text.size());
    std::string joined;
    size_t begin = 0;
    for (size_t end : ends) {
      ASSERT_GE(end, begin);
      std::string_view piece = std::string_view(c.text).substr(begin, end - begin);
      if (!c.text.empty()) {
        EXPECT_FALSE(piece.empty());
      }
      EXPECT_TRUE(piece_starts_a_sequence(piece)) << begin;
      joined += piece;
      begin = end;
    }
    EXPECT_EQ(joined, c.text);
  }
}

// What the page reads back (inflate of the zlib format) is each piece as cut.
TEST(AnswerPieces, CompressedPiecesInflateToThePieces) {
  std::string text;
  // About 669,000 bytes in total, enough for the limit of 8 pieces at 16 KiB each.
  for (int i = 0; i < 20000; ++i) text += "{\"name\":\"entry-" + std::to_string(i) + "\xc3\xa9\",\"size\":0},";
  std::vector<size_t> ends = answer_part_ends(text, 8, 16 * 1024);
  std::vector<std::string> pieces = compressed_answer_pieces(text, ends);
  ASSERT_EQ(pieces.size(), ends.size());
  size_t begin = 0;
  size_t compressed = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The buffer has exactly the piece's length, so a stream that inflates to more fails; a
    // shorter one fails the comparison below.
    std::string out(ends[i] - begin, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(pieces[i].data()),
                         static_cast<uLong>(pieces[i].size())),
              Z_OK);
    EXPECT_EQ(std::string_view(out).substr(0, size), std::string_view(text).substr(begin, ends[i] - begin));
    compressed += pieces[i].size();
    begin = ends[i];
  }
  // Together the pieces must take less than a quarter of the text.
  EXPECT_LT(compressed * 4, text.size());
}

}  // namespace
}  // namespace nolvo::host::gtk
