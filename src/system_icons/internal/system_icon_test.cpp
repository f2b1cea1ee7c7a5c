/*
 * Checks the cache keys, the probe names and the whole route from a request to its icon. The
 * fixture runs on the real provider and real files and counts the provider's calls, which tells a
 * cached answer from a newly made one. The later tests use a scripted provider where they need
 * known pixels or an icon for every path. Several tests depend on the order of their requests,
 * because earlier ones fill the cache or create probe files.
 */
#include "src/system_icons/internal/system_icon.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/base64.hpp"
#include "imaging/png.hpp"
#include "platform/fs.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::system_icons {
namespace {

using platform::PathPolicy;

// The real provider, counted.
class CountingProvider : public platform::FileIconProvider {
 public:
  // Counts before passing the request on, so failed requests are included.
  platform::FileIconResult get_file_icon(std::string_view path, uint16_t size) override {
    ++calls;
    return platform::real_file_icon_provider().get_file_icon(path, size);
  }
  // Atomic because the thread test has four threads asking at once.
  std::atomic<int> calls = 0;
};

// EXPECT_TRUE records a failure but does not stop, so a missing URL needs its own return before it
// is dereferenced. The 22 characters skipped are the data URL's prefix.
imaging::RgbaImage decode(const std::optional<std::string>& url) {
  EXPECT_TRUE(url && url->starts_with("data:image/png;base64,"));
  if (!url) return {};
  return *imaging::decode_png_rgba(*base64_decode(url->substr(22)));
}

TEST(SystemIconKeys, EffectiveSizesAndKeys) {
  EXPECT_EQ(effective_icon_size(4), 8);
  EXPECT_EQ(effective_icon_size(0), 8);
  EXPECT_EQ(effective_icon_size(300), 256);
  EXPECT_EQ(effective_icon_size(std::nullopt), 32);
  EXPECT_EQ(effective_icon_size(48), 48);
  constexpr PathPolicy kWin = PathPolicy::Windows, kPosix = PathPolicy::Posix;
  EXPECT_EQ(icon_cache_key(kWin, "C:\\R\\report.PDF", false, "PDF", 32), "ext:pdf:32");
  EXPECT_EQ(icon_cache_key(kWin, "C:\\Tools\\A.EXE", false, "EXE", 32), "path:c:\\tools\\a.exe:32");
  EXPECT_EQ(icon_cache_key(kWin, "c:\\tools\\a.exe", false, "exe", 32), "path:c:\\tools\\a.exe:32");
  EXPECT_EQ(icon_cache_key(kWin, "C:/Data/ÄRGER", true, std::nullopt, 16), "dir:c:/data/ärger:16");
  EXPECT_EQ(icon_cache_key(kPosix, "/Data/ÄRGER", true, std::nullopt, 16), "dir:/Data/ÄRGER:16");
  EXPECT_EQ(icon_cache_key(kPosix, "/T/A.EXE", false, "EXE", 32), "path:/T/A.EXE:32");
  // Under Windows, files without an extension share one entry for each size; the POSIX cases below
  // put the path in the key instead.
  EXPECT_EQ(icon_cache_key(kWin, "C:\\T\\A", false, std::nullopt, 32), "ext::32");
  EXPECT_EQ(icon_cache_key(kWin, "C:\\T\\A", false, "", 32), "ext::32");
  EXPECT_EQ(icon_cache_key(kPosix, "/T/A", false, std::nullopt, 32), "path:/T/A:32");
  EXPECT_EQ(icon_cache_key(kPosix, "/T/A", false, "", 32), "path:/T/A:32");
  // The key only lower-cases the extension: the blank and the dot stay, although probe_file_name
  // would remove them.
  EXPECT_EQ(icon_cache_key(kPosix, "/T/a.Ä", false, " .Ä", 32), "ext: .ä:32");
}

TEST(SystemIconKeys, ProbeFileNames) {
  EXPECT_EQ(probe_file_name("docx"), "probe.docx");
  EXPECT_EQ(probe_file_name(" ..DOCX "), "probe.docx");
  EXPECT_EQ(probe_file_name("tar-gz_2"), "probe.tar-gz_2");
  EXPECT_EQ(probe_file_name("abcdefghijklmnop"), "probe.abcdefghijklmnop");
  EXPECT_EQ(probe_file_name(std::nullopt), "probe.txt");
  // The first has 17 characters, one over the limit. "..." is empty once its dots are gone, and
  // "../x" still holds a slash.
  for (std::string_view bad : {"abcdefghijklmnopq", "a b", "ä", "...", "../x", ""}) {
    EXPECT_EQ(probe_file_name(bad), "probe.txt") << bad;
  }
}

class SystemIconTest : public ::testing::Test {
 protected:
  SystemIconTest() {
    testing::write_file(dir_ / "files/report.PDF", "%PDF");
    testing::write_file(dir_ / "files/notes.pdf", "%PDF");
  }
  std::optional<std::string> local() const { return dir_ / "local"; }

  testing::TempDir dir_;
  CountingProvider provider_;
  IconLoader loader_{provider_};
  // The members are built in the order they are declared, so the provider and the loader exist
  // before the object that uses them. The folder is resolved only when a probe is first needed.
  SystemIcons icons_{loader_, [this] { return local(); }};
};

TEST_F(SystemIconTest, FilesOfOneExtensionShareAnEntry) {
  // Size 4 becomes 8, so this request and the two below share the key "ext:pdf:8" and cost one
  // provider call.
  imaging::RgbaImage first = decode(icons_.get_system_icon(dir_ / "files/report.PDF", false, "PDF", 4));
  EXPECT_EQ(first.width, 8u);
  EXPECT_EQ(first.height, 8u);
  EXPECT_EQ(icons_.get_system_icon(dir_ / "files/notes.pdf", false, "pdf", 8),
            icons_.get_system_icon(dir_ / "files/report.PDF", false, "PDF", 8));
  EXPECT_EQ(provider_.calls, 1);
  // 300 becomes 256: a second provider call, whose entry then answers the request for 256.
  EXPECT_EQ(decode(icons_.get_system_icon(dir_ / "files/notes.pdf", false, "pdf", 300)).width, 256u);
  EXPECT_TRUE(icons_.get_system_icon(dir_ / "files/notes.pdf", false, "pdf", 256));
  EXPECT_EQ(provider_.calls, 2);
}

TEST_F(SystemIconTest, MissingFilesUseAProbeFileOfTheirExtension) {
  // Neither building the object nor the fixture's files create the probe folder; the first missing
  // file does.
  EXPECT_FALSE(platform::fs().metadata(dir_ / "local/icon-probes", platform::Follow::kYes));
  EXPECT_TRUE(icons_.get_system_icon(dir_ / "files/x.docx", false, "docx", std::nullopt));
  EXPECT_TRUE(platform::fs().metadata(dir_ / "local/icon-probes/probe.docx", platform::Follow::kNo));
  // "a b" holds a blank, so the probe falls back to probe.txt, while the cache key keeps the
  // extension as given.
  EXPECT_TRUE(icons_.get_system_icon(dir_ / "files/y", false, "a b", 16));
  EXPECT_TRUE(platform::fs().metadata(dir_ / "local/icon-probes/probe.txt", platform::Follow::kNo));
  EXPECT_EQ(icons_.ensure_icon_probe_dir(), dir_ / "local/icon-probes");
  // A pipe is no regular file: its extension's probe stands in.
  ASSERT_EQ(::mkfifo((dir_ / "files/pipe.zzz").c_str(), 0644), 0);
  EXPECT_TRUE(icons_.get_system_icon(dir_ / "files/pipe.zzz", false, "zzz", 16));
  EXPECT_TRUE(platform::fs().metadata(dir_ / "local/icon-probes/probe.zzz", platform::Follow::kNo));
}

TEST_F(SystemIconTest, FoldersNamespacesAndUrls) {
  EXPECT_EQ(decode(icons_.get_system_icon(dir_ / "files", true, std::nullopt, 16)).width, 16u);
  EXPECT_FALSE(icons_.get_system_icon(dir_ / "nothing", true, std::nullopt, 16));
  // The file exists, but it is asked for as a folder.
  EXPECT_FALSE(icons_.get_system_icon(dir_ / "files/notes.pdf", true, std::nullopt, 16));
  // No zip icon has been cached, so these requests get past the lookup and are refused because of
  // their paths.
  for (std::string_view path : {"shell:Desktop", "https://example.com/a.pdf", "", "::{20D04FE0}"}) {
    EXPECT_FALSE(icons_.get_system_icon(path, false, "zip", 16)) << path;
  }
  ASSERT_TRUE(icons_.get_system_icon(dir_ / "files/notes.pdf", false, "pdf", 256));
  int before = provider_.calls;
  // An extension entry answers even for a path that would not qualify.
  EXPECT_TRUE(icons_.get_system_icon("shell:Desktop", false, "pdf", 300));
  EXPECT_EQ(provider_.calls, before);
}

TEST_F(SystemIconTest, CallableFromManyThreadsAtOnce) {
  testing::write_file(dir_ / "files/c.txt", "x");
  std::vector<std::thread> threads;
  std::atomic<int> answered = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // The threads mix folders with missing files of five extensions in two sizes, so they meet
        // on the same keys and may create the same probe file at once.
        bool folder = (i + t) % 3 == 0;
        std::string ext = "t" + std::to_string(i % 5);
        std::string path = folder ? dir_ / "files" : dir_ / ("files/missing." + ext);
        if (icons_.get_system_icon(path, folder, ext, uint16_t(16 + i % 2))) ++answered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered, 80);
  // 4 threads * 20 requests = 80. Threads that miss a key together may each make its icon, so the
  // test sets only an upper bound and no exact count.
  EXPECT_LE(provider_.calls, 80);
}

TEST_F(SystemIconTest, RelativePathsResolveAgainstTheWorkingFolder) {
  std::string cwd(4096, '\0');
  ASSERT_TRUE(::getcwd(cwd.data(), cwd.size()));
  ASSERT_EQ(::chdir((dir_ / "files").c_str()), 0);
  std::optional<std::string> source = icons_.resolve_icon_source_path("notes.pdf");
  // The working folder belongs to the whole process, so it is put back before the results are
  // checked.
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  // Compared in canonical form, because the temporary folder may itself be reached through a link.
  EXPECT_EQ(source, *platform::fs().canonical_path(dir_ / "files/notes.pdf"));
  EXPECT_FALSE(icons_.resolve_icon_source_path(dir_ / "files/none.pdf"));
}

TEST(SystemIconProbes, NoLocalFolderGivesNoProbe) {
  testing::TempDir dir;
  platform::FakeFileIconProvider provider;
  // The provider has a picture for every path, so a missing icon can only come from the missing
  // probe folder.
  provider.set_default(imaging::RgbaImage{1, 1, {0, 0, 0, 255}});
  IconLoader loader(provider);
  SystemIcons icons(loader, [] { return std::optional<std::string>(); });
  EXPECT_FALSE(icons.get_system_icon(dir / "x.docx", false, "docx", 16));
  EXPECT_EQ(icons.ensure_icon_probe_dir().error().message, "Could not resolve local data directory");
  // A regular file stands where the local folder should be, so no folder can be created below it.
  testing::write_file(dir / "blocker", "");
  SystemIcons blocked(loader, [&] { return std::optional<std::string>(dir / "blocker"); });
  EXPECT_FALSE(blocked.get_system_icon(dir / "x.docx", false, "docx", 16));
  // This is the file system's own error, kept from the request above, and not the message for an
  // unresolved folder.
  EXPECT_TRUE(blocked.ensure_icon_probe_dir().error().message.ends_with("(os error 183)"));
}

// A program and a text without extension each keep their own icon, whichever is asked first.
TEST(SystemIconCache, FilesWithoutExtensionAreKeptPerPath) {
  testing::TempDir dir;
  testing::write_file(dir / "bin/tool", "#!/bin/sh\n");
  ::chmod((dir / "bin/tool").c_str(), 0755);
  testing::write_file(dir / "src/LICENSE", "text");
  platform::FakeFileIconProvider provider;
  // Scripted under the canonical path, because that is the form the loader is handed.
  provider.set(*platform::fs().canonical_path(dir / "bin/tool"), imaging::RgbaImage{1, 1, {255, 0, 0, 255}});
  provider.set(*platform::fs().canonical_path(dir / "src/LICENSE"), imaging::RgbaImage{1, 1, {0, 0, 255, 255}});
  IconLoader loader(provider);
  // The policy is given explicitly because the Windows one would put both files under "ext::16".
  SystemIcons icons(loader, [&] { return std::optional<std::string>(dir / "local"); }, PathPolicy::Posix);
  std::optional<std::string> tool = icons.get_system_icon(dir / "bin/tool", false, std::nullopt, 16);
  std::optional<std::string> license = icons.get_system_icon(dir / "src/LICENSE", false, "", 16);
  EXPECT_EQ(decode(tool).rgba, (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(decode(license).rgba, (std::vector<uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(icons.get_system_icon(dir / "bin/tool", false, std::nullopt, 16), tool);
  // One call for each file; the repeated request for the tool came from the cache.
  EXPECT_EQ(provider.calls(), 2);
}

TEST(SystemIconCache, The513thKeyEvictsTheLeastRecentlyUsed) {
  testing::TempDir dir;
  platform::FakeFileIconProvider provider;
  provider.set_default(imaging::RgbaImage{1, 1, {0, 0, 0, 255}});
  IconLoader loader(provider);
  SystemIcons icons(loader, [&] { return std::optional<std::string>(dir / "local"); });
  // The files do not exist, so each new key goes through a probe file of its own extension.
  auto ask = [&](int i) {
    std::string ext = "e" + std::to_string(i);
    return icons.get_system_icon(dir / ("f." + ext), false, ext, 16);
  };
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(ask(i));
  ASSERT_EQ(provider.calls(), 512);
  ask(0);  // a hit: key 1 is now the least recently used
  EXPECT_EQ(provider.calls(), 512);
  // The 513th key pushes out key 1, the oldest after the hit above; key 0 is still there on the
  // next line.
  ask(512);
  ask(0);
  EXPECT_EQ(provider.calls(), 513);
  // Key 1 has to be made again, which brings the count from 513 to 514.
  ask(1);
  EXPECT_EQ(provider.calls(), 514);
}

}  // namespace
}  // namespace nolvo::system_icons
