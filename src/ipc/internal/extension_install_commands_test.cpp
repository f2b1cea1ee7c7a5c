// The folder install, installed list and removal through the headless host.

#include <gtest/gtest.h>

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

TEST(ExtensionInstallCommands, InstallListAndDeleteAFolder) {
  testing::TempDir data;
  testing::TempDir source;
  // The version is left out on purpose, to show what each command puts in its place.
  testing::write_file(source / "package.json", R"({"id":"demo","name":"Demo"})");
  // Points the host's data folder at a temporary one, so the list starts empty and the user's own
  // extensions are not touched.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_DATA_HOME=" + data.path()});

  Json manifest = client.call("read_local_extension_manifest", {{"sourcePath", source.path()}});
  // Comparing the dumped text checks the order of the members along with their values.
  EXPECT_EQ(manifest["value"].dump(), R"({"extensionId":"demo","name":"Demo","version":"0.0.0"})") << manifest.dump();
  // The data folder serves as a source without a package.json.
  Json missing = client.call("read_local_extension_manifest", {{"sourcePath", data.path()}});
  EXPECT_EQ(missing["error"], "No package.json found in the selected folder") << missing.dump();
  Json not_installed = client.call("install_local_extension", {{"sourcePath", data.path()}});
  // The same folder fails differently here: the call gives a value with `success` false, where
  // reading the manifest gave an error.
  EXPECT_EQ(not_installed["value"]["success"], false) << not_installed.dump();

  Json installed = client.call("install_local_extension", {{"sourcePath", source.path()}});
  EXPECT_EQ(installed["value"].dump(), R"({"success":true,"extension_id":"demo","version":"0.0.0","error":null})")
      << installed.dump();
  Json listing = client.call("get_installed_extensions", Json::object());
  // Stops on any other size, because element 0 is read next.
  ASSERT_EQ(listing["value"].size(), 1u) << listing.dump();
  EXPECT_EQ(listing["value"][0]["id"], "demo");
  // For the missing version the list says "unknown", while the install answered "0.0.0".
  EXPECT_EQ(listing["value"][0]["version"], "unknown");

  Json removed = client.call("delete_extension", {{"extensionId", "demo"}});
  EXPECT_EQ(removed["value"].dump(), R"({"success":true,"error":null})") << removed.dump();
  // The list is asked again to show that the extension is gone, not just that the removal said so.
  EXPECT_EQ(client.call("get_installed_extensions", Json::object())["value"].dump(), "[]");
  // "a/b" would be two path components, and an id must be one.
  Json bad = client.call("delete_extension", {{"extensionId", "a/b"}});
  EXPECT_EQ(bad["error"], "Invalid extension id: must be a single safe path component") << bad.dump();
}

}  // namespace
}  // namespace nolvo::ipc

namespace nolvo::ipc {
namespace {

TEST(ExtensionInstallCommands, ArchiveInstallRefusalsComeBeforeAnyRequest) {
  testing::TempDir data;
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_DATA_HOME=" + data.path()});
  // https and the version "1" are both acceptable, so the loopback host alone causes the refusal.
  Json local = client.call("download_extension",
                           {{"extensionId", "demo"}, {"downloadUrl", "https://127.0.0.1/x.zip"}, {"version", "1"}});
  EXPECT_EQ(local["error"], "Access denied: target host is not allowed") << local.dump();
  // Here the version is at fault: it is held to the same single-component rule as an id, and the
  // answer needs no network.
  Json version = client.call("download_extension",
                             {{"extensionId", "demo"}, {"downloadUrl", "https://example.com/x.zip"}, {"version", "a/b"}});
  EXPECT_EQ(version["error"], "Invalid version: must be a single safe path component") << version.dump();
}

}  // namespace
}  // namespace nolvo::ipc
