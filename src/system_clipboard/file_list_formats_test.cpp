/*
 * Checks the file list forms against sizes and bytes worked out by hand, and by reading back what
 * the builders wrote. Foreign input is imitated by building a valid block and then damaging its
 * header, length or units. The URI and text cases pair accepted input with input that must be
 * skipped or refused.
 */
#include "src/system_clipboard/file_list_formats.hpp"

#include <gtest/gtest.h>

namespace nolvo::system_clipboard {
namespace {

using Paths = std::vector<std::string>;

// 8 + 1 units for the first path, 4 + 1 for the second and 1 to end the list make 15, so 20 + 2 *
// 15 = 50 bytes. The first terminator sits at 20 + 2 * 8 = 36.
TEST(DropFiles, TwoWindowsPathsMakeAFiftyByteBlock) {
  Paths paths = {"C:\\a.txt", "C:\\b"};
  std::vector<uint8_t> block = build_dropfiles(paths);
  ASSERT_EQ(block.size(), 50u);
  EXPECT_EQ(block[0], 20);   // pFiles
  EXPECT_EQ(block[16], 1);   // fWide
  EXPECT_EQ(block[20], 'C');
  EXPECT_EQ(block[36], 0);   // the zero unit after C:\a.txt
  EXPECT_EQ(block[38], 'C');
  EXPECT_EQ(read_dropfiles(block), paths);
}

TEST(DropFiles, NamesAAndBcFromTheDragOut) {
  std::vector<uint8_t> block = build_dropfiles(Paths{"a", "bc"});
  EXPECT_EQ(block.size(), 20u + 2 * 6);
  std::vector<uint8_t> names(block.begin() + 20, block.end());
  EXPECT_EQ(names, (std::vector<uint8_t>{'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
}

TEST(DropFiles, ForeignBlocksAreReadInsideTheirBytes) {
  // With all other header bytes zero, fWide is 0 and the names are read as single bytes.
  std::vector<uint8_t> narrow(20, 0);
  narrow[0] = 20;
  // The explicit length carries the text past its first NUL; a plain literal would stop after
  // "one".
  for (char c : std::string("one\0tw\xC3\xA9\0\0ignored", 16)) narrow.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(read_dropfiles(narrow), (Paths{"one", "tw\u00e9"}));

  std::vector<uint8_t> cut = build_dropfiles(Paths{"abc"});
  cut.resize(20 + 4);  // "ab" with no terminator
  EXPECT_EQ(read_dropfiles(cut), Paths{"ab"});

  std::vector<uint8_t> outside = build_dropfiles(Paths{"abc"});
  // The block is 20 + 2 * 5 = 30 bytes long, so an offset of 200 lies beyond its end.
  outside[0] = 200;
  EXPECT_TRUE(read_dropfiles(outside).empty());
  outside[0] = 4;  // inside the header
  EXPECT_TRUE(read_dropfiles(outside).empty());
  EXPECT_TRUE(read_dropfiles(std::vector<uint8_t>(19, 0)).empty());

  std::vector<uint8_t> surrogate = build_dropfiles(Paths{"x"});
  // The unit becomes 0xD800. Its low byte is zero but the unit is not, so it must not end the
  // name.
  surrogate[20] = 0x00;
  surrogate[21] = 0xD8;  // a lone high surrogate
  EXPECT_EQ(read_dropfiles(surrogate), Paths{"\uFFFD"});
}

TEST(FileUris, PathsRoundTripThroughUris) {
  EXPECT_EQ(file_uri("/tmp/a b/€%.txt"), "file:///tmp/a%20b/%E2%82%AC%25.txt");
  EXPECT_EQ(path_of_file_uri("file:///tmp/a%20b/%E2%82%AC%25.txt"), "/tmp/a b/€%.txt");
  EXPECT_EQ(path_of_file_uri("file://localhost/x"), "/x");
  EXPECT_EQ(path_of_file_uri("FILE:/x"), "/x");
  EXPECT_EQ(path_of_file_uri("file://server/share/x"), std::nullopt);
  EXPECT_EQ(path_of_file_uri("https://x/y"), std::nullopt);
  EXPECT_EQ(path_of_file_uri("file:///a%00b"), std::nullopt);
  // A malformed escape is kept as it stands and does not make the URI invalid.
  EXPECT_EQ(path_of_file_uri("file:///bad%zz"), "/bad%zz");
}

TEST(UriList, LocalFilesInOrderCommentsAndOtherUrisSkipped) {
  // Lines are split before escapes are decoded, so "%0A" gives a newline inside a name and not a
  // new entry.
  EXPECT_EQ(parse_uri_list("# copied\r\nfile:///a\r\nhttps://x/y\r\n\r\nfile:///b%0Ac\nfile://host/z"),
            (Paths{"/a", "/b\nc"}));
  Paths paths = {"/x y", "/z"};
  EXPECT_EQ(build_uri_list(paths), "file:///x%20y\r\nfile:///z\r\n");
  EXPECT_EQ(parse_uri_list(build_uri_list(paths)), paths);
}

TEST(GnomeCopiedFiles, IntentAndPaths) {
  auto cut = parse_gnome_copied_files("cut\nfile:///a\nfile:///b");
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->cut);
  EXPECT_EQ(cut->paths, (Paths{"/a", "/b"}));
  auto copy = parse_gnome_copied_files("x-special/nautilus-clipboard\ncopy\nfile:///c\n");
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->cut);
  EXPECT_EQ(copy->paths, Paths{"/c"});
  EXPECT_FALSE(parse_gnome_copied_files("move\nfile:///a"));
  // Empty text has no verb line, which counts as no list and not as a copy of nothing.
  EXPECT_FALSE(parse_gnome_copied_files(""));
  EXPECT_EQ(build_gnome_copied_files(true, Paths{"/a b"}), "cut\nfile:///a%20b");
}

}  // namespace
}  // namespace nolvo::system_clipboard
