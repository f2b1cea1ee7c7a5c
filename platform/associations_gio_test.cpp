// The GIO backend on fixture applications: its own binary, because GIO reads the XDG folders
// once per process, and they must point at the fixture before anything asks.

#include "platform/associations.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "imaging/png.hpp"
#include "platform/file_icons.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

using testing::write_file;

// A minimal desktop file. `types` is a list with a semicolon after each entry, and %f in `exec` is
// replaced by the file's path at launch.
std::string desktop_entry(std::string_view name, std::string_view exec, std::string_view types,
                          std::string_view icon) {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=" + std::string(exec) +
         "\nMimeType=" + std::string(types) + "\nIcon=" + std::string(icon) + "\n";
}

// The fixture folders, in force from static initialisation on.
struct Fixture {
  testing::TempDir dir;
  Fixture() {
    std::string data = dir / "data";
    // Weight, type and pattern: this one line makes GIO take any *.nolvo name for text/x-nolvo.
    write_file(data + "/mime/globs2", "50:text/x-nolvo:*.nolvo\n");
    // Alpha and Beta share a type, Gamma takes folders, and Other has a type of its own that must
    // stay out of the .nolvo lists.
    write_file(data + "/applications/alpha.desktop",
               desktop_entry("Alpha", "nolvo-alpha %f", "text/x-nolvo;", "nolvo-alpha"));
    write_file(data + "/applications/beta.desktop",
               desktop_entry("Beta", "nolvo-beta %f", "text/x-nolvo;", "nolvo-beta"));
    write_file(data + "/applications/gamma.desktop",
               desktop_entry("Gamma", "nolvo-gamma %f", "inode/directory;", "nolvo-gamma"));
    write_file(data + "/applications/other.desktop",
               desktop_entry("Other", "nolvo-other %f", "image/x-nolvo;", "nolvo-other"));
    // What update-desktop-database writes; GIO reads each type's applications from it.
    write_file(data + "/applications/mimeinfo.cache",
               "[MIME Cache]\ntext/x-nolvo=alpha.desktop;beta.desktop;\ninode/directory=gamma.desktop;\n"
               "image/x-nolvo=other.desktop;\n");
    // Beta is made the default although the cache lists Alpha first, so a result that merely
    // followed the cache would show.
    write_file(dir / "config/mimeapps.list",
               "[Default Applications]\ntext/x-nolvo=beta.desktop\n"
               "[Added Associations]\ntext/x-nolvo=beta.desktop;\n");
    write_file(data + "/icons/hicolor/index.theme",
               "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\n");
    // A plain picture with every byte 200, a value the icon test can find again after decoding.
    std::vector<uint8_t> rgba(32 * 32 * 4, 200);
    write_file(data + "/icons/hicolor/32x32/apps/nolvo-beta.png", *imaging::encode_png_rgba(32, 32, rgba));
    for (const char* program : {"nolvo-alpha", "nolvo-beta", "nolvo-gamma", "nolvo-other"}) {
      std::string path = dir / ("bin/" + std::string(program));
      // The script appends its arguments, one to a line, to a log beside itself. printf is built
      // into the common shells, so it works although PATH will hold nothing but this folder.
      write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + path + ".log'\n");
      ::chmod(path.c_str(), 0755);
    }
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir / "none").c_str(), 1);
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}
// Initialising this constant builds the fixture before main runs, and so before a test can make
// GIO read the environment.
[[maybe_unused]] const bool kReady = (fixture(), true);

// Each handler as "id=display name", with "(null)" for a missing part. A failed listing marks the
// test as failed and yields an empty vector.
std::vector<std::string> names(Associations& a, std::string_view type, AssocFilter filter) {
  std::vector<std::string> out;
  auto handlers = a.enum_handlers(type, filter);
  EXPECT_TRUE(handlers);
  if (!handlers) return out;
  for (const auto& h : *handlers) out.push_back(h->name()->value_or("(null)") + "=" + h->ui_name()->value_or("(null)"));
  return out;
}

TEST(GioAssociations, TypesByNameAndFolders) {
  EXPECT_EQ(content_type_of(".nolvo"), "text/x-nolvo");
  EXPECT_EQ(content_type_of("Folder"), "inode/directory");
  EXPECT_EQ(content_type_of("Directory"), "inode/directory");
  // Without its leading dot the text is not taken for an extension.
  EXPECT_EQ(content_type_of("nolvo"), std::nullopt);
}

TEST(GioAssociations, DefaultProgramAndListsAsConfigured) {
  Associations& a = real_associations();
  EXPECT_EQ(a.query_string(AssocString::kExecutable, ".nolvo", 1024), fixture().dir / "bin/nolvo-beta");
  EXPECT_EQ(a.query_string(AssocString::kFriendlyAppName, ".nolvo", 512), "Beta");
  EXPECT_EQ(a.query_string(AssocString::kExecutable, ".nolvo", 4), std::nullopt);  // does not fit
  EXPECT_EQ(a.query_string(AssocString::kExecutable, ".zzz", 1024), std::nullopt);  // no application

  std::vector<std::string> recommended = names(a, ".nolvo", AssocFilter::kRecommended);
  ASSERT_FALSE(recommended.empty());
  // The default application leads the recommended list; for Alpha it is enough to be somewhere in
  // it.
  EXPECT_EQ(recommended.front(), "beta.desktop=Beta");
  EXPECT_NE(std::find(recommended.begin(), recommended.end(), "alpha.desktop=Alpha"), recommended.end());
  std::vector<std::string> all = names(a, ".nolvo", AssocFilter::kNone);
  // Sorted so that the check does not depend on the order in which GIO lists the applications.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"alpha.desktop=Alpha", "beta.desktop=Beta"}));
  EXPECT_EQ(names(a, "Directory", AssocFilter::kNone), std::vector<std::string>{"gamma.desktop=Gamma"});
  EXPECT_EQ(a.load_indirect_string("@{x}", 1024), std::nullopt);
}

TEST(GioAssociations, IconLocationIsTheThemePngAndInvokeLaunches) {
  auto handlers = real_associations().enum_handlers(".nolvo", AssocFilter::kRecommended);
  ASSERT_TRUE(handlers);
  ASSERT_FALSE(handlers->empty());
  // Relies on the default coming first among the recommended handlers.
  AssocHandler& beta = *handlers->front();
  auto icon = beta.icon_location();
  // The first test is for the call itself, the second for an icon having been found.
  ASSERT_TRUE(icon && *icon);
  EXPECT_EQ((*icon)->path, fixture().dir / "data/icons/hicolor/32x32/apps/nolvo-beta.png");

  std::string item = fixture().dir / "doc.nolvo";
  write_file(item, "x");
  ASSERT_TRUE(beta.invoke(ItemId{item}));
  std::string log = fixture().dir / "bin/nolvo-beta.log";
  struct stat st;
  // The program may have made its log and not yet written it: wait for the line.
  for (int i = 0; i < 500 && (::stat(log.c_str(), &st) != 0 || st.st_size == 0); ++i) {
    // At most 500 waits of 10 ms, about five seconds, since the launch returns before the program
    // has done its work.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Exactly one line: the program was started once, with the item's path in place of %f.
  EXPECT_EQ(testing::read_file(log), item + "\n");
}

TEST(GioAssociations, ProgramsOfApplicationsCarryTheirIcons) {
  std::vector<std::string> names = application_icon_names(fixture().dir / "bin/nolvo-beta");
  ASSERT_FALSE(names.empty());
  // Only the first name is compared, as GIO may add variants of it after that.
  EXPECT_EQ(names.front(), "nolvo-beta");
  EXPECT_TRUE(application_icon_names(fixture().dir / "bin/unknown").empty());
  // This provider is given the fixture's icon folder and theme by hand, so it does not depend on
  // the configured theme.
  std::unique_ptr<FileIconProvider> icons =
      make_themed_file_icon_provider({fixture().dir / "data/icons"}, "hicolor");
  FileIconResult icon = icons->get_file_icon(fixture().dir / "bin/nolvo-beta", 32);
  ASSERT_TRUE(icon);
  // The icon is asked for at its stored size of 32, and its first byte is the 200 written by the
  // fixture.
  EXPECT_EQ(icon->rgba[0], 200);
}

}  // namespace
}  // namespace nolvo::platform
