// The archive job commands through the headless host.

#include <gtest/gtest.h>

#include <algorithm>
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

// Every archive event of `job_id`, in order, read until the finished event and for `after` more.
std::vector<Json> job_events(HeadlessClient& client, const std::string& job_id, std::chrono::milliseconds after) {
  // Events may have arrived before this call, so the lines already seen are searched before new
  // ones are read.
  std::vector<Json> lines = client.seen();
  std::vector<Json> out;
  bool finished = false;
  auto take = [&](const Json& line) {
    // The op test must come first: a reply may have no payload, and the const operator[] must not
    // be used on a missing key. The default "" lets an event without a jobId be skipped.
    if (line["op"] != "event" || line["payload"].value("jobId", "") != job_id) return;
    out.push_back(line);
    if (line["event"] == "archive-job-finished") finished = true;
  };
  for (const Json& line : lines) take(line);
  // Ten seconds bound the whole wait and one second each read, so an empty read does not end the
  // loop. On timeout the events gathered so far are returned, and the caller's checks have to
  // notice that the finished event is missing.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    std::optional<Json> line = client.next(std::chrono::seconds(1));
    if (line) take(*line);
  }
  while (std::optional<Json> line = client.next(after)) take(*line);
  // Reached only when a read that waited `after` came back empty. Each line starts that wait
  // again, even one that belongs to another job.
  return out;
}

TEST(ArchiveCommands, CompressJobEmitsProgressThenFinished) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "photos");
  testing::write_file(dir / "photos/a.txt", "alpha");
  testing::write_file(dir / "photos/b.txt", "beta");
  // Declared before the client, so it is destroyed after it and the host keeps its runtime folder
  // while it is in use.
  testing::TempDir runtime;
  HeadlessClient client = start_host(runtime);

  Json request = {{"kind", "compress"}, {"sourcePaths", {dir / "photos"}}, {"destinationZipPath", dir / "p.zip"}};
  Json r = client.call("start_archive_job", {{"request", request}, {"jobId", "job-1"}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"], "job-1");

  std::vector<Json> events = job_events(client, "job-1", std::chrono::milliseconds(300));
  // At least one progress event and the finished event; without this check, back() below could be
  // called on an empty vector.
  ASSERT_GE(events.size(), 2u);
  // Leaves out the last event, which is checked separately. Writing the bound as i + 1 also avoids
  // size() - 1, which would wrap around on an empty vector.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "archive-job-progress");
    // Checks the order of the keys too: jobId has to be the first member of the payload.
    EXPECT_EQ(events[i]["payload"].begin().key(), "jobId");
  }
  // Nothing comes after the finished record.
  EXPECT_EQ(events.back()["event"], "archive-job-finished");
  Json finished = {{"jobId", "job-1"}, {"success", true}, {"cancelled", false}, {"error", nullptr},
                   {"resultPath", dir / "p.zip"}};
  // Comparing the dumped text makes key order count, and requires `error` to be present as null
  // instead of left out.
  EXPECT_EQ(events.back()["payload"].dump(), finished.dump());
  // Has a separate tool read the archive through and test its entries; exit status 0 means it
  // found no errors.
  EXPECT_EQ(std::system(("unzip -tq '" + (dir / "p.zip") + "' >/dev/null").c_str()), 0);

  // The job has finished, so its id no longer names anything that can be cancelled.
  Json cancel = client.call("cancel_archive_job", {{"jobId", "job-1"}});
  EXPECT_EQ(cancel["value"], false);
}

// '\\' is an ordinary name character: names holding it come back unchanged from our own archive.
TEST(ArchiveCommands, BackslashNamesSurviveCompressThenExtract) {
  testing::TempDir dir;
  testing::write_file(dir / "src/back\\slash.txt", "one");
  // Here the backslash is in a folder name, above it is in a file name, so both kinds of entry are
  // covered.
  testing::write_file(dir / "src/a\\b/in.txt", "two");
  testing::TempDir runtime;
  HeadlessClient client = start_host(runtime);

  Json compress = {{"kind", "compress"}, {"sourcePaths", {dir / "src"}}, {"destinationZipPath", dir / "s.zip"}};
  ASSERT_TRUE(client.call("start_archive_job", {{"request", compress}, {"jobId", "c"}})["ok"].get<bool>());
  // The reply to the start call does not mean the archive is complete. The finished event is
  // awaited here because the extraction below reads the same file.
  std::vector<Json> packed = job_events(client, "c", std::chrono::milliseconds(0));
  ASSERT_FALSE(packed.empty());
  ASSERT_EQ(packed.back()["payload"]["success"], true) << packed.back().dump();
  Json extract = {{"kind", "extractHere"}, {"archivePath", dir / "s.zip"}, {"destinationDir", dir / "out"}};
  // Needs an id other than "c", because job_events also goes through the lines already seen and
  // would pick up the compress job's events.
  ASSERT_TRUE(client.call("start_archive_job", {{"request", extract}, {"jobId", "x"}})["ok"].get<bool>());
  std::vector<Json> unpacked = job_events(client, "x", std::chrono::milliseconds(0));
  ASSERT_FALSE(unpacked.empty());
  ASSERT_EQ(unpacked.back()["payload"]["success"], true) << unpacked.back().dump();

  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "out")) {
    names.push_back(std::filesystem::relative(e.path(), dir / "out").string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // If the backslash were taken as a separator, `a\b` would appear as a folder `a` holding `b`,
  // and this exact list would not match.
  EXPECT_EQ(names, (std::vector<std::string>{"src", "src/a\\b", "src/a\\b/in.txt", "src/back\\slash.txt"}));
  EXPECT_EQ(testing::read_file(dir / "out/src/a\\b/in.txt"), "two");
}

// A missing archive does not fail the call. The start is answered with ok and an id, and the error
// arrives in the job's single event.
TEST(ArchiveCommands, ExtractJobOfMissingArchiveFailsWithGeneratedId) {
  testing::TempDir runtime;
  HeadlessClient client = start_host(runtime);
  Json request = {{"kind", "extractHere"}, {"archivePath", "/tmp/none.zip"}, {"destinationDir", "/tmp"}};
  Json r = client.call("start_archive_job", {{"request", request}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  std::string id = r["value"];
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // id is left open.
  EXPECT_EQ(id.rfind("archive-", 0), 0u);
  std::vector<Json> events = job_events(client, id, std::chrono::milliseconds(100));
  ASSERT_EQ(events.size(), 1u);
  std::string error = events[0]["payload"]["error"];
  EXPECT_EQ(error.rfind("Failed to open zip file: ", 0), 0u) << error;
}

TEST(ArchiveCommands, CancelUnknownAndBadRequests) {
  testing::TempDir runtime;
  HeadlessClient client = start_host(runtime);
  EXPECT_EQ(client.call("cancel_archive_job", {{"jobId", "nope"}})["value"], false);

  const std::string prefix = "invalid args `request` for command `start_archive_job`: ";
  // `error` holds only the part after the shared prefix. The cases go from a missing or unknown
  // tag, through missing and mistyped fields, to errors inside the elements of perPathResolutions.
  struct Case {
    Json request;
    std::string error;
  } cases[] = {
      {{{"sourcePaths", Json::array()}}, "missing field `kind`"},
      {{{"kind", "zip"}},
       "unknown variant `zip`, expected one of `compress`, `extractHere`, `extractToNamedFolder`"},
      {{{"kind", "extractHere"}, {"archivePath", "/a.zip"}}, "missing field `destinationDir`"},
      {{{"kind", "compress"}, {"sourcePaths", "x"}, {"destinationZipPath", "/a.zip"}},
       "invalid type: string \"x\", expected a sequence"},
      {Json(3), "invalid type: integer `3`, expected internally tagged enum ArchiveJobRequest"},
      {{{"kind", "extractHere"}, {"archivePath", "/a.zip"}, {"destinationDir", "/d"}, {"perPathResolutions", 3}},
       "invalid type: integer `3`, expected a sequence"},
      {{{"kind", "extractHere"},
        {"archivePath", "/a.zip"},
        {"destinationDir", "/d"},
        {"perPathResolutions", Json::array({{{"destination_path", "/d/a"}}})}},
       "missing field `resolution`"},
      {{{"kind", "extractToNamedFolder"},
        {"archivePath", "/a.zip"},
        {"perPathResolutions", Json::array({{{"destination_path", 5}, {"resolution", "skip"}}})}},
       "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    // Each case uses the same id, so the cancel call at the end can show that none of them left a
    // job behind.
    Json r = client.call("start_archive_job", {{"request", c.request}, {"jobId", "bad"}});
    EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["error"], prefix + c.error) << r.dump();
  }
  // A field named twice, as text (a JSON value cannot hold it).
  const std::pair<const char*, const char*> doubled[] = {
      {R"({"kind":"compress","kind":"compress","sourcePaths":[],"destinationZipPath":"/a.zip"})", "kind"},
      {R"({"kind":"extractHere","archivePath":"/a.zip","destinationDir":"/d","destinationDir":"/e"})",
       "destinationDir"},
      {R"({"kind":"extractHere","archivePath":"/a.zip","destinationDir":"/d",)"
       R"("perPathResolutions":[{"destination_path":"/d/a","resolution":"skip","resolution":"skip"}]})",
       "resolution"},
  };
  // Raw lines carry their own ids; the increment comes before use, so the first one sent is 901.
  int id = 900;
  for (const auto& [request, field] : doubled) {
    // The request text is pasted in unparsed to keep the doubled field. The closing braces end the
    // payload and then the outer object.
    client.send_line(R"({"op":"invoke","id":)" + std::to_string(++id) +
                     R"(,"cmd":"start_archive_job","window":"main","payload":{"jobId":"bad","request":)" + request +
                     "}}");
    auto r = client.response(id);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["error"], prefix + "duplicate field `" + field + "`") << request;
  }
  // False shows that no refused request was registered as a job under this id.
  EXPECT_EQ(client.call("cancel_archive_job", {{"jobId", "bad"}})["value"], false);
}

}  // namespace
}  // namespace nolvo::ipc
