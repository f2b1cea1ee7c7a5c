// Extraction jobs and the extract conflict check through the headless host.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/headless_client.hpp"
#include "testing/headless_host.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using testing::start_host;
using Json = HeadlessClient::Json;

// `args` reaches the shell unquoted, so it can hold options and several names, while `dir` is
// quoted. A failed ASSERT here returns from this helper only, and the calling test carries on.
void zip_in(const std::string& dir, const std::string& args) {
  std::string cmd = "cd '" + dir + "' && zip -q " + args + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The archive events of `job_id`, in order, up to the finished event and for `after` more.
std::vector<Json> extract_job_events(HeadlessClient& client, const std::string& job_id, std::chrono::milliseconds after) {
  std::vector<Json> out;
  bool finished = false;
  auto take = [&](const Json& line) {
    // Replies are dropped by the op test before their payload is touched, and events of other jobs
    // by the id.
    if (line["op"] != "event" || line["payload"].value("jobId", "") != job_id) return;
    out.push_back(line);
    if (line["event"] == "archive-job-finished") finished = true;
  };
  // A short job may have sent events before its start call returned, so the lines already received
  // are searched first.
  for (const Json& line : client.seen()) take(line);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Stops at the finished event or after about ten seconds; a job that never finishes gives a list
  // without that event instead of hanging the test.
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    if (std::optional<Json> line = client.next(std::chrono::seconds(1))) take(*line);
  }
  while (std::optional<Json> line = client.next(after)) take(*line);
  return out;
}

TEST(ArchiveExtractCommands, ExtractHereJobReportsQuartersThenSuccess) {
  testing::TempDir dir;
  testing::write_file(dir / "src/a.txt", "alpha");
  testing::write_file(dir / "src/b.txt", "beta");
  testing::write_file(dir / "src/docs/c.txt", "gamma");
  // With -r the folder is stored as an entry of its own, so the archive holds four: a.txt, b.txt,
  // docs/ and docs/c.txt. Each finished entry is then a quarter of the work.
  zip_in(dir / "src", "-r ../four.zip a.txt b.txt docs");
  testing::TempDir runtime;
  HeadlessClient client = start_host(runtime);

  Json request = {{"kind", "extractHere"}, {"archivePath", dir / "four.zip"}, {"destinationDir", dir / "out"}};
  Json r = client.call("start_archive_job", {{"request", request}, {"jobId", "x-1"}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  std::vector<Json> events = extract_job_events(client, "x-1", std::chrono::milliseconds(300));

  std::vector<uint32_t> percents;
  for (const Json& e : events) {
    if (e["event"] == "archive-job-progress") percents.push_back(e["payload"]["percent"]);
  }
  // The exact list means that no step may be skipped, repeated or out of order.
  EXPECT_EQ(percents, (std::vector<uint32_t>{25, 50, 75, 100}));
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing came.
  ASSERT_FALSE(events.empty());
  const Json& last = events.back();
  EXPECT_EQ(last["event"], "archive-job-finished");
  // Compared as text, so an additional member would fail: unlike a compress job, an extraction
  // reports no resultPath.
  EXPECT_EQ(last["payload"].dump(), Json({{"jobId", "x-1"}, {"success", true}, {"cancelled", false}, {"error", nullptr}}).dump());
  EXPECT_EQ(testing::read_file(dir / "out/docs/c.txt"), "gamma");
}

TEST(ArchiveExtractCommands, WrongPasswordJobRemovesWhatItWrote) {
  testing::TempDir dir;
  testing::write_file(dir / "src/a.txt", "plain");
  testing::write_file(dir / "src/b.txt", "secret data");
  zip_in(dir / "src", "../p.zip a.txt");
  // Adds an encrypted entry to the archive that already holds the plain a.txt. The extraction can
  // therefore write one file before the wrong password stops it, which gives the cleanup something
  // to remove.
  zip_in(dir / "src", "-P right ../p.zip b.txt");
  testing::TempDir runtime;
  HeadlessClient client = start_host(runtime);

  Json request = {{"kind", "extractHere"}, {"archivePath", dir / "p.zip"}, {"destinationDir", dir / "out"},
                  {"password", "wrong"}};
  ASSERT_TRUE(client.call("start_archive_job", {{"request", request}, {"jobId", "pw"}})["ok"].get<bool>());
  std::vector<Json> events = extract_job_events(client, "pw", std::chrono::milliseconds(100));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["payload"]["error"], "__ARCHIVE_WRONG_PASSWORD__");
  // The destination folder did not exist before the job, so it has to go as well, not just the
  // files in it.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(ArchiveExtractCommands, CheckExtractConflictsListsTheClashes) {
  testing::TempDir dir;
  testing::write_file(dir / "src/photos/a.jpg", "new a");
  testing::write_file(dir / "src/photos/sub/b.jpg", "new b");
  zip_in(dir / "src", "-r ../photos.zip photos");
  // Beside the archive, the folder an "extractToNamedFolder" job would write into.
  testing::write_file(dir / "photos/a.jpg", "old a!");
  testing::write_file(dir / "photos/sub/b.jpg", "old b");
  testing::TempDir runtime;
  HeadlessClient client = start_host(runtime);

  // Without a destination the archive's single root folder is stripped, so photos/a.jpg is
  // compared as a.jpg with the file in the photos folder beside the archive.
  Json named = client.call("check_extract_conflicts", {{"archivePath", dir / "photos.zip"}});
  ASSERT_TRUE(named["ok"].get<bool>()) << named.dump();
  // The folder sub exists on both sides too, but folders that merge are not clashes; only the two
  // files are listed.
  ASSERT_EQ(named["value"].size(), 2u) << named.dump();
  const Json& first = named["value"][0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  // Checks the names of the fields and also their order in the reply.
  EXPECT_EQ(keys, (std::vector<std::string>{"source_path", "source_name", "source_is_dir", "source_size",
                                            "source_modified_ms", "destination_path", "destination_is_dir",
                                            "destination_size", "destination_modified_ms", "relative_path",
                                            "replace_removes_source"}));
  // The source path is the archive's path joined with the stripped entry path; no such file exists
  // on disk.
  EXPECT_EQ(first["source_path"], dir / "photos.zip/a.jpg");
  EXPECT_EQ(first["source_name"], "a.jpg");
  EXPECT_EQ(first["source_is_dir"], false);
  // "new a" has 5 bytes and the existing "old a!" has 6, so mixing up the two sides would show.
  EXPECT_EQ(first["source_size"], 5);
  // The archive side gives no modification time, while the existing file below gives a number.
  EXPECT_EQ(first["source_modified_ms"], nullptr);
  EXPECT_EQ(first["destination_path"], dir / "photos/a.jpg");
  EXPECT_EQ(first["destination_is_dir"], false);
  EXPECT_EQ(first["destination_size"], 6);
  EXPECT_TRUE(first["destination_modified_ms"].is_number());
  EXPECT_EQ(first["relative_path"], "a.jpg");
  EXPECT_EQ(first["replace_removes_source"], false);
  EXPECT_EQ(named["value"][1]["relative_path"], "sub/b.jpg");

  // With a destination the root folder stays: photos/ merges into the existing folder.
  Json here = client.call("check_extract_conflicts", {{"archivePath", dir / "photos.zip"}, {"destinationDir", dir.path()}});
  ASSERT_TRUE(here["ok"].get<bool>()) << here.dump();
  ASSERT_EQ(here["value"].size(), 2u) << here.dump();
  // The same two files clash, now with the root folder kept in their relative paths.
  EXPECT_EQ(here["value"][0]["relative_path"], "photos/a.jpg");

  // An entry that would land on the archive itself: replacing it would remove the source.
  testing::write_file(dir / "inner/in.zip", "inner");
  std::filesystem::create_directories(dir / "own");
  // The outer archive own/in.zip holds an entry also called in.zip, so extracting into own/ would
  // write over the archive being read.
  zip_in(dir / "inner", "../own/in.zip in.zip");
  Json own = client.call("check_extract_conflicts", {{"archivePath", dir / "own/in.zip"}, {"destinationDir", dir / "own"}});
  ASSERT_TRUE(own["ok"].get<bool>()) << own.dump();
  ASSERT_EQ(own["value"].size(), 1u) << own.dump();
  EXPECT_EQ(own["value"][0]["relative_path"], "in.zip");
  EXPECT_EQ(own["value"][0]["replace_removes_source"], true);

  // A destination that does not exist has nothing to clash with: the answer is an empty array, not
  // an error.
  Json empty = client.call("check_extract_conflicts",
                           {{"archivePath", dir / "own/in.zip"}, {"destinationDir", dir / "nowhere"}});
  EXPECT_EQ(empty["value"], Json::array());

  Json missing = client.call("check_extract_conflicts", {{"archivePath", dir / "none.zip"}});
  EXPECT_FALSE(missing["ok"].get<bool>());
  // A prefix test, which leaves the reason after the colon open.
  EXPECT_EQ(missing["error"].get<std::string>().rfind("Failed to open zip file: ", 0), 0u) << missing.dump();
}

}  // namespace
}  // namespace nolvo::ipc
