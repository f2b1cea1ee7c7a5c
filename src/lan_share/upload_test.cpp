// Uploads over real sockets on 127.0.0.1 into a real temporary folder.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "runtime/runtime.hpp"
#include "src/http_server/server.hpp"
#include "src/lan_share/internal/handlers.hpp"
#include "src/lan_share/internal/routes.hpp"
#include "src/lan_share/internal/upload_temps.hpp"
#include "testing/beast_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::lan_share {
namespace {

namespace stdfs = std::filesystem;
using testing::BeastClient;

// One file part of a form: the field's name, the file name as the client sends it, and the
// content.
struct FilePart {
  std::string field, file_name, data;
};

// Builds a multipart body with the boundary BND: the file parts in the given order, then an
// optional text field without a file name, then the closing delimiter. Names are inserted
// unescaped, so a quote in one would break the header.
std::string form(const std::vector<FilePart>& parts, std::string_view text_field = {}) {
  std::string body;
  for (const FilePart& p : parts) {
    body += "--BND\r\nContent-Disposition: form-data; name=\"" + p.field + "\"; filename=\"" + p.file_name +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + p.data + "\r\n";
  }
  if (!text_field.empty()) {
    body += "--BND\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n" + std::string(text_field) + "\r\n";
  }
  return body + "--BND--\r\n";
}

// Content-Length comes from the real body size. `type` can be replaced to send a content type
// without a boundary.
std::string post(std::string_view target, const std::string& body,
                 std::string_view type = "multipart/form-data; boundary=BND") {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sorted because a directory iterator gives no fixed order. Hidden files and folders are included,
// so leftover temporaries show up in the comparisons.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets a fresh share with a.txt and an empty folder sub, served by a real server.
// Members are destroyed in reverse order, so the server goes before the router and runtime it was
// started with, and the folder goes last.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(dir / "share/sub");
    testing::write_file(dir / "share/a.txt", "existing");
    auto state = std::make_shared<LanShareState>();
    state->root = dir / "share";
    router = build_ftp_share_router(state);
    // Port 0 makes the system choose a free one; clients ask the server for it through port().
    auto started = http_server::Server::start(rt, "127.0.0.1", 0, router);
    ASSERT_TRUE(started);
    server = std::move(*started);
  }

  // Opens a connection of its own for each call, so it can be used from several threads at once.
  testing::ClientResponse upload(std::string_view target, const std::string& body) {
    BeastClient c(server->port());
    c.send(post(target, body));
    return c.read();
  }

  testing::TempDir dir;
  runtime::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<http_server::Router> router;
  std::unique_ptr<http_server::Server> server;
};

// Five file parts yield three files. The first photo.jpg finds two names taken and becomes photo
// (2).jpg, the empty file counts, and evil.txt loses its leading path. The part named ".." is
// skipped, and the name of 300 bytes exceeds the 255 that common Linux file systems allow. Field
// names play no part.
TEST_F(UploadTest, StoresPartsUnderFreeNamesWhateverTheirFields) {
  testing::write_file(dir / "share/sub/photo.jpg", "0");
  testing::write_file(dir / "share/sub/photo (1).jpg", "1");
  auto r = upload("/api/upload?path=sub", form({{"files", "photo.jpg", "new"},
                                                {"file", "empty.bin", ""},
                                                {"x", "..\\..\\evil.txt", "evil"},
                                                {"files", "..", "skipped"},
                                                {"files", std::string(300, 'n'), "too long"}},
                                               "a text field"));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"uploaded\":3}");
  EXPECT_EQ(names_in(dir / "share/sub"),
            (std::vector<std::string>{"empty.bin", "evil.txt", "photo (1).jpg", "photo (2).jpg", "photo.jpg"}));
  EXPECT_EQ(testing::read_file(dir / "share/sub/photo (2).jpg"), "new");
  EXPECT_EQ(testing::read_file(dir / "share/sub/empty.bin"), "");
  // A form with text alone is no error: it answers with a count of zero.
  EXPECT_EQ(upload("/api/upload", form({}, "only text")).body, "{\"uploaded\":0}");
}

TEST_F(UploadTest, RefusesBadTargetsAndBodies) {
  const std::string body = form({{"files", "z.txt", "z"}});
  struct Case {
    std::string_view target;
    unsigned status;
    std::string_view text;
  };
  // The cases cover a missing folder, a file as target, a path above the share and a repeated
  // parameter. An empty `text` means that only the status is compared.
  for (const Case& k :
       {Case{"/api/upload?path=missing", 404, "Invalid upload path"},
        Case{"/api/upload?path=a.txt", 400, "Target is not a directory"},
        Case{"/api/upload?path=..", 403, "Invalid upload path"}, Case{"/api/upload?path=a&path=b", 400, ""}}) {
    auto r = upload(k.target, body);
    EXPECT_EQ(r.status, k.status) << k.target;
    if (!k.text.empty()) {
      EXPECT_EQ(r.body, k.text) << k.target;
    }
  }
  // A content type without a boundary is refused before any part is read. The last check also
  // covers the cases above, as z.txt must not have reached the share's root.
  BeastClient c(server->port());
  c.send(post("/api/upload", body, "text/plain"));
  auto r = c.read();
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.body, "Invalid `boundary` for `multipart/form-data` request");
  EXPECT_FALSE(stdfs::exists(dir / "share/z.txt"));
}

// Sixteen uploads race for a.txt. An upload loses a try only when another one has just taken the
// name, so it can lose at most 15 times, which the 16 attempts in claim() cover. Sixteen names
// with sixteen different contents show that nothing was replaced.
TEST_F(UploadTest, ConcurrentUploadsOfOneNameNeverOverwrite) {
  std::vector<std::thread> threads;
  std::vector<std::string> answers(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      // Each thread writes only its own element of a vector that no longer grows, so no lock is
      // needed; join() comes before the reading.
      answers[i] = upload("/api/upload?path=sub", form({{"files", "a.txt", "content " + std::to_string(i)}})).body;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, "{\"uploaded\":1}");
  std::set<std::string> contents;
  for (const auto& name : names_in(dir / "share/sub")) contents.insert(testing::read_file(dir / ("share/sub/" + name)));
  EXPECT_EQ(names_in(dir / "share/sub").size(), 16u);
  EXPECT_EQ(contents.size(), 16u);
}

// The limit of 50,000 bytes falls inside the second file: one.bin takes 1,000 bytes plus headers,
// two.bin would need 100,000. The first is already stored when the body breaks off, and the
// second's temporary must be gone.
TEST_F(UploadTest, ABodyCutByTheLimitKeepsTheFilesBeforeIt) {
  const std::string first(1000, 'f'), second(100'000, 's');
  const std::string body = form({{"files", "one.bin", first}, {"files", "two.bin", second}});
  // The running server is stopped before the router's limit changes, then a new one starts with
  // the same router.
  server.reset();
  router->set_body_limit(50'000);
  server = std::move(*http_server::Server::start(rt, "127.0.0.1", 0, router));
  BeastClient c(server->port());
  c.send(post("/api/upload?path=sub", body));
  auto r = c.read();
  EXPECT_EQ(r.body, "{\"uploaded\":1}");
  // The handler asks for the connection to be closed after a broken body.
  EXPECT_FALSE(r.keep_alive);
  EXPECT_EQ(names_in(dir / "share/sub"), std::vector<std::string>{"one.bin"});
  EXPECT_EQ(testing::read_file(dir / "share/sub/one.bin"), first);
}

// A request without a body.
class NoBody final : public http_server::BodyReader {
 public:
  // An empty view stands for the end of the body, so this one ends at once.
  runtime::Task<Result<std::string_view>> read_some() override { co_return std::string_view(); }
};

// Calls the handler directly, without a server. The query and boundary are valid, so the refusal
// comes from `hub_files` being set, and the body is not read.
TEST_F(UploadTest, AHubTakesNoUploads) {
  LanShareState hub;
  hub.root = dir / "share";
  hub.hub_files = std::vector<std::string>{dir / "share/a.txt"};
  NoBody body;
  http_server::Response r = rt.block_on(handle_share_upload(hub, "", "multipart/form-data; boundary=b", body));
  EXPECT_EQ(r.status, 403u);
  EXPECT_EQ(r.body, "Upload not allowed");
}

// While an upload runs, its temporary file is neither listed nor served.
TEST_F(UploadTest, AnUploadInProgressIsNeitherListedNorServed) {
  BeastClient uploading(server->port());
  const std::string head =
      "--BND\r\nContent-Disposition: form-data; name=\"files\"; filename=\"big.bin\"\r\n\r\n" +
      std::string(100'000, 'b');
  // The header announces 10,000,000 bytes but only about 100,000 follow. The handler therefore
  // waits for more and its temporary stays in place during the checks.
  uploading.send("POST /api/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=BND\r\n"
                 "Content-Length: 10000000\r\n\r\n" +
                 head);  // and the rest never comes while we look
  std::string temp;
  // The temporary appears at an unknown moment, so the folder is polled up to 1,000 times with 10
  // ms pauses, about ten seconds in all.
  for (int i = 0; i < 1000 && temp.empty(); ++i) {
    for (const std::string& name : names_in(dir / "share")) {
      if (name.starts_with(".upload.")) temp = name;
    }
    if (temp.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(temp.empty());

  BeastClient c(server->port());
  const auto listing = c.get("/api/list");
  EXPECT_EQ(listing.status, 200u);
  EXPECT_NE(listing.body.find("a.txt"), std::string::npos) << listing.body;
  EXPECT_EQ(listing.body.find(".upload."), std::string::npos) << listing.body;
  // The second target hides its slashes as %2F and goes through sub and back, so it names the same
  // file by a detour. Both must get the same answer as a missing file.
  for (const std::string& target : {"/files/" + temp, "/files/sub%2F..%2F" + temp}) {
    const auto r = c.get(target);
    EXPECT_EQ(r.status, 404u) << target;
    EXPECT_EQ(r.body, "File not found") << target;
  }
  // A regular file beside the temporary is still served, so the 404 is not caused by the folder
  // being busy.
  EXPECT_EQ(c.get("/files/a.txt").body, "existing");
}

// The id of a process that has ended.
uint32_t ended_process_id() {
  // The child leaves through _exit so that it runs none of the test program's exit handlers.
  // waitpid then reaps it; until that happens the process id would still exist.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<uint32_t>(child);
}

// Temporaries of ended processes go: at a share's start (its folder) and at an upload (the
// target folder); those of running processes, and everything else, stay.
TEST_F(UploadTest, TemporariesOfEndedProcessesAreRemoved) {
  const std::string ended = std::to_string(ended_process_id());
  const std::string self = std::to_string(getpid());
  // Only the first name qualifies for removal. The second belongs to this process, the third to
  // process 1, the fourth has another stem and the last lacks the leading dot.
  const std::vector<std::string> files = {".upload." + ended + ".3.tmp", ".upload." + self + ".4.tmp",
                                          ".upload.1.4.tmp" /* init runs */, ".notes." + ended + ".3.tmp",
                                          "upload." + ended + ".3.tmp"};
  for (const std::string folder : {"share/", "share/sub/"}) {
    for (const std::string& name : files) testing::write_file(dir / (folder + name), "x");
    // A folder with a matching name and an ended process must also stay, as it is no file.
    stdfs::create_directory(dir / (folder + ".upload." + ended + ".5.tmp"));
  }
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> kept = {".notes." + ended + ".3.tmp", ".upload.1.4.tmp",
                                         ".upload." + ended + ".5.tmp", ".upload." + self + ".4.tmp",
                                         "upload." + ended + ".3.tmp"};

  // One removal: the temporary of the ended process. The same files in share/sub are not touched
  // by this call.
  EXPECT_EQ(remove_stale_upload_temps(dir / "share"), 1u);
  std::vector<std::string> root_kept = kept;
  root_kept.push_back("a.txt");
  root_kept.push_back("sub");
  EXPECT_EQ(names_in(dir / "share"), sorted(root_kept));

  // The upload cleans sub before it stores n.txt. Its own temporary has become that file, so no
  // extra name is left.
  EXPECT_EQ(upload("/api/upload?path=sub", form({{"files", "n.txt", "n"}})).body, "{\"uploaded\":1}");
  std::vector<std::string> sub_kept = kept;
  sub_kept.push_back("n.txt");
  EXPECT_EQ(names_in(dir / "share/sub"), sorted(sub_kept));

  // A file sent under such a name is not taken in: it would be hidden, and could be removed.
  EXPECT_EQ(upload("/api/upload", form({{"files", ".upload." + ended + ".9.tmp", "x"}})).body, "{\"uploaded\":0}");
}

}  // namespace
}  // namespace nolvo::lan_share
