/*
 * Runs whole drags against a scripted platform layer that plays the drop target and asks the
 * source how to go on. The layer keeps what it was given (allowed effects, picture, file list),
 * and a recorder collects the outcomes, so tests can compare both sides. Files are real ones in a
 * temporary folder, resolved through the real shell namespace. Picture loading is also tested
 * directly, without a drag.
 */
#include "src/drag_out/internal/native_drag.hpp"

#include <gtest/gtest.h>

#include "imaging/png.hpp"
#include "imaging/testdata/tiny_jpeg.hpp"
#include "platform/fs.hpp"
#include "src/system_clipboard/file_list_formats.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::drag_out {
namespace {

// A drag that ends as scripted: the button released (a drop, if the source lets it) or Escape.
class ScriptedDrag final : public platform::DragDrop {
 public:
  bool escape = false;
  platform::ScreenPoint cursor{812, 410};

  // Stays 0 until a drag runs, which lets a test show that none was started.
  uint32_t allowed = 0;
  std::optional<platform::DragImage> image;
  std::vector<std::string> files;

  // Plays a drag in two steps: with the left button held the source must answer 0 to go on, then
  // the button is released, with Escape if scripted. The second answer is the result, so whether a
  // drop happens is up to the source under test.
  uint32_t do_drag_drop(std::shared_ptr<platform::DataObject> data, platform::DropSource& source, uint32_t effects,
                        const std::optional<platform::DragImage>& picture, uint32_t& effect) override {
    allowed = effects;
    image = picture;
    platform::FormatEtc file_list{platform::kCfHdrop, platform::kAspectContent, platform::kTymedHglobal};
    // Asks for exactly the format that a wrapped object renders itself, so it works for plain and
    // wrapped objects alike.
    if (auto medium = data->get_data(&file_list)) files = system_clipboard::read_dropfiles(medium->bytes);
    EXPECT_EQ(source.query_continue_drag(false, platform::kMkLeftButton), 0u);
    uint32_t result = source.query_continue_drag(escape, 0);
    effect = result == platform::drag_hresult::kDrop ? effects : 0;
    return result;
  }
  platform::ComResult<platform::ScreenPoint> cursor_pos() override { return cursor; }
};

struct Recorder {
  std::vector<DragOutcome> outcomes;
  std::function<void(const DragOutcome&)> callback() {
    // Captures `this`, so the recorder must outlive the callback it hands out.
    return [this](const DragOutcome& outcome) { outcomes.push_back(outcome); };
  }
};

TEST(StartNativeDrag, TwoFilesAsMoveDropAtTheCursor) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "a");
  testing::write_file(dir / "b.txt", "b");
  ScriptedDrag drag;
  Recorder recorder;
  // The "./" in the second path shows the canonical form at work: the file list below holds the
  // path without it.
  DraggedItem item = std::vector<std::string>{dir / "a.txt", dir / "./b.txt"};
  ASSERT_TRUE(start_native_drag(&drag, platform::real_shell_namespace(), item, std::nullopt, recorder.callback(),
                                DragMode::kMove));
  EXPECT_EQ(drag.allowed, platform::kDropEffectMove);
  EXPECT_EQ(drag.files, (std::vector<std::string>{dir / "a.txt", dir / "b.txt"}));
  ASSERT_EQ(recorder.outcomes.size(), 1u);
  EXPECT_TRUE(recorder.outcomes[0].dropped);
  EXPECT_EQ(recorder.outcomes[0].cursor, (platform::ScreenPoint{812, 410}));
  // The native side deletes nothing after a move.
  EXPECT_TRUE(platform::fs().metadata(dir / "a.txt", platform::Follow::kNo));

  // Even with Escape the call succeeds, because a cancelled drag is an outcome and not an error.
  drag.escape = true;
  ASSERT_TRUE(start_native_drag(&drag, platform::real_shell_namespace(), item, std::nullopt, recorder.callback(),
                                DragMode::kCopy));
  EXPECT_EQ(drag.allowed, platform::kDropEffectCopy);
  EXPECT_FALSE(recorder.outcomes.back().dropped);
}

TEST(StartNativeDrag, DataItemDragsTheCurrentFolderAndCancels) {
  ScriptedDrag drag;
  Recorder recorder;
  // Asks for a move, yet the allowed effect below is copy. The layer releases the button without
  // Escape, so the cancel comes from the source alone.
  ASSERT_TRUE(start_native_drag(&drag, platform::real_shell_namespace(), DataItem{}, std::nullopt,
                                recorder.callback(), DragMode::kMove));
  EXPECT_EQ(drag.allowed, platform::kDropEffectCopy);
  EXPECT_EQ(drag.files, std::vector<std::string>{*platform::fs().canonical_path(".")});
  ASSERT_EQ(recorder.outcomes.size(), 1u);
  EXPECT_FALSE(recorder.outcomes[0].dropped);
}

TEST(StartNativeDrag, FailuresStartNoDrag) {
  testing::TempDir dir;
  Recorder recorder;
  // Resolving this path fails and falls back to the path as given, which is why the error below
  // can name it unchanged.
  DraggedItem item = std::vector<std::string>{dir / "gone.txt"};
  EXPECT_EQ(start_native_drag(nullptr, platform::real_shell_namespace(), item, std::nullopt, recorder.callback(),
                              DragMode::kCopy)
                .error()
                .text,
            "unsupported window handle");
  ScriptedDrag drag;
  EXPECT_EQ(start_native_drag(&drag, platform::real_shell_namespace(), item, std::nullopt, recorder.callback(),
                              DragMode::kCopy)
                .error()
                .text,
            "invalid shell path: " + (dir / "gone.txt"));
  // Both checks together show that the layer was not reached and the callback not called.
  EXPECT_EQ(drag.allowed, 0u);
  EXPECT_TRUE(recorder.outcomes.empty());
}

TEST(DragImage, PngAndJpegDecodeToPremultipliedBgraOthersToNothing) {
  std::vector<uint8_t> rgba{200, 100, 50, 128, 10, 20, 30, 255};
  std::string png = *imaging::encode_png_rgba(2, 1, rgba);
  std::optional<platform::DragImage> image = load_drag_image(ImageBytes{png});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  // The first pixel has alpha 128: 200 becomes 100, 100 becomes 50 and 50 becomes 25, stored blue
  // first. The second is opaque, so its channels only change order.
  EXPECT_EQ(image->bgra, (std::vector<uint8_t>{25, 50, 100, 128, 30, 20, 10, 255}));

  testing::TempDir dir;
  testing::write_file(dir / "pic.jpg", imaging::testdata::tiny_jpeg());
  std::optional<platform::DragImage> jpeg = load_drag_image(ImagePath{dir / "pic.jpg"});
  ASSERT_TRUE(jpeg);
  // Width and height differ, so swapping them would be noticed.
  EXPECT_EQ(jpeg->width, 2u);
  EXPECT_EQ(jpeg->height, 3u);

  EXPECT_FALSE(load_drag_image(ImageBytes{"not an image"}));
  // 30 bytes keep the signature but cut the PNG header chunk, which ends at byte 33 (8 + 25), so
  // the format is recognised and the decoding fails.
  EXPECT_FALSE(load_drag_image(ImageBytes{png.substr(0, 30)}));
  EXPECT_FALSE(load_drag_image(ImagePath{dir / "missing.png"}));

  // An undecodable picture only removes the picture.
  testing::write_file(dir / "a.txt", "a");
  ScriptedDrag drag;
  // Set beforehand so that the empty picture checked below must have come from the drag and is not
  // just the initial state.
  drag.image = platform::DragImage{};
  Recorder recorder;
  ASSERT_TRUE(start_native_drag(&drag, platform::real_shell_namespace(), std::vector<std::string>{dir / "a.txt"},
                                DragImageSource{ImageBytes{"garbage"}}, recorder.callback(), DragMode::kCopy));
  EXPECT_FALSE(drag.image);
  ASSERT_TRUE(start_native_drag(&drag, platform::real_shell_namespace(), std::vector<std::string>{dir / "a.txt"},
                                DragImageSource{ImageBytes{png}}, recorder.callback(), DragMode::kCopy));
  ASSERT_TRUE(drag.image);
  EXPECT_EQ(drag.image->width, 2u);
}

}  // namespace
}  // namespace nolvo::drag_out
