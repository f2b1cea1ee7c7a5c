// The copy/move and delete job commands through the headless host.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
using namespace std::chrono_literals;

// Job events by job id, in arrival order, read from everything the host writes.
class JobEvents {
 public:
  explicit JobEvents(HeadlessClient& client) : client_(client) {}

  // Reads until every job of `ids` has its `finished` event, then for `after` more. False when
  // some job did not finish before the deadline.
  bool wait_finished(const std::set<std::string>& ids, std::string_view finished, std::chrono::milliseconds after = 200ms,
                     std::chrono::seconds deadline = 20s) {
    auto until = std::chrono::steady_clock::now() + deadline;
    // Events may have come in while an earlier call was waiting for its response, so the lines the
    // client has already seen are taken first. Without this a job that finished early would look
    // unfinished.
    take_seen();
    while (!all_finished(ids, finished) && std::chrono::steady_clock::now() < until) {
      // Each read waits one second at most, so the deadline is still checked when the host writes
      // nothing.
      if (std::optional<Json> line = client_.next(1s)) take(*line);
    }
    // The answer is fixed before the reads below, so a job that finishes during them does not turn
    // a missed deadline into success. Those reads go on until the host has been silent for
    // `after`, which is how events sent after the finished one are caught.
    bool done = all_finished(ids, finished);
    while (std::optional<Json> line = client_.next(after)) take(*line);
    return done;
  }

  // The events of `id` as [event, payload] pairs.
  const std::vector<Json>& of(const std::string& id) { return by_job_[id]; }
  // Responses seen, by invoke id.
  const Json& response(int id) { return responses_[id]; }

  // Files one line from the host. Responses go by invoke id, and events only if their payload is
  // an object with a jobId; other lines are dropped. Jobs that share an id share one list, which
  // the reused-id test relies on.
  void take(const Json& line) {
    if (line.value("op", "") == "response") responses_[line["id"].get<int>()] = line;
    if (line.value("op", "") != "event" || !line["payload"].is_object()) return;
    auto id = line["payload"].find("jobId");
    if (id == line["payload"].end()) return;
    by_job_[*id].push_back(Json::array({line["event"], line["payload"]}));
  }

 private:
  // Goes on from where the last call stopped, so a second wait does not count the same line twice.
  void take_seen() {
    const std::vector<Json>& seen = client_.seen();
    for (; seen_used_ < seen.size(); ++seen_used_) take(seen[seen_used_]);
  }
  // True when each id has at least one event named `finished`. An id without events gets an empty
  // list here and counts as unfinished; an empty set of ids is finished at once.
  bool all_finished(const std::set<std::string>& ids, std::string_view finished) {
    for (const std::string& id : ids) {
      const std::vector<Json>& events = by_job_[id];
      bool found = false;
      for (const Json& e : events) found = found || e[0] == finished;
      if (!found) return false;
    }
    return true;
  }

  // Held by reference, so the client must outlive this object.
  HeadlessClient& client_;
  size_t seen_used_ = 0;
  std::map<std::string, std::vector<Json>> by_job_;
  std::map<int, Json> responses_;
};

// Builds the payload expected of a progress event. The callers compare dumped text, so the keys
// must stand in the order the host writes them.
Json progress(std::string_view id, int percent, std::string_view detail, int processed, int total) {
  return {{"jobId", id}, {"percent", percent}, {"detail", detail}, {"processedCount", processed}, {"totalCount", total}};
}

TEST(DeleteJobCommands, MissingPathReportsTwiceThenFinishedAndNothingAfter) {
  testing::TempDir dir, runtime;
  HeadlessClient client = start_host(runtime);
  std::string missing = dir / "missing.txt";
  // A missing path does not refuse the job: the start answers null and the failure is told in the
  // finished event.
  Json r = client.call("start_delete_job", {{"paths", {missing}}, {"useTrash", false}, {"jobId", "d1"}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"], nullptr);

  JobEvents events(client);
  ASSERT_TRUE(events.wait_finished({"d1"}, "delete-job-finished", 300ms));
  const std::vector<Json>& got = events.of("d1");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0][0], "delete-job-progress");
  EXPECT_EQ(got[0][1].dump(), progress("d1", 0, "missing.txt", 0, 1).dump());
  // The count is of paths dealt with, not of paths deleted: the one missing path still brings it
  // to 1 of 1 and 100 percent.
  EXPECT_EQ(got[1][1].dump(), progress("d1", 100, "missing.txt", 1, 1).dump());
  EXPECT_EQ(got[2][0], "delete-job-finished");
  Json finished = {{"jobId", "d1"}, {"success", false}, {"cancelled", false}, {"useTrash", false},
                   {"error", "Path does not exist: " + missing}, {"deletedPaths", Json::array()}};
  EXPECT_EQ(got[2][1].dump(), finished.dump());

  EXPECT_EQ(client.call("cancel_delete_job", {{"jobId", "d1"}})["value"], false);  // removed
}

TEST(DeleteJobCommands, RefusalsBeforeAnyJob) {
  testing::TempDir runtime;
  HeadlessClient client = start_host(runtime);
  // Empty and blank paths are dropped, which leaves nothing to delete. The job is refused and its
  // id never registered, so the cancel of d2 below answers false.
  Json empty = client.call("start_delete_job", {{"paths", {"", " "}}, {"useTrash", true}, {"jobId", "d2"}});
  EXPECT_EQ(empty["error"], "No paths to delete");
  // Without a job id the call fails, and the error must name the argument that is missing.
  Json no_id = client.call("start_delete_job", {{"paths", {"/x"}}, {"useTrash", true}});
  EXPECT_FALSE(no_id["ok"].get<bool>());
  EXPECT_NE(no_id["error"].get<std::string>().find("jobId"), std::string::npos) << no_id.dump();
  EXPECT_EQ(client.call("cancel_delete_job", {{"jobId", "d2"}})["value"], false);
  EXPECT_EQ(client.call("cancel_copy_move_job", {{"jobId", "never"}})["value"], false);
}

TEST(DeleteJobCommands, DeletesToTheTrashAndForGood) {
  testing::TempDir dir, runtime, data_home;
  // XDG_DATA_HOME moves the trash into a temporary folder, so the test does not touch the user's
  // own trash and can look inside it.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_RUNTIME_DIR=" + runtime.path(), "XDG_DATA_HOME=" + data_home.path()});
  testing::write_file(dir / "trash-me.txt", "t");
  testing::write_file(dir / "tree/inner/f.txt", "f");
  Json r1 = client.call("start_delete_job", {{"paths", {dir / "trash-me.txt"}}, {"useTrash", true}, {"jobId", "t"}});
  // The file is listed before the folder that holds it. The folder covers it, so the job reports
  // and deletes one path, not two.
  Json r2 = client.call("start_delete_job",
                        {{"paths", {dir / "tree/inner/f.txt", dir / "tree"}}, {"useTrash", false}, {"jobId", "g"}});
  ASSERT_TRUE(r1["ok"].get<bool>() && r2["ok"].get<bool>());
  JobEvents events(client);
  ASSERT_TRUE(events.wait_finished({"t", "g"}, "delete-job-finished"));
  EXPECT_EQ(events.of("t").back()[1]["deletedPaths"], Json::array({dir / "trash-me.txt"}));
  EXPECT_EQ(events.of("t").back()[1]["useTrash"], true);
  EXPECT_EQ(events.of("g").size(), 3u);  // the file inside the folder is not a path of its own
  EXPECT_EQ(events.of("g").back()[1]["deletedPaths"], Json::array({dir / "tree"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "trash-me.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
  EXPECT_TRUE(std::filesystem::exists(data_home / "Trash/files/trash-me.txt"));
}

TEST(DeleteJobCommands, CancelStopsBetweenPaths) {
  testing::TempDir dir, runtime;
  // The first path is a folder whose file-system calls wait for a gate file, so the cancel lands
  // while it is being deleted, however loaded the machine.
  std::string big = dir / "a-big-folder-that-takes-a-while";
  std::filesystem::create_directory(big);
  for (int i = 0; i < 100; ++i) testing::write_file(big + "/f" + std::to_string(i), "");
  const std::string gate = dir / "gate";
  // File-system calls on the big folder wait until the gate file exists, which is written only
  // after the cancels below.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_RUNTIME_DIR=" + runtime.path(), "NOLVO_HEADLESS_GATE_PATH=" + big,
                                             "NOLVO_HEADLESS_GATE_FILE=" + gate});
  std::vector<std::string> small = {dir / "x1", dir / "x2", dir / "x3"};
  for (const std::string& p : small) testing::write_file(p, "");
  std::vector<std::string> paths = small;
  // The big folder is put last, yet the events below show it handled first, so a job need not
  // follow the order of the request.
  paths.push_back(big);
  Json r = client.call("start_delete_job", {{"paths", paths}, {"useTrash", false}, {"jobId", "c"}});
  ASSERT_EQ(r["value"], nullptr);
  JobEvents events(client);
  // Waits up to ten seconds for the first event, which shows the job is at work before it is
  // cancelled.
  for (auto until = std::chrono::steady_clock::now() + 10s; events.of("c").empty() && std::chrono::steady_clock::now() < until;) {
    if (std::optional<Json> line = client.next(1s)) events.take(*line);
  }
  EXPECT_EQ(client.call("cancel_delete_job", {{"jobId", "c"}})["value"], true);
  // Asking twice gives true both times: a cancelled job stays registered until it has ended, and
  // the closed gate keeps it from ending here.
  EXPECT_EQ(client.call("cancel_delete_job", {{"jobId", "c"}})["value"], true);
  // Opens the gate, so the deletion in progress can go on and the job can reach its next cancel
  // check.
  testing::write_file(gate, "");
  ASSERT_TRUE(events.wait_finished({"c"}, "delete-job-finished"));
  const std::vector<Json>& got = events.of("c");
  ASSERT_EQ(got.size(), 4u);
  // Four paths give steps of 25 percent. The folder already begun is deleted in full and counted,
  // 1 of 4, before the cancel takes effect.
  EXPECT_EQ(got[0][1].dump(), progress("c", 0, "a-big-folder-that-takes-a-while", 0, 4).dump());
  EXPECT_EQ(got[1][1].dump(), progress("c", 25, "a-big-folder-that-takes-a-while", 1, 4).dump());
  // The closing report of a cancelled job jumps to 100 percent with an empty detail and carries no
  // counts.
  EXPECT_EQ(got[2][1].dump(), Json({{"jobId", "c"}, {"percent", 100}, {"detail", ""}}).dump());
  // A cancel is not an error: success is false but error stays null, and deletedPaths still lists
  // what went before the stop.
  Json finished = {{"jobId", "c"}, {"success", false}, {"cancelled", true}, {"useTrash", false},
                   {"error", nullptr}, {"deletedPaths", {big}}};
  EXPECT_EQ(got[3][1].dump(), finished.dump());
  EXPECT_FALSE(std::filesystem::exists(big));
  for (const std::string& p : small) EXPECT_TRUE(std::filesystem::exists(p));
  EXPECT_EQ(client.call("cancel_delete_job", {{"jobId", "c"}})["value"], false);
}

// A file of `size` bytes that takes no disk space (a hole), slow enough to copy to cancel.
// A large file of holes with one byte of data in every mebibyte: cheap to make, yet a copy of it
// goes run by run and asks for a cancel between runs.
void make_sparse(const std::string& path, uintmax_t size) {
  testing::write_file(path, "");
  std::filesystem::resize_file(path, size);
  // Opened for reading as well as writing, because opening for writing alone would truncate the
  // file and lose the size just set.
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  // One step is 1 << 20 bytes, so a file of 1 << 30 bytes gets 1024 single bytes of data.
  for (uintmax_t at = 0; at < size; at += uintmax_t(1) << 20) {
    out.seekp(static_cast<std::streamoff>(at));
    out.put('x');
  }
}

// Builds a request with the required fields alone. The conflict choices are optional and are added
// by the test that needs them.
Json copy_request(std::string_view kind, std::vector<std::string> sources, std::string_view destination,
                  std::string_view job_id) {
  return {{"kind", kind}, {"sourcePaths", sources}, {"destinationPath", destination}, {"jobId", job_id}};
}

// Reads until the first event of `id` came.
void wait_first_event(HeadlessClient& client, JobEvents& events, const std::string& id) {
  // Gives up after ten seconds without failing, so the checks after the call must notice if no
  // event came.
  for (auto until = std::chrono::steady_clock::now() + 10s; events.of(id).empty() && std::chrono::steady_clock::now() < until;) {
    if (std::optional<Json> line = client.next(1s)) events.take(*line);
  }
}

TEST(CopyMoveJobCommands, CopyOfOneFileReportsThreeTimesThenFinished) {
  testing::TempDir dir, runtime;
  testing::write_file(dir / "a.txt", "alpha");
  std::filesystem::create_directory(dir / "out");
  HeadlessClient client = start_host(runtime);
  Json r = client.call("start_copy_move_job", {{"request", copy_request("copy", {dir / "a.txt"}, dir / "out", "cm1")}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"], nullptr);
  JobEvents events(client);
  ASSERT_TRUE(events.wait_finished({"cm1"}, "copy-move-job-finished", 300ms));
  const std::vector<Json>& got = events.of("cm1");
  ASSERT_EQ(got.size(), 4u);  // nothing after the finished event
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i][0], "copy-move-job-progress");
  EXPECT_EQ(got[0][1].dump(), progress("cm1", 0, "a.txt", 0, 1).dump());
  // The middle report joins two names with a dot. For a single file they are the same name, and
  // the last report goes back to the plain one.
  EXPECT_EQ(got[1][1].dump(), progress("cm1", 100, "a.txt · a.txt", 1, 1).dump());
  EXPECT_EQ(got[2][1].dump(), progress("cm1", 100, "a.txt", 1, 1).dump());
  EXPECT_EQ(got[3][0], "copy-move-job-finished");
  // Compared as text, so the order of the keys is checked along with the values. A copy leaves
  // movedPaths empty.
  EXPECT_EQ(got[3][1].dump(),
            R"({"jobId":"cm1","cancelled":false,"success":true,"error":null,"copiedCount":1,"failedCount":0,"skippedCount":0,"movedPaths":[]})");
  EXPECT_EQ(testing::read_file(dir / "out/a.txt"), "alpha");
  EXPECT_EQ(client.call("cancel_copy_move_job", {{"jobId", "cm1"}})["value"], false);
}

TEST(CopyMoveJobCommands, MoveJobWithPerPathChoices) {
  testing::TempDir dir, runtime;
  testing::write_file(dir / "a.txt", "new");
  // A file of the same name already waits at the destination, so the move meets a conflict.
  testing::write_file(dir / "out/a.txt", "old");
  HeadlessClient client = start_host(runtime);
  Json request = copy_request("move", {dir / "a.txt"}, dir / "out", "mv");
  request["conflictResolution"] = nullptr;
  // The general choice is null, so the entry for this path decides. It is matched by the
  // destination path, not by the source.
  request["perPathResolutions"] = {{{"destination_path", dir / "out/a.txt"}, {"resolution", "replace"}}};
  ASSERT_EQ(client.call("start_copy_move_job", {{"request", request}})["value"], nullptr);
  JobEvents events(client);
  ASSERT_TRUE(events.wait_finished({"mv"}, "copy-move-job-finished"));
  const Json& finished = events.of("mv").back()[1];
  // A move reports where each path came from and where it went.
  EXPECT_EQ(finished["movedPaths"], Json::array({{{"from", dir / "a.txt"}, {"to", dir / "out/a.txt"}}}));
  EXPECT_EQ(finished["success"], true);
  EXPECT_EQ(testing::read_file(dir / "out/a.txt"), "new");
}

TEST(CopyMoveJobCommands, BadKindFinishesAndNoSourcesIsRefused) {
  testing::TempDir dir, runtime;
  testing::write_file(dir / "a.txt", "alpha");
  HeadlessClient client = start_host(runtime);
  // The kind is case-sensitive: "Move" is not "move". The start is still accepted, and the mistake
  // comes back as a lone finished event whose counts are null, since no copying began.
  Json r = client.call("start_copy_move_job", {{"request", copy_request("Move", {dir / "a.txt"}, dir.path(), "bad")}});
  EXPECT_EQ(r["value"], nullptr) << r.dump();
  JobEvents events(client);
  ASSERT_TRUE(events.wait_finished({"bad"}, "copy-move-job-finished", 300ms));
  ASSERT_EQ(events.of("bad").size(), 1u);  // no progress
  EXPECT_EQ(events.of("bad")[0][1].dump(),
            R"({"jobId":"bad","cancelled":false,"success":false,"error":"Invalid operation kind","copiedCount":null,"failedCount":null,"skippedCount":null,"movedPaths":[]})");

  // The kind is wrong here too, but the empty source list is what gets reported, and as a refused
  // start with no job behind it.
  Json empty = client.call("start_copy_move_job", {{"request", copy_request("Move", {}, dir.path(), "empty")}});
  EXPECT_EQ(empty["error"], "No source paths");
  EXPECT_EQ(client.call("cancel_copy_move_job", {{"jobId", "empty"}})["value"], false);
  // The job id is a field of the request record, so leaving it out is reported against the
  // argument "request".
  Json no_id = client.call("start_copy_move_job", {{"request", {{"kind", "copy"}, {"sourcePaths", {"/x"}}, {"destinationPath", "/"}}}});
  EXPECT_FALSE(no_id["ok"].get<bool>());
  EXPECT_NE(no_id["error"].get<std::string>().find("request"), std::string::npos) << no_id.dump();
}

TEST(CopyMoveJobCommands, CancelDuringALargeCopy) {
  testing::TempDir dir, runtime;
  // 1 << 30 bytes is 1 GiB, of which only 1024 bytes are written.
  make_sparse(dir / "big.bin", uintmax_t(1) << 30);
  std::filesystem::create_directory(dir / "out");
  // A copy into out/ waits for its cancel, so the cancel finds it running however fast the file
  // system copies or clones.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_RUNTIME_DIR=" + runtime.path(),
                                             "NOLVO_HEADLESS_HOLD_COPY_PATH=" + (dir / "out")});
  ASSERT_EQ(client.call("start_copy_move_job", {{"request", copy_request("copy", {dir / "big.bin"}, dir / "out", "big")}})["value"],
            nullptr);
  JobEvents events(client);
  wait_first_event(client, events, "big");  // the copy has begun
  EXPECT_EQ(client.call("cancel_delete_job", {{"jobId", "big"}})["value"], false);  // the other kind's registry
  EXPECT_EQ(client.call("cancel_copy_move_job", {{"jobId", "big"}})["value"], true);
  // A second cancel finds the job still stopping or already gone: either way it is no error.
  EXPECT_TRUE(client.call("cancel_copy_move_job", {{"jobId", "big"}})["value"].is_boolean());
  ASSERT_TRUE(events.wait_finished({"big"}, "copy-move-job-finished"));
  const std::vector<Json>& got = events.of("big");
  EXPECT_EQ(got.back()[0], "copy-move-job-finished");
  // How many progress events come before the cancel is not fixed, so only their kind is checked,
  // along with the finished event being last.
  for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i][0], "copy-move-job-progress");
  // The file that was cut short is counted neither as copied nor as failed nor as skipped.
  EXPECT_EQ(got.back()[1].dump(),
            R"({"jobId":"big","cancelled":true,"success":false,"error":null,"copiedCount":0,"failedCount":0,"skippedCount":0,"movedPaths":[]})");
  EXPECT_EQ(client.call("cancel_copy_move_job", {{"jobId", "big"}})["value"], false);
}

TEST(CopyMoveJobCommands, ReusedIdReachesOnlyTheNewerJob) {
  testing::TempDir dir, runtime;
  // The older job copies 256 MiB and the newer one 1 GiB. They go to different folders so that the
  // host can slow the one and hold the other.
  make_sparse(dir / "a.bin", uintmax_t(256) << 20);
  make_sparse(dir / "b.bin", uintmax_t(1) << 30);
  std::filesystem::create_directory(dir / "out");
  std::filesystem::create_directory(dir / "held");
  // Copies into out/ wait a millisecond at each cancel check, so the older job is likely still
  // running when the newer one starts; a copy into held/ waits for its cancel.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_RUNTIME_DIR=" + runtime.path(),
                                             "NOLVO_HEADLESS_SLOW_PATH=" + (dir / "out"),
                                             "NOLVO_HEADLESS_HOLD_COPY_PATH=" + (dir / "held")});
  JobEvents events(client);
  ASSERT_EQ(client.call("start_copy_move_job", {{"request", copy_request("copy", {dir / "a.bin"}, dir / "out", "same")}})["value"],
            nullptr);
  wait_first_event(client, events, "same");
  ASSERT_EQ(client.call("start_copy_move_job", {{"request", copy_request("copy", {dir / "b.bin"}, dir / "held", "same")}})["value"],
            nullptr);
  // Both jobs were started under this id. The cancel has to reach the one in held/, which does not
  // go on without it, and leave the older one alone.
  EXPECT_EQ(client.call("cancel_copy_move_job", {{"jobId", "same"}})["value"], true);
  // Two finished events under the one id: the older job ran to its end, the newer one stopped.
  auto until = std::chrono::steady_clock::now() + 20s;
  // wait_finished would be content with the first finished event of the id, so this gathers the
  // payloads of all of them and the loop below waits for two.
  auto finished = [&] {
    std::vector<Json> out;
    for (const Json& e : events.of("same"))
      if (e[0] == "copy-move-job-finished") out.push_back(e[1]);
    return out;
  };
  while (finished().size() < 2 && std::chrono::steady_clock::now() < until) {
    if (std::optional<Json> line = client.next(1s)) events.take(*line);
  }
  std::vector<Json> records = finished();
  ASSERT_EQ(records.size(), 2u);
  std::map<bool, Json> by_cancelled;
  // Keyed by the cancelled flag, as either job may finish first. Two records with the same flag
  // would fall into one entry and fail the size check.
  for (const Json& r : records) by_cancelled[r["cancelled"].get<bool>()] = r;
  ASSERT_EQ(by_cancelled.size(), 2u);
  EXPECT_EQ(by_cancelled[false]["success"], true);
  // The full length shows that the older copy ran to its end, and the missing file in held/ that
  // the cancelled one left nothing behind.
  EXPECT_EQ(std::filesystem::file_size(dir / "out/a.bin"), uintmax_t(256) << 20);
  EXPECT_FALSE(std::filesystem::exists(dir / "held/b.bin"));
  EXPECT_EQ(client.call("cancel_copy_move_job", {{"jobId", "same"}})["value"], false);
}

// Many jobs at once: every job gets all its progress events in order, then its finished event.
TEST(JobCommandsStress, ThousandConcurrentJobsLoseNoEvents) {
  testing::TempDir dir, runtime;
  std::filesystem::create_directory(dir / "out");
  // Each copy job gets a source file of its own, and all of them copy into the same folder.
  for (int i = 0; i < 500; ++i) testing::write_file(dir / ("src/f" + std::to_string(i)), "x");
  HeadlessClient client = start_host(runtime);
  JobEvents events(client);
  std::set<std::string> copies, deletions;
  for (int i = 0; i < 500; ++i) {
    std::string n = std::to_string(i);
    copies.insert("c" + n);
    deletions.insert("d" + n);
    // invoke sends the command without waiting for its response, so many jobs overlap. The
    // responses are picked up with the events and checked at the end.
    client.invoke("start_copy_move_job", {{"request", copy_request("copy", {dir / ("src/f" + n)}, dir / "out", "c" + n)}});
    client.invoke("start_delete_job", {{"paths", {dir / ("none" + n)}}, {"useTrash", false}, {"jobId", "d" + n}});
    // Every 25 rounds, at i = 24, 49 and so on up to 499, the lines that are ready are read
    // without waiting, so the host's output does not pile up while commands are still being sent.
    if (i % 25 == 24) {
      while (std::optional<Json> line = client.next(0ms)) events.take(*line);
    }
  }
  // The first wait has no quiet period, because the second one follows at once and its 200 ms also
  // catch late events of the copies.
  ASSERT_TRUE(events.wait_finished(copies, "copy-move-job-finished", 0ms));
  ASSERT_TRUE(events.wait_finished(deletions, "delete-job-finished", 200ms));
  for (int i = 0; i < 500; ++i) {
    std::string n = std::to_string(i);
    const std::vector<Json>& c = events.of("c" + n);
    // Three progress events and the finished one. More would mean an event sent twice or too late,
    // fewer a lost one.
    ASSERT_EQ(c.size(), 4u) << n;
    EXPECT_EQ(c[0][1]["percent"], 0) << n;
    EXPECT_EQ(c[1][1]["detail"], "f" + n + " · f" + n) << n;
    EXPECT_EQ(c[2][1]["processedCount"], 1) << n;
    EXPECT_EQ(c[3][1]["success"], true) << n;
    const std::vector<Json>& d = events.of("d" + n);
    // The paths to delete do not exist, so each of these jobs gives two progress events and a
    // finished one.
    ASSERT_EQ(d.size(), 3u) << n;
    EXPECT_EQ(d[0][1]["percent"], 0) << n;
    EXPECT_EQ(d[1][1]["percent"], 100) << n;
    EXPECT_EQ(d[2][0], "delete-job-finished") << n;
  }
  // Invoke ids count up from 1, and two commands in each of 500 rounds make 1000. Another call on
  // this client before the loop would shift them.
  for (int id = 1; id <= 1000; ++id) EXPECT_EQ(events.response(id)["value"], nullptr) << id;
  // The events alone do not prove the work was done, so the copies are looked up on disk as well.
  for (int i = 0; i < 500; ++i) EXPECT_TRUE(std::filesystem::exists(dir / ("out/f" + std::to_string(i))));
}

}  // namespace
}  // namespace nolvo::ipc
