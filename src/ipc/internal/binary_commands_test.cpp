// The helper-program commands through the headless host: argument decoding, the shared store's
// reads and removal, answers from the disk and the refusals that come before any request. Each
// test runs its own link of the binary, whose portable data folder lies beside it.

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// Takes one program through the shared store: absent, written by hand, found, asked for as a
// download, then removed. Later steps rely on the file that earlier ones left.
TEST(BinaryCommands, SharedStoreThroughTheHost) {
  testing::TempDir data;
  HeadlessClient client(testing::link_headless_binary(NOLVO_HEADLESS_BIN, data.path()));
  Json base = client.call("get_shared_binaries_base_dir", Json::object());
  ASSERT_TRUE(base["value"].is_string()) << base.dump();
  const std::string dir = base["value"];
  // The test writes below this folder, so it must lie inside the temporary one.
  EXPECT_TRUE(dir.starts_with(data.path()) && dir.ends_with("/binaries")) << dir;

  const Json query = {{"binaryId", "conv"}, {"executableName", "bin/conv"}};
  EXPECT_EQ(client.call("shared_binary_exists", query)["value"], false);
  EXPECT_TRUE(client.call("get_shared_binary_path", query)["value"].is_null());
  // Puts the program where the store looks for it, as id, version, then executable name. The query
  // without a version finds it under "latest".
  testing::write_file(dir + "/conv/latest/bin/conv", "program");
  EXPECT_EQ(client.call("shared_binary_exists", {{"binaryId", "conv"}, {"executableName", "bin/conv"}, {"version", "latest"}})["value"], true);
  EXPECT_EQ(client.call("get_shared_binary_path", query)["value"], dir + "/conv/latest/bin/conv");

  // Present: answered without looking at the URL; options also as an array in field order.
  Json args = {{"binaryId", "conv"}, {"downloadUrl", "not a url"}, {"executableName", "bin/conv"},
               {"options", Json::array({"sha256:00", nullptr, nullptr, nullptr})}};
  for (const char* command : {"download_shared_binary", "download_and_extract_shared_binary"}) {
    Json answered = client.call(command, args);
    EXPECT_EQ(answered["value"], dir + "/conv/latest/bin/conv") << answered.dump();
  }
  // A blank integrity counts as missing. The program is still on disk here, so this refusal comes
  // before the store answers with the present file.
  args["options"] = Json::object({{"integrity", " "}});
  EXPECT_EQ(client.call("download_shared_binary", args)["error"], "Integrity is required for remote shared binary downloads");
  // Three elements where the record has four fields: the array form must be complete, with null
  // for a field that is not set.
  args["options"] = Json::array({nullptr, nullptr, nullptr});
  Json short_array = client.call("download_shared_binary", args);
  EXPECT_NE(short_array["error"].get<std::string>().find("struct SharedBinaryDownloadOptions with 4 elements"),
            std::string::npos)
      << short_array.dump();

  EXPECT_TRUE(client.call("remove_shared_binary", {{"binaryId", "conv"}})["value"].is_null());
  EXPECT_EQ(client.call("shared_binary_exists", query)["value"], false);
  // A blank version is an error, not a request to remove without a version.
  EXPECT_EQ(client.call("remove_shared_binary", {{"binaryId", "conv"}, {"version", " "}})["error"],
            "binary version cannot be empty");
}

// Each download call mends the cause of the last refusal and meets the next one, which pins the
// order of the checks: caller present, caller equal to target, host allowed, integrity given.
TEST(BinaryCommands, PerExtensionRefusalsAndReads) {
  testing::TempDir data;
  HeadlessClient client(testing::link_headless_binary(NOLVO_HEADLESS_BIN, data.path()));
  Json download = {{"extensionId", "ext"}, {"binaryId", "tool"}, {"downloadUrl", "https://127.0.0.1/x.exe"},
                   {"executableName", "x.exe"}, {"options", Json::object()}};
  EXPECT_EQ(client.call("download_extension_binary", download)["error"], "Access denied: missing caller extension identity");
  download["callerExtensionId"] = "other";
  EXPECT_EQ(client.call("download_and_extract_extension_binary", download)["error"],
            "Access denied: caller extension does not match target extension");
  download["callerExtensionId"] = "ext";
  EXPECT_EQ(client.call("download_extension_binary", download)["error"], "Access denied: target host is not allowed");
  // With false in the second place the same URL gets past the host check, so the missing integrity
  // is what stops it. This record has three fields, unlike the four of the shared one.
  download["options"] = Json::array({nullptr, false, nullptr});
  EXPECT_EQ(client.call("download_extension_binary", download)["error"],
            "Integrity is required for remote extension binary downloads");

  const Json query = {{"extensionId", "ext"}, {"binaryId", "tool"}, {"executableName", "x.exe"}, {"callerExtensionId", "ext"}};
  EXPECT_EQ(client.call("extension_binary_exists", query)["value"], false);
  EXPECT_TRUE(client.call("get_extension_binary_path", query)["value"].is_null());
  Json removed = client.call("remove_extension_binary", {{"extensionId", "ext"}, {"binaryId", "tool"}, {"callerExtensionId", "ext"}});
  // Removing a program that was never there succeeds with null. The contains() check is needed
  // because operator[] on a mutable Json adds a null for a missing key, so an error reply would
  // look the same.
  EXPECT_TRUE(removed.contains("value") && removed["value"].is_null()) << removed.dump();
  Json bad = query;
  // The leading "./" is refused although it would name the same file.
  bad["executableName"] = "./x.exe";
  EXPECT_EQ(client.call("extension_binary_exists", bad)["error"], "Invalid binary executable path: must be a safe relative path");
}

// Work files that a killed download of another process left in the store go when the program
// starts; those of running processes stay.
TEST(BinaryCommands, StartUpRemovesWorkFilesOfEndedDownloads) {
  testing::TempDir data;
  // Both clients start from this one link, so they share a data folder.
  const std::string binary = testing::link_headless_binary(NOLVO_HEADLESS_BIN, data.path());
  std::string dir;
  {
    // The inner scope destroys this client before any work file is written, leaving the clean-up
    // to the second start.
    HeadlessClient first(binary);
    dir = first.call("get_shared_binaries_base_dir", Json::object())["value"];
  }
  // Yields the id of a process that has surely ended. waitpid() matters, since an unreaped child
  // still holds its id; _exit() keeps the child from running the test program's exit handlers.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string staging = dir + "/conv/.latest.staging.1700000000000." + dead + ".1";
  const std::string part = dir + "/conv/latest/.conv." + dead + ".2.part";
  // Carries the id of the test itself, which runs throughout, so this file must survive.
  const std::string running = dir + "/conv/latest/.conv." + std::to_string(::getpid()) + ".3.part";
  testing::write_file(staging + "/download_archive", "left");
  testing::write_file(part, "left");
  testing::write_file(running, "left");

  HeadlessClient second(binary);
  EXPECT_TRUE(second.call("get_shared_binaries_base_dir", Json::object())["value"].is_string());
  // The clean-up may still be at work after the first reply, so this polls for up to 500 times 10
  // ms, about five seconds, and stops once both are gone.
  for (int i = 0; i < 500 && (testing::entry_exists(staging) || testing::entry_exists(part)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(testing::entry_exists(staging));
  EXPECT_FALSE(testing::entry_exists(part));
  // Read after the wait, when the clean-up has dealt with the other two.
  EXPECT_EQ(testing::read_file(running), "left");
}

}  // namespace
}  // namespace nolvo::ipc
