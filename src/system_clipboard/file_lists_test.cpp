/*
 * Runs the file list functions against an in-process clipboard and inspects both the stored blocks
 * and what reading them returns. Writes are checked through the fixture's block and format
 * helpers. For reads, replace_externally puts content there as another program would, and the
 * fail_next calls provoke errors at a chosen format. The last test covers path normalisation by
 * itself, without a clipboard.
 */
#include "src/system_clipboard/file_lists.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "src/system_clipboard/file_list_formats.hpp"
#include "src/system_clipboard/text.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::system_clipboard {
namespace {

namespace cf = platform::clipboard_format;
using Paths = std::vector<std::string>;
using platform::PathPolicy;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct FileListTest : ::testing::Test {
  platform::InProcessClipboard backend;
  ClipboardMutex mutex;
  Clipboard clipboard{&backend, &mutex, {}};

  // Returns a copy of the first block stored under `format`, or nothing when there is none.
  std::optional<std::vector<uint8_t>> block(uint32_t format) {
    for (const auto& item : backend.content()) {
      if (item.format == format) return item.block;
    }
    return std::nullopt;
  }
  // Registers the name again to learn the number the code under test uses, which relies on one
  // name keeping one number.
  uint32_t format(std::string_view name) { return backend.register_format(name); }
};

TEST_F(FileListTest, WindowsPathsMakeTheFourFormats) {
  Paths paths = {"C:\\a.txt", "C:/b"};
  ASSERT_TRUE(write_clipboard_file_list(clipboard, paths, "move", PathPolicy::Windows));
  auto hdrop = block(cf::kHdrop);
  ASSERT_TRUE(hdrop);
  std::vector<uint8_t> expected = build_dropfiles(Paths{"C:\\a.txt", "C:\\b"});
  ASSERT_EQ(expected.size(), 50u);
  // Compares just the 50 bytes that were built, because a stored block may be longer than its
  // data.
  EXPECT_EQ(std::vector<uint8_t>(hdrop->begin(), hdrop->begin() + 50), expected);
  // Nine units make 18 bytes and 14 zeros of padding follow, 32 in all. The explicit length is
  // needed because the literal contains zeros.
  EXPECT_EQ(*block(format("FileNameW")), bytes(std::string("C\0:\0\\\0a\0.\0t\0x\0t\0\0\0", 18) + std::string(14, '\0')));
  // Eight characters and a NUL make 9 bytes, padded with 7 zeros to 16.
  EXPECT_EQ(*block(format("FileName")), bytes(std::string("C:\\a.txt\0", 9) + std::string(7, '\0')));
  EXPECT_EQ((*block(format("Preferred DropEffect")))[0], 2);
  auto read = read_clipboard_file_list(clipboard);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (ClipboardFileList{{"C:\\a.txt", "C:\\b"}, "move"}));
}

TEST_F(FileListTest, OnlyExactlyMoveIsAMove) {
  // The comparison is exact and case-sensitive, so "Move" and even "cut" count as a copy.
  for (std::string_view operation : {"Move", "cut", "copy", ""}) {
    ASSERT_TRUE(write_clipboard_file_list(clipboard, Paths{"/x"}, operation));
    // 5 is copy (1) together with link (4).
    EXPECT_EQ((*block(format("Preferred DropEffect")))[0], 5) << operation;
    EXPECT_EQ(read_clipboard_file_list(clipboard)->operation, "copy");
  }
}

TEST_F(FileListTest, ALinkGoesAsItsTargetAndAMissingPathAsGiven) {
  testing::TempDir dir;
  testing::write_file(dir / "real/file.txt", "x");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  // The expected path is canonicalised as well, since the temporary directory may itself lie
  // behind a link.
  std::string real = *platform::fs().canonical_path(dir / "real/file.txt");
  // The link is a directory in the middle of the first path. The second path does not exist, and
  // its backslash stays because the default policy is Posix.
  Paths paths = {dir / "link/file.txt", dir / "missing\\name"};
  ASSERT_TRUE(write_clipboard_file_list(clipboard, paths, "copy"));
  EXPECT_EQ(read_clipboard_file_list(clipboard)->paths, (Paths{real, dir / "missing\\name"}));
}

TEST_F(FileListTest, ExternalDropEffects) {
  uint32_t effect_format = format("Preferred DropEffect");
  struct Case {
    std::optional<uint8_t> effect;
    std::string operation;
  };
  // 2 and 3 contain the move bit; 1, 4 and 5 do not. The last case has no drop effect block at
  // all.
  for (const Case& c : {Case{3, "move"}, Case{2, "move"}, Case{1, "copy"}, Case{4, "copy"}, Case{5, "copy"},
                        Case{std::nullopt, "copy"}}) {
    std::vector<platform::InProcessClipboard::Item> items = {{cf::kHdrop, build_dropfiles(Paths{"/a"})}};
    if (c.effect) items.push_back({effect_format, {*c.effect, 0, 0, 0}});
    backend.replace_externally(items);
    EXPECT_EQ(*read_clipboard_file_list(clipboard), (ClipboardFileList{{"/a"}, c.operation}));
  }
}

TEST_F(FileListTest, TextOnlyReadsAsAnEmptyCopyAndClearRemovesText) {
  backend.replace_externally({{cf::kUnicodeText, {'h', 0, 'i', 0}}});
  EXPECT_EQ(*read_clipboard_file_list(clipboard), (ClipboardFileList{{}, "copy"}));
  OrderedJson json = *read_clipboard_file_list(clipboard);
  // Compares the exact text, so the order of the fields counts too.
  EXPECT_EQ(json.dump(), R"({"paths":[],"operation":"copy"})");
  ASSERT_TRUE(clear_clipboard_file_list(clipboard));
  EXPECT_TRUE(backend.content().empty());
  // An empty clipboard reads as empty text and not as an error.
  EXPECT_EQ(*read_clipboard_unicode_text(clipboard), "");
}

TEST_F(FileListTest, NoPathsLeavesTheClipboardUntouched) {
  backend.replace_externally({{cf::kUnicodeText, {'h', 0}}});
  // An unchanged sequence number shows that nothing was written, and a close count of 0 that the
  // clipboard was not even opened.
  uint32_t sequence = backend.sequence();
  ASSERT_TRUE(write_clipboard_file_list(clipboard, Paths{}, "move"));
  EXPECT_EQ(backend.sequence(), sequence);
  EXPECT_EQ(backend.close_count(), 0u);
}

TEST_F(FileListTest, AFailingFormatKeepsWhatWasPlacedBeforeIt) {
  // FileName is the third format to be placed, so its failure leaves two behind and the drop
  // effect is never reached.
  backend.fail_next_set(format("FileName"), 5);
  auto written = write_clipboard_file_list(clipboard, Paths{"/a"}, "copy");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message,
            "SetClipboardData format " + std::to_string(format("FileName")) + " failed: Access is denied. (0x80070005)");
  EXPECT_EQ(backend.content().size(), 2u);  // CF_HDROP and FileNameW
}

TEST_F(FileListTest, FailedReadsOfTheListAndTheEffect) {
  uint32_t effect = format("Preferred DropEffect");
  backend.replace_externally({{cf::kHdrop, build_dropfiles(Paths{"/a"})}, {effect, {2, 0, 0, 0}}});
  // This failure ends the read before the drop effect is looked at.
  backend.fail_next_get(cf::kHdrop, 5);
  EXPECT_EQ(read_clipboard_file_list(clipboard).error().message,
            "GetClipboardData CF_HDROP failed: Access is denied. (0x80070005)");
  // Here the names were already read, yet the whole read fails and they are not returned.
  backend.fail_next_get(effect, 5);
  EXPECT_EQ(read_clipboard_file_list(clipboard).error().message,
            "GetClipboardData drop effect failed: Access is denied. (0x80070005)");
  // No handle and no error: no names, and the intent stays "copy".
  backend.fail_next_get(cf::kHdrop, 0);
  // The read goes on to the effect block, whose 2 gives "move" even though there are no names.
  EXPECT_EQ(*read_clipboard_file_list(clipboard), (ClipboardFileList{{}, "move"}));
  // The reverse case: the names are read, and the missing effect leaves the default intent.
  backend.fail_next_get(effect, 0);
  EXPECT_EQ(*read_clipboard_file_list(clipboard), (ClipboardFileList{{"/a"}, "copy"}));
}

TEST(NormalizeClipboardPath, WindowsAndPosixPolicies) {
  struct Case {
    std::string in;
    PathPolicy policy;
    std::string out;
  };
  // The lower-case "unc" case shows that the prefix match is case-sensitive: only the four
  // characters of "\\?\" go. The last case shows that invalid UTF-8 is replaced under Posix as
  // well, because that step comes before the policy is looked at.
  for (const Case& c : {Case{R"(\\?\UNC\server\share\x)", PathPolicy::Windows, R"(\\server\share\x)"},
                        Case{R"(\\?\C:\x)", PathPolicy::Windows, R"(C:\x)"},
                        Case{R"(\\?\unc\server\x)", PathPolicy::Windows, R"(unc\server\x)"},
                        Case{"C:/a/b", PathPolicy::Windows, R"(C:\a\b)"},
                        Case{R"(/tmp/a\b)", PathPolicy::Posix, R"(/tmp/a\b)"},
                        Case{"/tmp/\xFF", PathPolicy::Posix, "/tmp/\uFFFD"}}) {
    EXPECT_EQ(normalize_clipboard_path(c.in, c.policy), c.out) << c.in;
  }
}

}  // namespace
}  // namespace nolvo::system_clipboard
