// Clipboard pictures both ways, pasting the saved one into folders and the paste shortcut, over
// the in-process clipboard and real files in temporary folders.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.hpp"
#include "imaging/png.hpp"
#include "imaging/testing/image_fixtures.hpp"
#include "platform/faulty_fs.hpp"
#include "src/system_clipboard/image_export.hpp"
#include "src/system_clipboard/image_library.hpp"
#include "src/system_clipboard/image_paste.hpp"
#include "src/system_clipboard/image_write.hpp"
#include "src/system_clipboard/paste_shortcut.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::system_clipboard {
namespace {

namespace cf = platform::clipboard_format;
using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string_view text_of(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Stores `v` lowest byte first over four existing bytes; `b` must already reach at + 3.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A BITMAPINFOHEADER (or a larger header of `header` bytes) announcing `width` x `height`.
Bytes info_header(int32_t width, int32_t height, uint32_t header = 40) {
  Bytes b(header, 0);
  put32(b, 0, header);
  put32(b, 4, static_cast<uint32_t>(width));
  put32(b, 8, static_cast<uint32_t>(height));
  // One plane and 32 bits per pixel. The other fields stay zero, which includes the compression
  // field and so means plain uncompressed pixels.
  b[12] = 1, b[14] = 32;
  return b;
}

// A 32-bit bottom-up DIB of one pixel (blue, green, red, alpha).
Bytes one_pixel_dib(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  // One 32-bit pixel fills a 4-byte row exactly, so no row padding is needed.
  Bytes dib = info_header(1, 1);
  dib.insert(dib.end(), {b, g, r, a});
  return dib;
}

// The encoder's result is used unchecked, so pass only pictures that are sure to encode.
Bytes png_of(const imaging::RgbaImage& image) { return bytes_of(*imaging::encode_png_rgba(image)); }

// Gives each test its own in-process clipboard, mutex and temporary folder. `clipboard` holds the
// addresses of the two members declared before it, so they must stay ahead of it in the class.
class ClipboardImage : public ::testing::Test {
 protected:
  platform::InProcessClipboard backend;
  ClipboardMutex mutex;
  // The sleeper returns at once, so retries in these tests take no real time.
  Clipboard clipboard{&backend, &mutex, [](std::chrono::milliseconds) {}};
  testing::TempDir dir;

  std::string saved_path() const { return dir / "clipboard-image.png"; }
  uint32_t registered(std::string_view name) { return backend.register_format(name); }
  // Returns the first item of the format, or nothing when it is absent, so a test can assert its
  // presence before looking at the bytes.
  std::optional<Bytes> block(uint32_t format) {
    for (auto& item : backend.content()) {
      if (item.format == format) return std::move(item.block);
    }
    return std::nullopt;
  }
  // The pixel rows of the CF_DIB placed.
  Bytes dib_pixels() {
    // Skips the 40-byte header. Without a CF_DIB the stand-by block is just a header, which gives
    // an empty pixel list and a plain mismatch instead of a bad iterator.
    Bytes dib = block(cf::kDib).value_or(Bytes(40));
    return Bytes(dib.begin() + 40, dib.end());
  }
};

TEST(ClipboardImageProbe, MeasuresDibHeaders) {
  using Sides = std::optional<std::pair<uint64_t, uint64_t>>;
  // A core header with width 0 at offset 4, height 7 at offset 6, one plane and 24 bits per pixel.
  // The zero width is deliberate: this header form reports it, unlike the larger ones.
  Bytes core{12, 0, 0, 0, 0, 0, 7, 0, 1, 0, 24, 0};
  struct Case {
    const char* what;
    Bytes block;
    Sides sides;
  };
  // The block cut at 7 bytes lacks the high byte of its height, and a header size of 20 is neither
  // 12 nor at least 40, so both must give nothing.
  const Case cases[] = {
      {"top-down info header", info_header(640, -480), Sides{{640, 480}}},
      {"V5 header, negative width", info_header(-3, 5, 124), Sides{{3, 5}}},
      {"core header of width 0", core, Sides{{0, 7}}},
      {"info header of width 0", info_header(0, 5), std::nullopt},
      {"info header of height 0", info_header(4, 0), std::nullopt},
      {"3 bytes", {40, 0, 0}, std::nullopt},
      {"core header cut at 7 bytes", Bytes(core.begin(), core.begin() + 7), std::nullopt},
      {"header size 20", [] { Bytes b = info_header(4, 4); put32(b, 0, 20); return b; }(), std::nullopt},
  };
  // The case name is printed on a mismatch, since the loop shares one line number among the cases.
  for (const Case& c : cases) EXPECT_EQ(measure_dib_header(c.block), c.sides) << c.what;
}

// A DIB of `header` bytes (12 for a core header), `bits` per pixel, `compression`, then `tail`
// (masks, palette and rows as the block holds them).
Bytes dib_of(uint32_t header, int32_t width, int32_t height, uint16_t bits, uint32_t compression, const Bytes& tail,
             uint32_t colours_used = 0, const std::vector<uint32_t>& v4_masks = {}) {
  Bytes b(header, 0);
  put32(b, 0, header);
  // The core layout has 16-bit fields at 4, 6, 8 and 10. Only their low bytes are set here, so
  // sides must be between 0 and 255.
  if (header == 12) {
    b[4] = static_cast<uint8_t>(width), b[6] = static_cast<uint8_t>(height), b[8] = 1, b[10] = static_cast<uint8_t>(bits);
  } else {
    put32(b, 4, static_cast<uint32_t>(width));
    put32(b, 8, static_cast<uint32_t>(height));
    b[12] = 1, b[14] = static_cast<uint8_t>(bits);
    put32(b, 16, compression);
    // The number of palette entries in the block; 0 stands for the full palette of the bit depth,
    // such as 2 entries at 1 bit per pixel.
    put32(b, 32, colours_used);
    // Masks start at offset 40, inside the header itself, so they need a header of at least 56
    // bytes for four of them; the caller below uses 108.
    for (size_t i = 0; i < v4_masks.size(); ++i) put32(b, 40 + 4 * i, v4_masks[i]);
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(ClipboardImageDib, TheSharedDecoderReadsEveryClipboardRendering) {
  struct Case {
    const char* what;
    Bytes dib;
    Bytes rgba;  // 2 x 1 unless said otherwise
  };
  // Rows are padded to 4 bytes and colours are stored blue, green, red. In the first case 1 2 3
  // becomes 3 2 1 255 and the last two zeros are padding. At 1 bit, 0x40 is binary 01000000, so
  // the pixels use palette entries 0 and 1. At 4 bits, 0x10 uses entry 1 and then entry 0. The two
  // 32-bit info cases differ in one byte: a single nonzero alpha makes the zero alpha beside it
  // count as transparent.
  const Case cases[] = {
      {"core header, 24 bpp", dib_of(12, 2, 1, 24, 0, {1, 2, 3, 4, 5, 6, 0, 0}), {3, 2, 1, 255, 6, 5, 4, 255}},
      {"info, 1 bpp palette", dib_of(40, 2, 1, 1, 0, {0, 0, 0, 0, 255, 255, 255, 0, 0x40, 0, 0, 0}),
       {0, 0, 0, 255, 255, 255, 255, 255}},
      {"info, 4 bpp palette", dib_of(40, 2, 1, 4, 0, {0, 0, 255, 0, 255, 0, 0, 0, 0x10, 0, 0, 0}, 2),
       {0, 0, 255, 255, 255, 0, 0, 255}},
      {"info, 8 bpp palette, top-down rows", dib_of(40, 1, -2, 8, 0, {9, 8, 7, 0, 1, 2, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 2),
       {3, 2, 1, 255, 7, 8, 9, 255}},
      {"info, 16 bpp 5-5-5", dib_of(40, 2, 1, 16, 0, {0x00, 0x7C, 0x1F, 0x00}), {255, 0, 0, 255, 0, 0, 255, 255}},
      {"info, 32 bpp, alpha all zero: opaque", dib_of(40, 2, 1, 32, 0, {1, 2, 3, 0, 4, 5, 6, 0}),
       {3, 2, 1, 255, 6, 5, 4, 255}},
      {"info, 32 bpp, alpha kept", dib_of(40, 2, 1, 32, 0, {1, 2, 3, 0, 4, 5, 6, 128}), {3, 2, 1, 0, 6, 5, 4, 128}},
      {"info, bit fields after the header, 16 bpp 5-6-5",
       dib_of(40, 2, 1, 16, 3, {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0, 0x00, 0xF8, 0xE0, 0x07}),
       {255, 0, 0, 255, 0, 255, 0, 255}},
      {"V4 header, bit fields with alpha", dib_of(108, 2, 1, 32, 3, {0xFF, 0, 0, 0x80, 0, 0, 0xFF, 0xFF}, 0,
                                                  {0xFF, 0xFF00, 0xFF0000, 0xFF000000}),
       {255, 0, 0, 128, 0, 0, 255, 255}},
      {"V5 header, BI_RGB 32 bpp", dib_of(124, 2, 1, 32, 0, {1, 2, 3, 4, 5, 6, 7, 8}), {3, 2, 1, 4, 7, 6, 5, 8}},
  };
  for (const Case& c : cases) {
    auto image = decode_clipboard_dib(c.dib);
    // Stops the test on a decoding error, because the next line dereferences the picture.
    ASSERT_TRUE(image) << c.what << ": " << image.error().message;
    EXPECT_EQ(image->rgba, c.rgba) << c.what;
  }
  // Limits are judged from the header: 2^20 x 2^20 pixels are refused before allocating.
  EXPECT_FALSE(decode_clipboard_dib(dib_of(40, 1 << 20, 1 << 20, 32, 0, {})));
  // Three bytes cannot even hold the header's size field.
  EXPECT_FALSE(decode_clipboard_dib(Bytes{40, 0, 0}));
}

TEST_F(ClipboardImage, ProbeTakesCfDibWhenCfDibV5IsUnusable) {
  Bytes dib = info_header(640, -480);
  // Adds one pixel row where 480 are announced. That is enough because the probe reads the header
  // and the block size, not the rows.
  dib.resize(dib.size() + 640 * 4, 0);
  // CF_DIBV5 of 3 bytes (zero-padded by the clipboard: a 40-byte header of width 0) beside CF_DIB.
  backend.replace_externally({{cf::kDibV5, {40, 0, 0}}, {cf::kDib, dib}});
  // Taken after the content is placed, so it is the number the probe must report. The block is 40
  // + 2560 = 2600 bytes, which rounds up to the next multiple of 16, 2608.
  uint32_t sequence = backend.sequence();
  auto info = read_clipboard_image_info(clipboard);
  ASSERT_TRUE(info && *info);
  // sizeBytes is the whole block, rounded up as the clipboard rounds it.
  EXPECT_EQ(**info, (ClipboardImageInfo{640, 480, 2608, sequence}));
  EXPECT_EQ(dump_compact(OrderedJson(**info)),
            R"({"width":640,"height":480,"sizeBytes":2608,"clipboardSequence":)" + std::to_string(sequence) + "}");
  backend.replace_externally({{cf::kUnicodeText, {'a', 0}}});
  EXPECT_NE(backend.sequence(), sequence);  // a later change moves the token on
  // With text alone neither bitmap format is available, which is an empty answer and not an error.
  EXPECT_EQ(*read_clipboard_image_info(clipboard), std::nullopt);

  // A failing CF_DIBV5 is dropped; a failing CF_DIB is the answer.
  backend.replace_externally({{cf::kDib, dib}});
  backend.fail_next_get(cf::kDibV5, 5);
  EXPECT_EQ((*read_clipboard_image_info(clipboard))->width, 640u);
  // The CF_DIBV5 here is readable but has width 0, so it gives nothing and the probe goes on to
  // CF_DIB, whose injected failure then has no fallback.
  backend.replace_externally({{cf::kDibV5, {40, 0, 0}}, {cf::kDib, dib}});
  backend.fail_next_get(cf::kDib, 5);
  // The 8 in the text is the number of CF_DIB, which shows that the reported error belongs to the
  // second format.
  EXPECT_EQ(read_clipboard_image_info(clipboard).error().message,
            "GetClipboardData image format 8 failed: Access is denied. (0x80070005)");
}

TEST_F(ClipboardImage, SavesPngDataByteForByteUpToTheLimit) {
  // 104,857,600 bytes: a multiple of 16, so the block is exactly the data.
  Bytes big(kMaxClipboardPngBytes, 0x5A);
  // Past the 8-byte signature the data is filler and no picture. It is still saved, because this
  // route checks the size and the signature but does not decode.
  std::copy_n("\x89PNG\r\n\x1a\n", 8, big.begin());
  backend.replace_externally({{registered("PNG"), big}});
  auto saved = save_clipboard_image_to_temp_png(clipboard, dir.path());
  ASSERT_TRUE(saved && *saved) << (saved ? "null" : saved.error().message);
  EXPECT_EQ(**saved, (SavedClipboardImage{saved_path(), kMaxClipboardPngBytes}));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 100 MiB.
  EXPECT_TRUE(testing::read_file(saved_path()) == text_of(big));

  // One byte more: "PNG" is passed over, "image/png" is empty, and the library decodes the
  // "PNG" data, which the program encodes anew.
  imaging::RgbaImage picture = imaging::testing::gradient(3, 2);
  Bytes padded = png_of(picture);
  // A real picture followed by zeros up to one byte over the limit. The copying route refuses it
  // for its size, while the decoder still reads the picture at its start.
  padded.resize(kMaxClipboardPngBytes + 1, 0);
  backend.replace_externally({{registered("PNG"), padded}});
  saved = save_clipboard_image_to_temp_png(clipboard, dir.path());
  ASSERT_TRUE(saved && *saved);
  // A byte-for-byte copy would be over 100 million bytes, so a small file proves that the picture
  // was encoded again.
  EXPECT_LT((*saved)->size_bytes, 1000u);
  EXPECT_EQ(*imaging::decode_png_rgba(testing::read_file(saved_path())), picture);

  // Short data is padded to the block's size, and the padding is saved too.
  Bytes small = png_of(picture);
  // Placed under the second name alone, which also covers the fallback from "PNG" to "image/png".
  backend.replace_externally({{registered("image/png"), small}});
  saved = save_clipboard_image_to_temp_png(clipboard, dir.path());
  ASSERT_TRUE(saved && *saved);
  // Rounds up to a multiple of 16, as the clipboard does: 70 bytes would give 80, and 80 would
  // stay 80.
  size_t block_size = (small.size() + 15) / 16 * 16;
  EXPECT_EQ((*saved)->size_bytes, block_size);
  Bytes expected = small;
  expected.resize(block_size, 0);
  EXPECT_EQ(testing::read_file(saved_path()), text_of(expected));
}

TEST_F(ClipboardImage, EmptyClipboardSavesNothingAndClearsOldPngs) {
  testing::write_file(dir / "clipboard-image.png", "old");
  testing::write_file(dir / "other.png", "old");
  // These two survive the sweep: one has its extension in capitals, the other has its only dot as
  // the first character.
  testing::write_file(dir / "x.PNG", "kept");
  testing::write_file(dir / ".png", "kept");
  auto saved = save_clipboard_image_to_temp_png(clipboard, dir.path());
  ASSERT_TRUE(saved);
  // The old files are gone even though there was nothing to save, because the sweep comes before
  // the search for a picture.
  EXPECT_EQ(*saved, std::nullopt);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{".png", "x.PNG"}));
}

TEST_F(ClipboardImage, LibraryPictureIsEncodedAndAnsweredAsPngBytes) {
  // A red pixel in blue, green, red, alpha order. Only CF_DIB is placed although the library
  // reader asks for CF_DIBV5, so the test also depends on the clipboard offering one format from
  // the other.
  backend.replace_externally({{cf::kDib, one_pixel_dib(0, 0, 255, 255)}});
  auto saved = save_clipboard_image_to_temp_png(clipboard, dir.path());
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(imaging::decode_png_rgba(testing::read_file(saved_path()))->rgba, (Bytes{255, 0, 0, 255}));

  // Runs the save again in the same folder, so the first file is swept and written anew; the
  // comparison below must therefore read the file after this call.
  auto text = read_clipboard_image_png_bytes(clipboard, dir.path());
  ASSERT_TRUE(text && *text);
  auto json = parse_ordered_json(**text);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["width"], 1);
  EXPECT_EQ((*json)["height"], 1);
  std::string file = testing::read_file(saved_path());
  // In this answer the size is that of the PNG file, not the size of the clipboard block that the
  // probe reports by itself.
  EXPECT_EQ((*json)["sizeBytes"], file.size());
  Bytes png_bytes = (*json)["pngBytes"].get<Bytes>();
  EXPECT_EQ(png_bytes, bytes_of(file));
  // The PNG signature in decimal. The leading 137 would come out wrong if bytes were treated as
  // signed.
  EXPECT_EQ(Bytes(png_bytes.begin(), png_bytes.begin() + 8), (Bytes{137, 80, 78, 71, 13, 10, 26, 10}));
  // The keys must keep the order they were written in, which is why the text is parsed into an
  // ordered tree.
  EXPECT_EQ(json->begin().key(), "width");

  // Another program holding the clipboard through all six attempts: no picture.
  backend.hold_for(std::chrono::seconds(5));
  // Counts pauses and not openings: six attempts have five gaps, and there is no pause after the
  // last failure. The sleeper does not wait, so the 5-second hold outlasts them.
  int attempts = 0;
  EXPECT_FALSE(read_clipboard_library_image(backend, [&](std::chrono::milliseconds pause) {
    EXPECT_EQ(pause, std::chrono::milliseconds(5));
    ++attempts;
  }));
  EXPECT_EQ(attempts, 5);
}

TEST_F(ClipboardImage, PngOnlyClipboardSavesButHasNoProbe) {
  backend.replace_externally({{registered("PNG"), png_of(imaging::testing::gradient(2, 2))}});
  // The probe looks at the two bitmap formats alone, so the combined call stops before saving. The
  // direct save below finds the same PNG data and succeeds.
  EXPECT_EQ(*read_clipboard_image_png_bytes(clipboard, dir.path()), std::nullopt);
  auto saved = save_clipboard_image_to_temp_png(clipboard, dir.path());
  ASSERT_TRUE(saved && *saved);
}

TEST_F(ClipboardImage, FailedWriteLeavesNoSavedFile) {
  backend.replace_externally({{cf::kDib, one_pixel_dib(1, 2, 3, 255)}});
  platform::FaultyFileSystem faulty(platform::real_fs());
  // With no PNG data on the clipboard the save goes through the encoder, and its first rename is
  // the one that fails, after the temporary file has been fully written and closed.
  faulty.fail_call(platform::FsCall::kRename, 1, platform::win32::kDiskFull);
  // Replaces the file system that platform::fs() hands out until the end of the test. It is
  // declared after `faulty` so that it is undone before that object is destroyed.
  platform::ScopedFileSystem scoped(faulty);
  auto saved = save_clipboard_image_to_temp_png(clipboard, dir.path());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "There is not enough space on the disk. (os error 112)");
  // An empty folder shows two things at once: the target did not appear and the temporary file was
  // removed.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ClipboardTempDir, PrivateFolderUnderTheRuntimeDirectory) {
  testing::TempDir run;
  {
    // The blocks end the life of each override, so the second one does not stack on the first.
    testing::ScopedEnv env("XDG_RUNTIME_DIR", run.path());
    EXPECT_EQ(clipboard_temp_dir(), run / "nolvo-file-manager/clipboard");
  }
  {
    // The variable is set but empty, so it does not start with '/' and the per-user path under
    // /tmp is used.
    testing::ScopedEnv env("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(clipboard_temp_dir(), "/tmp/nolvo-file-manager-" + std::to_string(::geteuid()) + "/clipboard");
  }
  std::string dir = run / "nolvo-file-manager/clipboard";
  // Neither level exists yet, so this covers creating the parent as well as the folder.
  ASSERT_TRUE(prepare_clipboard_temp_dir(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the permissions, which must give access to the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(prepare_clipboard_temp_dir(dir));  // again: fine

  // A planted link or a folder open to others is refused.
  const std::string refused = "Failed to create clipboard temp directory: Access is denied. (os error 5)";
  // Gives the link an existing folder to point to, so the refusal is not merely about a broken
  // link.
  testing::TempDir elsewhere;
  std::filesystem::create_directory(run / "linked");
  std::filesystem::create_directory_symlink(elsewhere.path(), run / "linked/clipboard");
  EXPECT_EQ(prepare_clipboard_temp_dir(run / "linked/clipboard").error().message, refused);
  ::mkdir((run / "open").c_str(), 0700);
  ::chmod((run / "open").c_str(), 0777);
  // Here the parent is the open folder and "clipboard" inside it does not exist yet. The mode is
  // set by a separate chmod because the one given to mkdir is reduced by the process's umask.
  EXPECT_EQ(prepare_clipboard_temp_dir(run / "open/clipboard").error().message, refused);
}

TEST(ClipboardImagePaste, RefusalsAndFreeNames) {
  testing::TempDir dir;
  testing::write_file(dir / "saved/other.png", "picture");
  testing::write_file(dir / "file.txt", "x");
  std::filesystem::create_directory(dir / "dst");
  // The source is called other.png, yet the copies below are named clipboard-image.png: the name
  // does not come from the source.
  const std::string source = dir / "saved/other.png";

  // Opening a pipe with no writer would block and /dev/zero has no end, so this test finishes only
  // if the file type is checked before anything is read.
  ASSERT_EQ(::mkfifo((dir / "saved/pipe.png").c_str(), 0644), 0);
  // A folder, a pipe or a device is no saved picture.
  for (const std::string& not_saved : {dir / "saved", dir / "saved/pipe.png", std::string("/dev/zero")}) {
    auto refused = copy_saved_clipboard_image(not_saved, dir / "dst");
    // A refusal is a value with success false, so the Result itself must hold no error.
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(dump_compact(OrderedJson(*refused)),
              dump_compact(OrderedJson(ClipboardPasteResult{false, "Saved clipboard image does not exist: " + not_saved,
                                                            std::nullopt, 1, 0, std::nullopt})));
  }
  EXPECT_EQ(copy_saved_clipboard_image(source, dir / "file.txt")->error,
            "Destination is not a directory: " + (dir / "file.txt"));
  EXPECT_EQ(copy_saved_clipboard_image(source, dir / "missing")->error,
            "Destination path does not exist: " + (dir / "missing"));

  auto first = copy_saved_clipboard_image(source, dir / "dst");
  EXPECT_EQ(*first, (ClipboardPasteResult{true, std::nullopt, 1, 0, 0, dir / "dst/clipboard-image.png"}));
  EXPECT_EQ(testing::read_file(dir / "dst/clipboard-image.png"), "picture");
  EXPECT_EQ(dump_compact(OrderedJson(*first)),
            R"({"success":true,"error":null,"copied_count":1,"failed_count":0,"skipped_count":0,"path":")" +
                (dir / "dst/clipboard-image.png") + "\"}");
  // The trailing slash must not be doubled in the path, and the second copy moves on to "(1)"
  // because the plain name is now taken.
  EXPECT_EQ(copy_saved_clipboard_image(source, dir / "dst/")->path, dir / "dst/clipboard-image (1).png");
  std::filesystem::remove(dir / "dst/clipboard-image (1).png");
  testing::write_file(dir / "dst/clipboard-image (2).png", "taken");
  // With "(1)" removed and "(2)" present the gap is filled: the first free number is used, not the
  // one after the highest.
  EXPECT_EQ(copy_saved_clipboard_image(source, dir / "dst")->path, dir / "dst/clipboard-image (1).png");
  EXPECT_EQ(testing::read_file(dir / "dst/clipboard-image (2).png"), "taken");

  EXPECT_EQ(paste_system_clipboard_image(dir / "dst"),
            (ClipboardPasteResult{false, "Clipboard image must be saved before paste", 0, 1, 0, std::nullopt}));
  // A missing destination leaves the copied count null, whereas the general refusal above reports
  // 0.
  EXPECT_EQ(paste_system_clipboard_image(dir / "missing").copied_count, std::nullopt);
}

TEST(ClipboardImagePaste, NameTakenAfterTheChoiceMovesOn) {
  testing::TempDir dir;
  testing::write_file(dir / "saved.png", "picture");
  std::filesystem::create_directory(dir / "dst");
  // The first exclusive creation finds the name taken, as when another paste got there first.
  platform::FaultyFileSystem faulty(platform::real_fs());
  // Fails the first creation even though the name is free on disk, which imitates another writer
  // winning between the choice and the creation.
  faulty.fail_call(platform::FsCall::kCreateNewFile, 1, platform::win32::kFileExists);
  platform::ScopedFileSystem scoped(faulty);
  testing::write_file(dir / "dst/clipboard-image.png", "");  // chosen again: taken for real now
  // The plain name exists by now, so both rounds choose "(1)": the first meets the injected clash
  // and the second creates it, hence two creations.
  auto pasted = copy_saved_clipboard_image(dir / "saved.png", dir / "dst");
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->path, dir / "dst/clipboard-image (1).png");
  EXPECT_EQ(faulty.calls(platform::FsCall::kCreateNewFile), 2u);
  // Still empty, so the picture was not written into the file that already had the plain name.
  EXPECT_EQ(testing::read_file(dir / "dst/clipboard-image.png"), "");
}

TEST_F(ClipboardImage, PngGoesOnAsPngAndBottomUpDib) {
  // 2 x 1: a 48-byte block whose pixels are the colours in blue, green, red, alpha order.
  imaging::RgbaImage two{2, 1, {10, 20, 30, 40, 50, 60, 70, 80}};
  Bytes png = png_of(two);
  // This call also places the picture on the clipboard when the payload is good, as the blocks
  // read below show.
  ASSERT_TRUE(validate_clipboard_png_payload(clipboard, png));
  std::optional<Bytes> dib = block(cf::kDib);
  ASSERT_TRUE(dib);
  // A 40-byte header and two 4-byte pixels make 48, already a multiple of 16, so there is no
  // padding to allow for.
  ASSERT_EQ(dib->size(), 48u);
  Bytes header = info_header(2, 1);
  // Offset 20 is the header's image size: 2 pixels of 4 bytes in one row.
  put32(header, 20, 8);
  EXPECT_EQ(Bytes(dib->begin(), dib->begin() + 40), header);
  EXPECT_EQ(Bytes(dib->begin() + 40, dib->end()), (Bytes{30, 20, 10, 40, 70, 60, 50, 80}));
  for (std::string_view name : {"PNG", "image/png"}) {
    std::optional<Bytes> placed = block(registered(name));
    ASSERT_TRUE(placed);
    // The placed block may be longer than the PNG because of rounding, so the start is compared
    // here and the rest must be zeros.
    EXPECT_TRUE(std::equal(png.begin(), png.end(), placed->begin()));
    EXPECT_TRUE(std::all_of(placed->begin() + static_cast<ptrdiff_t>(png.size()), placed->end(),
                            [](uint8_t b) { return b == 0; }));
  }
  // The CF_DIB and the two PNG names, with nothing else placed.
  EXPECT_EQ(backend.content().size(), 3u);

  // 1 x 2: the first row of the DIB is the bottom pixel.
  ASSERT_TRUE(validate_clipboard_png_payload(clipboard, png_of({1, 2, {1, 2, 3, 4, 5, 6, 7, 8}})));
  // The second pixel comes first because rows run from the bottom up, and each has red and blue
  // exchanged: 5 6 7 8 becomes 7 6 5 8.
  EXPECT_EQ(dib_pixels(), (Bytes{7, 6, 5, 8, 3, 2, 1, 4}));
}

TEST_F(ClipboardImage, GreyAndPalettePngsBecomeOpaque32BitPixels) {
  // Grey 8-bit, 2 x 1: 0x10, 0xF0.
  Bytes grey = bytes_of(imaging::testing::png_from_rows(2, 1, 8, 0, std::string("\0\x10\xF0", 3)));
  ASSERT_TRUE(validate_clipboard_png_payload(clipboard, grey));
  EXPECT_EQ(dib_pixels(),
            (Bytes{0x10, 0x10, 0x10, 255, 0xF0, 0xF0, 0xF0, 255}));
  // Palette 8-bit, 2 x 1: red, blue.
  Bytes palette = bytes_of(imaging::testing::png_from_rows(2, 1, 8, 3, std::string("\0\x00\x01", 3),
                                                           {{"PLTE", std::string("\xFF\0\0\0\0\xFF", 6)}}));
  ASSERT_TRUE(validate_clipboard_png_payload(clipboard, palette));
  // Red comes first as 0 0 255 and blue as 255 0 0; neither PNG has transparency, so alpha is 255.
  EXPECT_EQ(dib_pixels(), (Bytes{0, 0, 255, 255, 255, 0, 0, 255}));
}

TEST_F(ClipboardImage, RefusedPayloadsLeaveTheClipboardAlone) {
  backend.replace_externally({{cf::kUnicodeText, {'h', 0, 'i', 0}}});
  // Content and sequence number are both kept, since a refused payload must neither replace the
  // data nor count as a change.
  const auto before = backend.content();
  const uint32_t sequence = backend.sequence();
  // The signature is valid, so this payload passes the first checks and fails in the decoder,
  // which gives the error a different text from the ones below.
  Bytes damaged = bytes_of(std::string("\x89PNG\r\n\x1a\n", 8) + "not a picture at all");
  auto decoded = validate_clipboard_png_payload(clipboard, damaged);
  ASSERT_FALSE(decoded);
  EXPECT_TRUE(decoded.error().message.starts_with("Failed to decode PNG clipboard image: ")) << decoded.error().message;
  EXPECT_EQ(validate_clipboard_png_payload(clipboard, {}).error().message, "Clipboard image payload is empty");
  // One byte short of the signature, although each byte present is right.
  Bytes seven(damaged.begin(), damaged.begin() + 7);
  EXPECT_EQ(validate_clipboard_png_payload(clipboard, seven).error().message,
            "Clipboard image payload is not a valid PNG");
  // Zeros have no signature either, so getting the size message shows that the size is checked
  // first.
  Bytes over(kMaxClipboardPngBytes + 1, 0);
  EXPECT_EQ(validate_clipboard_png_payload(clipboard, over).error().message,
            "Clipboard image exceeds maximum size of 104857600 bytes");
  EXPECT_EQ(backend.sequence(), sequence);
  EXPECT_EQ(backend.content().size(), before.size());
  EXPECT_EQ(backend.content()[0].block, before[0].block);

  // By path: a JPEG, a missing file, a file above the limit (refused from its size).
  testing::write_file(dir / "photo.png", imaging::testing::make_jpeg(imaging::testing::gradient(4, 4)));
  EXPECT_EQ(set_clipboard_image_from_path(clipboard, dir / "photo.png").error().message,
            "Clipboard image payload is not a valid PNG");
  EXPECT_EQ(set_clipboard_image_from_path(clipboard, dir / "missing.png").error().message,
            "Failed to read clipboard image file at " + (dir / "missing.png") +
                ": The system cannot find the file specified. (os error 2)");
  // Stretches the same JPEG past the limit. The message changes from an invalid PNG to the size,
  // so the size is judged before the content.
  std::filesystem::resize_file(dir / "photo.png", kMaxClipboardPngBytes + 1);
  EXPECT_EQ(set_clipboard_image_from_path(clipboard, dir / "photo.png").error().message,
            "Clipboard image exceeds maximum size of 104857600 bytes");
  EXPECT_EQ(backend.sequence(), sequence);

  // The reverse of the JPEG case: a real PNG is accepted in spite of its .bin name.
  testing::write_file(dir / "picture.bin", text_of(png_of(imaging::testing::gradient(2, 2))));
  EXPECT_TRUE(set_clipboard_image_from_path(clipboard, dir / "picture.bin"));
  EXPECT_TRUE(block(cf::kDib));
}

TEST(PasteShortcut, SendsCtrlVOnceAndNeedsAllFourKeys) {
  platform::RecordingInputInjector injector;
  EXPECT_TRUE(send_paste_shortcut_input(injector));
  using K = platform::KeyInput;
  // Ctrl down, V down, V up, Ctrl up; true marks a release. The releases run in reverse order, so
  // Ctrl is held for the whole V stroke.
  EXPECT_EQ(injector.sent(), (std::vector<K>{{0x11, false}, {0x56, false}, {0x56, true}, {0x11, true}}));
  // The injector now takes three of the four events, and a partial send must be reported as a
  // failure.
  injector.accept(3);
  EXPECT_EQ(send_paste_shortcut_input(injector).error().message, "Failed to simulate paste shortcut");
  // Four events from the first call and four from the second; a retry would have made it twelve.
  EXPECT_EQ(injector.sent().size(), 8u);  // sent once, not retried
}

}  // namespace
}  // namespace nolvo::system_clipboard
