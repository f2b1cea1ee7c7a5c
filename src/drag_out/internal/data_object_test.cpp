/*
 * Checks the data objects and drop sources of a drag, from the raw bytes of the file list up to
 * the choice of object. The wrapper is tested over an inner object that logs its calls, which
 * separates what the wrapper answers itself from what it passes on. The choice between a plain and
 * a wrapped object is made over real files in a temporary folder, with substitute network tests
 * instead of the mount table.
 */
#include "src/drag_out/internal/data_object.hpp"

#include <gtest/gtest.h>

#include "src/system_clipboard/file_list_formats.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::drag_out {
namespace {

using platform::FormatEtc;
using platform::kAspectContent;
using platform::kCfHdrop;
using platform::kTymedHglobal;
using platform::kTymedIstream;

// An inner object that records what reaches it and offers one private format.
class RecordingObject final : public platform::DataObject {
 public:
  platform::ComResult<platform::Medium> get_data(const FormatEtc* format) override {
    // The entry holds format and tymed but not the aspect, so requests that differ only in aspect
    // log alike.
    calls.push_back(format ? "get:" + std::to_string(format->format) + "/" + std::to_string(format->tymed) : "get:null");
    return platform::Medium{kTymedHglobal, {1, 2, 3}};
  }
  platform::ComResult<void> query_get_data(const FormatEtc& format) override {
    calls.push_back("query:" + std::to_string(format.format) + "/" + std::to_string(format.tymed));
    // Refuses every format, so a successful query through the wrapper can only be the wrapper's
    // own answer.
    return std::unexpected(platform::ComError{platform::drag_hresult::kBadFormat, ""});
  }
  platform::ComResult<std::vector<FormatEtc>> enum_formats() override {
    calls.push_back("enum");
    return std::vector<FormatEtc>{FormatEtc{49999, kAspectContent, kTymedIstream}};
  }
  std::vector<std::string> calls;
};

TEST(RenderDragHdrop, DropfilesOfTwoNames) {
  std::vector<std::string> names{"a", "bc"};
  platform::Medium medium = render_drag_hdrop(names);
  EXPECT_EQ(medium.tymed, kTymedHglobal);
  // Offset 0 holds pFiles = 20 in little-endian order and offset 16 holds fWide = 1. The texts
  // follow from offset 20: "a" takes 4 bytes with its zero unit, "bc" takes 6, and the closing
  // zero unit 2, so 20 + 12 = 32.
  const std::vector<uint8_t> expected{20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                      'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0};
  EXPECT_EQ(medium.bytes, expected);
  EXPECT_EQ(medium.bytes.size(), 32u);
}

TEST(FileDropDataObject, RendersTheFileListItselfAndPassesEverythingElseOn) {
  auto inner = std::make_shared<RecordingObject>();
  FileDropDataObject object({"//srv/share/a", "/home/b"}, inner);

  FormatEtc file_list{kCfHdrop, kAspectContent, kTymedHglobal};
  EXPECT_TRUE(object.query_get_data(file_list));
  platform::ComResult<platform::Medium> rendered = object.get_data(&file_list);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(system_clipboard::read_dropfiles(rendered->bytes),
            (std::vector<std::string>{"//srv/share/a", "/home/b"}));
  // The log must be read before the passed-on requests below, which fill it.
  EXPECT_TRUE(inner->calls.empty());

  // tymed is compared as a whole value: HGLOBAL | ISTREAM is not the file-list format.
  FormatEtc either{kCfHdrop, kAspectContent, kTymedHglobal | kTymedIstream};
  EXPECT_FALSE(object.query_get_data(either));
  // The same format whose query was just refused still yields a medium here, because the wrapper
  // hands both calls to the inner object and does not query before it gets.
  EXPECT_TRUE(object.get_data(&either));
  EXPECT_TRUE(object.get_data(nullptr));
  FormatEtc icon_aspect{kCfHdrop, 4, kTymedHglobal};
  EXPECT_FALSE(object.query_get_data(icon_aspect));
  ASSERT_TRUE(object.enum_formats());
  EXPECT_EQ(object.enum_formats()->size(), 1u);
  EXPECT_EQ(object.advise(), platform::drag_hresult::kAdviseNotSupported);
  // The order is that of the calls above. 15/5 is CF_HDROP with tymed 1 | 4, 15/1 is the request
  // with aspect 4, and "enum" appears twice because the formats are asked for twice.
  EXPECT_EQ(inner->calls, (std::vector<std::string>{"query:15/5", "get:15/5", "get:null", "query:15/1", "enum", "enum"}));
}

TEST(DropSources, EscapeCancelsButtonReleaseDropsOrCancels) {
  using platform::drag_hresult::kCancel;
  using platform::drag_hresult::kDrop;
  struct Case {
    bool escape;
    uint32_t keys;
    uint32_t file;
    uint32_t cancelling;
  };
  // An expected 0 means that the drag goes on. Escape is tested with the button still held, so the
  // cancel cannot come from a release.
  const Case cases[] = {
      {true, platform::kMkLeftButton, kCancel, kCancel},
      {false, platform::kMkLeftButton, 0, 0},
      {false, 0, kDrop, kCancel},
      {false, 0x2, kDrop, kCancel},  // only the left button counts
  };
  FileDropSource file;
  CancellingDropSource cancelling;
  for (const Case& c : cases) {
    EXPECT_EQ(file.query_continue_drag(c.escape, c.keys), c.file);
    EXPECT_EQ(cancelling.query_continue_drag(c.escape, c.keys), c.cancelling);
  }
  EXPECT_EQ(file.give_feedback(1), platform::drag_hresult::kUseDefaultCursors);
  EXPECT_EQ(cancelling.give_feedback(1), platform::drag_hresult::kUseDefaultCursors);
}

bool nothing_on_network(std::string_view) { return false; }
// Matches a folder named "share" anywhere in the path, so files below the temporary folder can
// count as remote.
bool share_on_network(std::string_view path) { return path.find("/share/") != std::string_view::npos; }

TEST(CreateDragDataObject, ShellObjectForLocalWrapperForNetwork) {
  testing::TempDir dir;
  std::string local = dir / "a.txt";
  std::string remote = dir / "share/b.txt";
  testing::write_file(local, "a");
  testing::write_file(remote, "b");
  platform::ShellNamespace& shell = platform::real_shell_namespace();

  std::vector<std::string> one{local};
  auto plain = create_drag_data_object(one, one, shell, nothing_on_network);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(dynamic_cast<ShellDataObject*>(plain->get()));

  std::vector<std::string> both{local, remote};
  // The texts differ from the paths on purpose: reading them back below proves that the list is
  // rendered from the texts and not from the resolved paths.
  std::vector<std::string> texts{"local text", "remote text"};
  // One remote path among the two is enough to wrap the whole list.
  auto wrapped = create_drag_data_object(both, texts, shell, share_on_network);
  ASSERT_TRUE(wrapped);
  auto* wrapper = dynamic_cast<FileDropDataObject*>(wrapped->get());
  ASSERT_TRUE(wrapper);
  FormatEtc file_list{kCfHdrop, kAspectContent, kTymedHglobal};
  EXPECT_EQ(system_clipboard::read_dropfiles((*wrapped)->get_data(&file_list)->bytes), texts);
  EXPECT_EQ((*wrapped)->enum_formats()->size(), 1u);  // the shell's formats

  // A local path that does not exist fails the whole call, and the error names that path.
  std::vector<std::string> missing{dir / "gone.txt"};
  EXPECT_EQ(create_drag_data_object(missing, missing, shell, nothing_on_network).error().text,
            "invalid shell path: " + (dir / "gone.txt"));
  // The same missing file counted as remote is no failure: the inner object is then empty and
  // offers no formats, while the wrapper still accepts the file-list query because it renders that
  // itself.
  std::vector<std::string> missing_remote{dir / "share/gone.txt"};
  auto empty_inner = create_drag_data_object(missing_remote, missing_remote, shell, share_on_network);
  ASSERT_TRUE(empty_inner);
  EXPECT_TRUE((*empty_inner)->enum_formats()->empty());
  EXPECT_TRUE((*empty_inner)->query_get_data(file_list));
}

TEST(NetworkTest, MountTypes) {
  for (std::string_view type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"}) EXPECT_TRUE(is_network_fs_type(type));
  // Plain "fuse" is not a network type although "fuse.sshfs" is, so the subtype decides.
  for (std::string_view type : {"ext4", "tmpfs", "overlay", "fuse", "proc"}) EXPECT_FALSE(is_network_fs_type(type));
  EXPECT_FALSE(is_network_path("/proc/self"));
}

}  // namespace
}  // namespace nolvo::drag_out
