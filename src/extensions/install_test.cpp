/*
 * Drives installing, listing and deleting extensions on real temporary folders, comparing exact
 * JSON records, error texts and the names left on disk. A test writes a source folder with a
 * package.json, passes it to the install call along with the app folder, and then looks at the
 * extensions folder below it. Where a failure or cancellation has to strike at a set moment, a
 * wrapping file system is put in place for the rest of the test. The last test holds an
 * extension's lock itself to show that installs and removals wait for it.
 */
#include "src/extensions/install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/faulty_fs.hpp"
#include "platform/forwarding_fs.hpp"
#include "platform/sys_error.hpp"
#include "src/extensions/install_cancellation.hpp"
#include "base/json.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::extensions {
namespace {

using testing::read_file;
using testing::write_file;

using nolvo::testing::names_in;

// Each test gets its own temporary folder. The app folder inside it is named but not created, so
// tests can assert that a refused install left no trace. `tmp` must stay the first member, because
// the initialisers of `app` and `ext` use it.
struct Install : ::testing::Test {
  testing::TempDir tmp;
  Result<std::string> app = tmp / "app";
  std::string ext = tmp / "app/extensions";
  FsOpsTiming timing = short_timing();

  // Only the two pauses are set to zero, so retries run without waiting; the other timing fields
  // keep their defaults.
  static FsOpsTiming short_timing() {
    FsOpsTiming t;
    t.retry_pause = std::chrono::milliseconds(0);
    t.trash_pause = std::chrono::milliseconds(0);
    return t;
  }

  // Starting from an explicit array makes an empty listing dump as "[]" and not as null. The
  // expectation on `installed` does not stop the test, so value_or supplies an empty list when the
  // listing failed.
  std::string listing() {
    OrderedJson all = OrderedJson::array();
    auto installed = get_installed_extensions(app);
    EXPECT_TRUE(installed);
    for (const auto& e : installed.value_or(std::vector<InstalledExtension>{})) all.push_back(to_json(e));
    return all.dump();
  }
};

// The manifest has no version, and the two answers differ on that: the install record reports
// "0.0.0", while the listing says "unknown".
TEST_F(Install, FolderInstallAnswersAndLists) {
  write_file(tmp / "src/package.json", R"({"id":"demo"})");
  write_file(tmp / "src/main.js", "js");
  auto r = install_local_extension(app, tmp / "src", std::nullopt, std::nullopt, timing);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(to_json(*r).dump(), R"({"success":true,"extension_id":"demo","version":"0.0.0","error":null})");
  EXPECT_EQ(listing(), R"([{"id":"demo","version":"unknown","path":")" + ext + R"(/demo"}])");
  EXPECT_EQ(read_file(ext + "/demo/main.js"), "js");
  // An exact match on the folder's names also shows that no staging or backup folder is left
  // beside the extension.
  EXPECT_EQ(names_in(ext), std::vector<std::string>{"demo"});

  EXPECT_EQ(to_manifest_json(read_local_extension_package(tmp / "src").value()).dump(),
            R"({"extensionId":"demo","name":null,"version":"0.0.0"})");
  // A version that is a number and not a string counts as absent, so 3 still gives "0.0.0". The
  // install further down replaces the copy already there.
  write_file(tmp / "src/package.json", R"({"id":"demo","version":3,"name":"Demo"})");
  EXPECT_EQ(to_manifest_json(read_local_extension_package(tmp / "src").value()).dump(),
            R"({"extensionId":"demo","name":"Demo","version":"0.0.0"})");
  EXPECT_EQ(*install_local_extension(app, tmp / "src", std::nullopt, std::nullopt, timing)->version, "0.0.0");
  EXPECT_EQ(listing(), R"([{"id":"demo","version":"unknown","path":")" + ext + R"(/demo"}])");
}

// The reader returns these failures as errors, but the install wraps them in a successful Result
// whose record says "success":false. That is why the install results are unwrapped with value()
// here.
TEST_F(Install, ReaderFailuresAreAnsweredAsRecords) {
  testing::TempDir empty;
  EXPECT_EQ(read_local_extension_package(empty.path()).error().message,
            "No package.json found in the selected folder");
  EXPECT_EQ(to_json(install_local_extension(app, empty.path(), std::nullopt, std::nullopt).value()).dump(),
            R"({"success":false,"extension_id":null,"version":null,"error":"No package.json found in the selected folder"})");
  write_file(tmp / "num/package.json", R"({"id":7})");
  EXPECT_EQ(read_local_extension_package(tmp / "num").error().message, "package.json missing required 'id' field");
  // The expected id is compared with case: "Demo" does not match "demo". The record still names
  // the id found in the manifest.
  write_file(tmp / "src/package.json", R"({"id":"demo","version":"1.0.0"})");
  EXPECT_EQ(to_json(install_local_extension(app, tmp / "src", "Demo", std::nullopt).value()).dump(),
            R"({"success":false,"extension_id":"demo","version":null,"error":"Selected extension id does not match the expected extension"})");
  EXPECT_FALSE(nolvo::testing::entry_exists(ext));
}

// Unlike the failures above, a bad id comes back as an error of the Result itself, from install
// and delete alike.
TEST_F(Install, UnsafeIdsAreRefusedBeforeAnythingIsCreated) {
  const std::string bad = "Invalid extension id: must be a single safe path component";
  // The second id holds two backslash characters. Inside the JSON text they are an escape for one,
  // so the install sees a single backslash while the delete call gets both; either must be
  // refused.
  for (const char* id : {"a/b", "a\\\\b", "..", "C:x"}) {
    write_file(tmp / "src/package.json", std::string(R"({"id":")") + id + "\"}");
    auto r = install_local_extension(app, tmp / "src", std::nullopt, std::nullopt, timing);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message, bad) << id;
    EXPECT_EQ(delete_extension(app, id, timing).error().message, bad) << id;
  }
  // An id of spaces only has its own message, separate from the one for unsafe path components.
  write_file(tmp / "src/package.json", R"({"id":"   "})");
  EXPECT_EQ(install_local_extension(app, tmp / "src", std::nullopt, std::nullopt, timing).error().message,
            "extension id cannot be empty");
  EXPECT_FALSE(nolvo::testing::entry_exists(tmp / "app"));
}

// The second version ships no bin folder, yet the tool installed by the first must survive the
// update.
TEST_F(Install, UpdateKeepsBinAndReinstallFromInstalledFolderWorks) {
  write_file(tmp / "v1/package.json", R"({"id":"demo","version":"1"})");
  write_file(tmp / "v1/bin/tool", "tool");
  ASSERT_TRUE(install_local_extension(app, tmp / "v1", std::nullopt, std::nullopt, timing));
  write_file(tmp / "v2/package.json", R"({"id":"demo","version":"2"})");
  ASSERT_TRUE(install_local_extension(app, tmp / "v2", "demo", std::nullopt, timing));
  EXPECT_EQ(read_file(ext + "/demo/bin/tool"), "tool");
  // Source and target are the same folder here, so the install must not destroy its source before
  // it has been copied.
  auto again = install_local_extension(app, ext + "/demo", std::nullopt, std::nullopt, timing);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again->version, "2");
  EXPECT_EQ(names_in(ext), std::vector<std::string>{"demo"});
  EXPECT_EQ(read_file(ext + "/demo/bin/tool"), "tool");
}

// Cancels the registered install when the copy writes its first file.
struct CancelOnCopy : platform::ForwardingFileSystem {
  using ForwardingFileSystem::ForwardingFileSystem;
  // The cancellation is requested before the copy is forwarded, so it is already pending when the
  // real copy begins.
  platform::SysResult<uint64_t> copy_file(std::string_view from, std::string_view to,
                                const platform::CopyCancelled& cancelled) override {
    install_cancellations().cancel("cancel-copy");
    return ForwardingFileSystem::copy_file(from, to, cancelled);
  }
};

// Version 1 is installed before the wrapper is active, so only the copy of version 2 triggers the
// cancellation.
TEST_F(Install, CancelBetweenCopyAndSwapKeepsInstalledVersion) {
  write_file(tmp / "v1/package.json", R"({"id":"demo","version":"1"})");
  ASSERT_TRUE(install_local_extension(app, tmp / "v1", std::nullopt, std::nullopt, timing));
  write_file(tmp / "v2/package.json", R"({"id":"demo","version":"2"})");
  // The id is registered before the install that carries it and cleared afterwards, which keeps
  // the shared registry free of it for other tests.
  install_cancellations().register_id("cancel-copy");
  CancelOnCopy cancelling(platform::real_fs());
  platform::ScopedFileSystem scoped(cancelling);
  auto r = install_local_extension(app, tmp / "v2", std::nullopt, "cancel-copy", timing);
  install_cancellations().clear("cancel-copy");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Install cancelled");
  // The manifest must still be that of version 1, byte for byte, and the name check below it rules
  // out a leftover staging folder.
  EXPECT_EQ(read_file(ext + "/demo/package.json"), R"({"id":"demo","version":"1"})");
  EXPECT_EQ(names_in(ext), std::vector<std::string>{"demo"});
}

TEST_F(Install, RefusesLinkLoopAndAppDataAsSource) {
  write_file(tmp / "loop/package.json", R"({"id":"loop"})");
  // The link leads back to the folder that contains it, so following it would never end.
  ASSERT_EQ(::symlink((tmp / "loop").c_str(), (tmp / "loop/self").c_str()), 0);
  EXPECT_EQ(install_local_extension(app, tmp / "loop", std::nullopt, std::nullopt, timing).error().message,
            "Failed to read source directory: Too many levels of symbolic links");
  // The extensions folder lies inside the app folder, so copying the app folder there would make
  // the copy contain itself.
  write_file(tmp / "app/package.json", R"({"id":"app"})");
  EXPECT_EQ(install_local_extension(app, tmp / "app", std::nullopt, std::nullopt, timing).error().message,
            "Failed to copy file: source contains the destination");
  EXPECT_EQ(names_in(ext), std::vector<std::string>{});
}

TEST_F(Install, ListingSkipsWorkFoldersAndBrokenManifestsAndSweepsTrash) {
  // The listed id is the folder's name, "good", not the "other" given in the manifest.
  write_file(ext + "/good/package.json", R"({"id":"other","version":"1.2"})");
  write_file(ext + "/.temp/x.zip", "z");
  write_file(ext + "/.good.staging.1/package.json", "{}");
  write_file(ext + "/.good.backup.1/package.json", "{}");
  write_file(ext + "/.trash.old.1/package.json", "{}");
  write_file(ext + "/broken/package.json", "{");
  write_file(ext + "/none/readme", "");
  write_file(ext + "/file", "{}");
  EXPECT_EQ(listing(), R"([{"id":"good","version":"1.2","path":")" + ext + R"(/good"}])");
  // Listing also removes the trash folder as a side effect; the second listing must then give the
  // same answer.
  EXPECT_FALSE(nolvo::testing::entry_exists(ext + "/.trash.old.1"));
  EXPECT_EQ(listing(), R"([{"id":"good","version":"1.2","path":")" + ext + R"(/good"}])");
}

TEST_F(Install, FreshProfileListsNothing) { EXPECT_EQ(listing(), "[]"); }

TEST_F(Install, DeleteRemovesOrFallsBack) {
  // Deleting an extension that is not there counts as success, even with no app folder yet.
  EXPECT_TRUE(delete_extension(app, "missing", timing));
  write_file(ext + "/demo/package.json", "{}");
  ASSERT_TRUE(delete_extension(app, "demo", timing));
  EXPECT_FALSE(nolvo::testing::entry_exists(ext + "/demo"));

  write_file(ext + "/demo/package.json", "{}");
  platform::FaultyFileSystem faulty(platform::real_fs());
  // Removing the tree and renaming the folder both fail, which leaves the deletion no way out but
  // the error with its advice to the user.
  faulty.fail_path(platform::FsCall::kRemoveTree, ext + "/demo", platform::win32::kSharingViolation);
  faulty.fail_path(platform::FsCall::kRename, ext + "/demo", platform::win32::kSharingViolation);
  platform::ScopedFileSystem scoped(faulty);
  EXPECT_EQ(delete_extension(app, "demo", timing).error().message,
            "Failed to remove directory " + ext +
                "/demo: files are locked by another process. Try closing the app and deleting it manually.");
}

TEST_F(Install, InstallsOfOneIdRunOneAfterTheOther) {
  // Asking twice for one id must give the same mutex, or two installs of it would not exclude each
  // other. Another id gets another mutex, so unrelated installs are not held up.
  std::shared_ptr<Mutex> lock = extension_install_locks().lock_for("serial");
  EXPECT_EQ(lock, extension_install_locks().lock_for("serial"));
  EXPECT_NE(lock, extension_install_locks().lock_for("other"));
  write_file(tmp / "src/package.json", R"({"id":"serial"})");
  std::atomic<bool> done = false;
  std::unique_lock held(*lock);
  std::thread install([&] {
    (void)install_local_extension(app, tmp / "src", std::nullopt, std::nullopt, timing);
    done = true;
  });
  // While the lock is held `done` cannot become true, so a slow machine never fails this check;
  // the pause gives an install that ignored the lock time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  EXPECT_FALSE(nolvo::testing::entry_exists(ext + "/serial"));
  // The lock must be released before the join, otherwise both threads would wait for each other
  // forever.
  held.unlock();
  install.join();
  EXPECT_TRUE(nolvo::testing::entry_exists(ext + "/serial/package.json"));

  // A removal waits for the running install too.
  done = false;
  // The first thread has been joined, so nothing competes for the lock when it is taken again.
  held.lock();
  std::thread removal([&] {
    EXPECT_TRUE(delete_extension(app, "serial", timing));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  EXPECT_TRUE(nolvo::testing::entry_exists(ext + "/serial/package.json"));
  held.unlock();
  removal.join();
  EXPECT_FALSE(nolvo::testing::entry_exists(ext + "/serial"));
}

}  // namespace
}  // namespace nolvo::extensions
