// File serving over real sockets on 127.0.0.1: the route tables on the HTTP server layer.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/faulty_fs.hpp"
#include "runtime/runtime.hpp"
#include "src/http_server/server.hpp"
#include "src/lan_share/internal/routes.hpp"
#include "testing/beast_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::lan_share {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::BeastClient;

// The step of 7 runs through all 26 letters, and i / 251 shifts the sequence by one every 251
// bytes: index 250 gives 'i', index 251 gives 'q' instead of 'p'. Text moved by 4096 bytes differs
// from the original at each position (the sum changes by 10 or 11 modulo 26), so a lost or
// repeated chunk cannot compare equal.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // x lies beside the share, not in it: it exists and is readable, so a refusal to serve it
    // comes from containment and not from absence.
    stdfs::create_directories(dir / "share/sub");
    testing::write_file(dir / "x", "outside");
    big = pattern(1'000'000);
    testing::write_file(dir / "share/video.mp4", big);
  }

  // Serves `router` on 127.0.0.1 at a free port.
  void serve(std::shared_ptr<http_server::Router> router) {
    // Port 0 lets the system pick a free port; tests read the real one from server->port().
    auto started = http_server::Server::start(rt, "127.0.0.1", 0, std::move(router));
    ASSERT_TRUE(started) << started.error().message;
    server = std::move(*started);
  }
  void serve_folder() {
    auto state = std::make_shared<LanShareState>();
    state->root = dir / "share";
    serve(build_ftp_share_router(state));
  }

  // Members are destroyed in reverse order: the server goes first, then the runtime it was started
  // on, and the directory with the served files last.
  testing::TempDir dir;
  std::string big;
  runtime::Runtime rt{{.worker_threads = 2}};
  std::unique_ptr<http_server::Server> server;
};

TEST_F(ServingTest, RangesAndWholeFiles) {
  serve_folder();
  // One connection carries the whole test, so a body of the wrong length would also upset the
  // response after it.
  BeastClient c(server->port());
  struct Case {
    std::string_view range;
    unsigned status;
    uint64_t first, last;  // of the body
    std::string_view content_range;
  };
  // Several ranges, or a start at the size itself (1000000), give the whole file with 200 and no
  // Content-Range. An end past the file is cut to 999999, and a suffix of 5 starts at 1000000 - 5
  // = 999995. The last case is 8192 - 4095 + 1 = 4098 bytes, just over one 4096-byte chunk.
  const Case cases[] = {
      {"bytes=0-10,20-30", 200, 0, 999'999, ""},
      {"", 200, 0, 999'999, ""},
      {"bytes=1000000-", 200, 0, 999'999, ""},
      {"bytes=0-", 206, 0, 999'999, "bytes 0-999999/1000000"},
      {"bytes=999000-999999999", 206, 999'000, 999'999, "bytes 999000-999999/1000000"},
      {"bytes=-5", 206, 999'995, 999'999, "bytes 999995-999999/1000000"},
      {"bytes=4095-8192", 206, 4095, 8192, "bytes 4095-8192/1000000"},
  };
  for (const Case& k : cases) {
    // An empty range sends no Range header at all, rather than a header without a value.
    auto r = c.get("/files/video.mp4", k.range.empty() ? "" : "Range: " + std::string(k.range) + "\r\n");
    EXPECT_EQ(r.status, k.status) << k.range;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(k.last - k.first + 1)) << k.range;
    EXPECT_EQ(r.header("Content-Range"), k.content_range) << k.range;
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    // EXPECT_TRUE on the comparison keeps a mismatch from printing up to a megabyte of text.
    EXPECT_TRUE(r.body == big.substr(k.first, k.last - k.first + 1)) << k.range;
    EXPECT_TRUE(r.keep_alive);
  }
  // HEAD: the headers of GET, no body; the connection goes on.
  c.send_get("/files/video.mp4", "Range: bytes=10-19\r\n", "HEAD");
  // Content-Length announces 19 - 10 + 1 = 10 bytes that never follow, so the client has to be
  // told not to wait for a body.
  auto head = c.read(true);
  EXPECT_EQ(head.status, 206u);
  EXPECT_EQ(head.header("Content-Length"), "10");
  EXPECT_EQ(head.body, "");
  // The header order of the routine.
  auto r = c.get("/files/video.mp4", "Range: bytes=1-2\r\n");
  std::vector<std::string> names;
  for (const auto& f : r.headers) names.emplace_back(f.name_string());
  // Comparing the whole list also catches a header added by another layer, not just a changed
  // order.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges",
                                             "Content-Disposition"}));
}

TEST_F(ServingTest, NamesTypesAndRefusals) {
  testing::write_file(dir / "share/Ünïcode clip.mp4", "v");
  testing::write_file(dir / "share/empty.bin", "");
  serve_folder();
  BeastClient c(server->port());
  // The name makes a round trip: the escapes are decoded to find the file and encoded again in
  // Content-Disposition.
  auto r = c.get("/files/%C3%9Cn%C3%AFcode%20clip.mp4");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Content-Type"), "video/mp4");
  EXPECT_EQ(r.header("Content-Disposition"), "inline; filename*=UTF-8''%C3%9Cn%C3%AFcode%20clip.mp4");
  // An empty file has no byte 0, so even "bytes=0-" cannot be met and the answer is a plain 200 of
  // length 0.
  r = c.get("/files/empty.bin", "Range: bytes=0-\r\n");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Content-Length"), "0");

  struct Refusal {
    std::string_view method, target;
    unsigned status;
    std::string_view body;
  };
  // Status and text vary separately: a folder and a missing file are both 404 but with different
  // bodies, while an existing file outside the share is 403. %FF is not valid UTF-8 and fails as a
  // bad request. A known route with the wrong method gives 405, an unknown route 404.
  const Refusal refusals[] = {
      {"GET", "/files/sub", 404, "File not found"},
      {"GET", "/files/../x", 403, "Invalid path"},
      {"GET", "/files/missing", 404, "Invalid path"},
      {"GET", "/files/%FF", 400, ""},
      {"DELETE", "/api/list", 405, ""},
      {"GET", "/nowhere", 404, ""},
  };
  for (const Refusal& k : refusals) {
    c.send_get(k.target, {}, k.method);
    r = c.read();
    EXPECT_EQ(r.status, k.status) << k.target;
    // An empty expected body means that the body is not checked, not that it must be empty.
    if (!k.body.empty()) {
      EXPECT_EQ(r.body, k.body) << k.target;
    }
  }
}

// Links, ".." and encoded separators: a file is served only where its resolved path lies in the
// share, under the resolved file's own name; plain names and links take different ways inside.
TEST_F(ServingTest, LinksAndDotsResolveBeforeTheContainmentCheck) {
  testing::write_file(dir / "share/sub/in.txt", "inside");
  // Relative targets are resolved from the folder that holds the link, here share: "../x" leads to
  // the outside file and ".." to the folder above the share.
  for (auto [target, name] : std::initializer_list<std::pair<std::string, std::string>>{
           {"sub/in.txt", "rel_link.bin"},
           {dir / "share/sub/in.txt", "abs_link.bin"},
           {"../x", "out_link"},
           {"..", "up"},
           {"sub", "sub_link"},
           {"nowhere", "dangling"},
           {"loop", "loop"}}) {
    // symlink stores the target text without looking it up, which is what lets the dangling link
    // and the link to itself be created.
    ASSERT_EQ(::symlink(target.c_str(), (dir / "share/" + name).c_str()), 0) << name;
  }
  serve_folder();
  BeastClient c(server->port());
  struct Case {
    std::string target;
    unsigned status;
    std::string_view body, disposition;
  };
  // Each part breaks a usual Linux limit, 255 bytes for a name and 4096 for a path, so the lookup
  // fails with an error other than "not found" and must still end as 404.
  const std::string long_name = "/files/" + std::string(300, 'n') + "/" + std::string(5000, 'm');
  // Only the end of the walk counts: "up/share/sub/in.txt" leaves the share and comes back, so it
  // is served, while "sub_link/../../x" goes to sub, share, the parent and then x, and is refused.
  // %2F acts as a separator once decoded. An absolute path after the prefix must not replace the
  // root. With %00 the name must not be cut short at the NUL and served as in.txt. A link to a
  // folder inside passes containment and fails only for not being a file.
  const Case cases[] = {
      {"/files/sub/in.txt", 200, "inside", "in.txt"},
      {"/files/rel_link.bin", 200, "inside", "in.txt"},
      {"/files/abs_link.bin", 200, "inside", "in.txt"},
      {"/files/sub_link/in.txt", 200, "inside", "in.txt"},
      {"/files/sub_link/../sub/in.txt", 200, "inside", "in.txt"},
      {"/files/up/share/sub/in.txt", 200, "inside", "in.txt"},
      {"/files/sub/../../share/sub/in.txt", 200, "inside", "in.txt"},
      {"/files/out_link", 403, "Invalid path", ""},
      {"/files/up/x", 403, "Invalid path", ""},
      {"/files/sub_link/../../x", 403, "Invalid path", ""},
      {"/files/..%2Fx", 403, "Invalid path", ""},
      {"/files/sub%2F..%2F..%2Fx", 403, "Invalid path", ""},
      {"/files/" + (dir / "x"), 403, "Invalid path", ""},
      {"/files/dangling", 404, "Invalid path", ""},
      {"/files/loop", 404, "Invalid path", ""},
      {"/files/up", 403, "Invalid path", ""},
      {"/files/sub_link", 404, "File not found", ""},
      {"/files/sub/in.txt%00", 404, "Invalid path", ""},
      {long_name, 404, "Invalid path", ""},
  };
  for (const Case& k : cases) {
    auto r = c.get(k.target);
    EXPECT_EQ(r.status, k.status) << k.target;
    EXPECT_EQ(r.body, k.body) << k.target;
    // Refusals leave the disposition empty and skip these checks. For the links, name and type
    // both come from in.txt: a type chosen by the requested ".bin" would not be text/plain.
    if (!k.disposition.empty()) {
      EXPECT_EQ(r.header("Content-Disposition"), "inline; filename*=UTF-8''" + std::string(k.disposition)) << k.target;
      EXPECT_EQ(r.header("Content-Type"), "text/plain") << k.target;
    }
  }
  // Listings follow the same rule.
  auto listed = c.get("/api/list?path=sub_link");
  EXPECT_EQ(listed.status, 200u);
  EXPECT_EQ(listed.body,
            R"({"canGoUp":true,"currentPath":"sub","entries":[{"is_dir":false,"name":"in.txt","size":6}],)"
            R"("shareName":"share"})");
  listed = c.get("/api/list?path=up");
  EXPECT_EQ(listed.status, 403u);
  EXPECT_EQ(listed.body, "Invalid path");
}

TEST_F(ServingTest, HubsAndSingleFiles) {
  std::vector<std::string> hub;
  // Each file contains its own name, so a body shows which hub entry was served.
  for (std::string name : {"h0.mp3", "h1.mp3", "h2.mp3"}) {
    testing::write_file(dir / name, name);
    hub.push_back(stdfs::canonical(dir / name));
  }
  auto state = std::make_shared<LanShareState>();
  state->root = dir.path();
  state->hub_files = hub;
  serve(build_stream_share_router(state));
  BeastClient c(server->port());
  // The last path segment is an index from 0 into hub_files, not a file name. A leading plus or
  // zero still parses, so "+1" and "01" both mean entry 1.
  EXPECT_EQ(c.get("/files/2").body, "h2.mp3");
  EXPECT_EQ(c.get("/files/+1").body, "h1.mp3");
  EXPECT_EQ(c.get("/files/01").body, "h1.mp3");
  // With three entries the valid indexes are 0 to 2; one past the end and text that is no whole
  // index get the same answer.
  for (std::string_view bad : {"/files/3", "/files/-1", "/files/1.0", "/files/abc"}) {
    auto r = c.get(bad);
    EXPECT_EQ(r.status, 404u) << bad;
    EXPECT_EQ(r.body, "File not found") << bad;
  }
  server.reset();

  auto single = std::make_shared<LanShareState>();
  single->root = dir / "share/video.mp4";
  serve(build_single_file_share_router(single));
  BeastClient s(server->port());
  auto r = s.get("/");
  EXPECT_EQ(r.status, 200u);
  EXPECT_TRUE(r.body == big);
  EXPECT_EQ(s.get("/api/list").status, 404u);
  // The router was built while the file existed, so this shows that the path is looked up again
  // for each request and its loss is a 404, not a server error.
  stdfs::remove(dir / "share/video.mp4");
  r = s.get("/");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, "File not found");
}

TEST_F(ServingTest, OpenFailureIsAServerError) {
  platform::FaultyFileSystem faulty(platform::real_fs());
  // The fault is set on the canonical path because the server opens the resolved file. Resolving
  // still succeeds, and only the open fails, which separates this 500 from the 404 of a missing
  // file.
  faulty.fail_path(platform::FsCall::kOpenFile, stdfs::canonical(dir / "share/video.mp4"), 5);
  platform::ScopedFileSystem scoped(faulty);
  serve_folder();
  BeastClient c(server->port());
  auto r = c.get("/files/video.mp4");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, "Failed to read file");
  // faulty and scoped are locals and end before the fixture's server would, so the server has to
  // stop here while the file system it uses still exists.
  server.reset();
}

TEST_F(ServingTest, AGrowingFileIsCutAtTheAnnouncedLength) {
  const std::string path = dir / "share/growing.bin";
  const std::string start = pattern(8 << 20);
  testing::write_file(path, start);
  serve_folder();
  BeastClient c(server->port(), 64 * 1024);
  c.send_get("/files/growing.bin");
  // A received header proves that the server has already taken the file's size; appending earlier
  // could change the announced length itself.
  auto head = c.read_header();
  ASSERT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(start.size()));
  {
    // The pattern has lowercase letters only, so one appended 'Z' in the body would show. The
    // block closes the stream, which flushes the appended bytes before the rest is read.
    std::ofstream more(path, std::ios::binary | std::ios::app);
    more << std::string(1 << 20, 'Z');
  }
  EXPECT_TRUE(c.read_rest() == start);
  // The next response on the same connection parses cleanly: nothing beyond the length was sent.
  auto next = c.get("/files/video.mp4", "Range: bytes=0-3\r\n");
  EXPECT_EQ(next.status, 206u);
  EXPECT_EQ(next.body, big.substr(0, 4));
}

// Chunks partly in memory: the part taken at once and the part read from the device join
// without a gap or a repeat.
TEST_F(ServingTest, BytesPartlyInMemoryComeWhole) {
  const std::string path = dir / "share/cold.bin";
  const std::string bytes = pattern(256 * 1024);
  testing::write_file(path, bytes);
  serve_folder();
  BeastClient c(server->port(), 64 * 1024);
  // Drops the file's pages from `from` on, where the system allows it.
  auto evict = [&](uint64_t from) {
    // fdatasync has to come before the advice, since pages not yet written back are not dropped. A
    // length of 0 means up to the end of the file.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, static_cast<off_t>(from), 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  };
  // A page that the offset only partly covers stays in memory. With 4096-byte pages, 2048 keeps
  // page 0 and 12388 keeps pages 0 to 3.
  for (uint64_t from : {uint64_t{0}, uint64_t{2048}, uint64_t{4096 * 3 + 100}, uint64_t{40'000}}) {
    evict(from);
    auto r = c.get("/files/cold.bin");
    EXPECT_EQ(r.status, 200u);
    EXPECT_TRUE(r.body == bytes) << from;
    // The read before this one filled the cache again, hence the second eviction. For `from` 0 the
    // cut is at 5000: page 1 stays and page 2 goes, so the first chunk of the range, 5000 to 9095,
    // starts in memory and ends on the device.
    evict(from + 5000);
    r = c.get("/files/cold.bin", "Range: bytes=5000-70000\r\n");
    EXPECT_EQ(r.status, 206u);
    EXPECT_TRUE(r.body == bytes.substr(5000, 65001)) << from;
  }
}

TEST_F(ServingTest, AShrunkFileEndsTheConnectionAfterItsShortBody) {
  const std::string path = dir / "share/shrinking.bin";
  testing::write_file(path, pattern(8 << 20));
  serve_folder();
  BeastClient c(server->port(), 64 * 1024);
  c.send_get("/files/shrinking.bin");
  ASSERT_EQ(c.read_header().status, 200u);
  // The header has promised 8 MiB and the status can no longer change, so closing the connection
  // is the only way left to tell the client that the body is incomplete.
  stdfs::resize_file(path, 1 << 20);
  EXPECT_EQ(c.read_rest(), "");  // the body cannot be completed: the connection ends
}

TEST_F(ServingTest, StopWithManyOpenStreamsKeepsItsDeadline) {
  const std::string path = dir / "share/huge.bin";
  { std::ofstream(path, std::ios::binary); }
  // Extending an empty file gives it 256 MiB of zeros without writing them.
  stdfs::resize_file(path, uint64_t{256} << 20);
  serve_folder();
  const uint16_t port = server->port();

  BeastClient idle(port);
  // One finished request makes sure that the server has accepted this connection before it goes
  // idle.
  EXPECT_EQ(idle.get("/files/video.mp4", "Range: bytes=0-0\r\n").status, 206u);
  std::vector<std::unique_ptr<BeastClient>> streams;
  for (int i = 0; i < 64; ++i) {
    streams.push_back(std::make_unique<BeastClient>(port, 4096));
    streams.back()->send_get("/files/huge.bin");
  }
  // Reading each header proves that all 64 responses have begun before the stop is called.
  for (auto& s : streams) ASSERT_EQ(s->read_header().status, 200u);

  // The streams cannot end (their clients read nothing), so the stop lasts its whole deadline:
  // the idle connection is closed within it, and the stop ends instead of waiting for them.
  const auto deadline = 3000ms;
  // stop blocks its caller, so it runs on another thread while this one watches the idle
  // connection.
  auto stopped = std::async(std::launch::async, [&] { server->stop(deadline); });
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);
  // Bounded only so that a stop that waits for the streams fails instead of hanging.
  ASSERT_EQ(stopped.wait_for(deadline + 60s), std::future_status::ready);

  boost::asio::io_context io;
  // The constructor binds and listens, and throws if the port is still held by a listener. Asio
  // sets address reuse by default, so remains of closed connections do not block it.
  boost::asio::ip::tcp::acceptor again(io, {boost::asio::ip::make_address("127.0.0.1"), port});
  EXPECT_TRUE(again.is_open());
}

}  // namespace
}  // namespace nolvo::lan_share
