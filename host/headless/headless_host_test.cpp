/*
 * Runs the headless host binary as a child process and checks how it speaks its line protocol. A
 * test sends JSON lines to the host's input through HeadlessClient, reads the answers from its
 * output in the order written, and then checks the exit code. Most tests end the host by closing
 * its input, read what is left and then wait for the process. Others close the output or send the
 * quit menu item instead. Every test starts its own processes, so no reply or model state carries
 * over between tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::host::headless {
namespace {

using testing::HeadlessClient;

// End of input with no call outstanding is a normal quit, so both the exit line and the process
// status carry 0. Comparing dumped text rather than parsed values also pins the member order: "op"
// has to come before "id", which a key-sorted object would not give.
TEST(HeadlessHost, UnknownCommandIsNotFoundAndEndOfInputExitsZero) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  client.send_line(R"({"op":"invoke","id":1,"cmd":"nope","window":"main","payload":{}})");
  auto line = client.next();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->dump(), R"({"op":"response","id":1,"ok":false,"error":"Command nope not found"})");
  client.close_input();
  auto exit_line = client.next();
  ASSERT_TRUE(exit_line.has_value());
  EXPECT_EQ(exit_line->dump(), R"({"op":"exit","code":0})");
  EXPECT_EQ(client.wait(), 0);
}

// Hosts that tests start from the build's binary keep their portable data folder outside the
// build folder, and one test process's hosts share it.
TEST(HeadlessHost, TestHostsKeepTheirDataOutsideTheBuildFolder) {
  // Cuts the path at its last slash, so "/b/host" gives "/b".
  const std::string build_folder = std::string(NOLVO_HEADLESS_BIN).substr(0, std::string(NOLVO_HEADLESS_BIN).rfind('/'));
  std::vector<std::string> data_dirs;
  // The first host has ended before the second starts, so equal folders at the end mean the
  // location does not depend on the single process.
  for (int i = 0; i < 2; ++i) {
    HeadlessClient client(NOLVO_HEADLESS_BIN);
    auto dirs = client.call("get_app_dirs", nlohmann::json::object());
    ASSERT_TRUE(dirs["ok"].get<bool>()) << dirs.dump();
    data_dirs.push_back(dirs["value"]["appDataDir"].get<std::string>());
    client.close_input();
    EXPECT_EQ(client.wait(), 0);
  }
  EXPECT_TRUE(data_dirs[0].ends_with("/nolvo-file-manager-data")) << data_dirs[0];
  // The added slash limits the match to paths inside the folder: with "/b" alone, a sibling such
  // as "/b-data" would match too.
  EXPECT_FALSE(data_dirs[0].starts_with(build_folder + "/")) << data_dirs[0];
  EXPECT_EQ(data_dirs[1], data_dirs[0]);
}

// Lines up to the next exit line, without it.
std::vector<std::string> lines_until_exit(HeadlessClient& client) {
  std::vector<std::string> lines;
  // The loop also ends when next() has no more lines, so an empty result does not prove that an
  // exit line came. Callers therefore check wait() as well.
  while (auto line = client.next()) {
    if ((*line)["op"] == "exit") break;
    lines.push_back(line->dump());
  }
  return lines;
}

TEST(HeadlessHost, MistypedLinesGetAnErrorLineAndTheHostKeepsAnswering) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  struct Case { const char* line; const char* error; };
  // Each line is valid JSON but has a wrong type or lacks a member. The invoke case has no "id",
  // so there is no call to answer and the refusal comes as a plain error line.
  const Case cases[] = {
      {R"({"op":5})", R"("op" must be a string)"},
      {R"({"op":"menu","id":7})", R"("id" must be a string)"},
      {R"({"op":"tray","id":1,"event":"left-up"})", R"("id" must be a string)"},
      {R"({"op":"tray","id":"main","event":[]})", R"("event" must be a string)"},
      {R"({"op":"window","label":3,"event":"focused"})", R"("label" must be a string)"},
      {R"({"op":"window","label":"main","event":{}})", R"("event" must be a string)"},
      {R"({"op":"window","label":"main","set":{"visible":"yes"}})", R"("visible" must be a boolean)"},
      {R"({"op":"window","label":"main","set":{"x":"0"}})", R"("x" must be a number)"},
      {R"({"op":"monitor","monitors":[{"name":5}]})", R"("name" must be a string)"},
      {R"({"op":"monitor","monitors":[{"name":"a","workArea":{"width":"1"}}]})", R"("width" must be a number)"},
      {R"({"op":"monitor","monitors":7})", R"("monitors" must be an array)"},
      {R"({"op":"drag","phase":"enter","position":{"x":"10","y":2}})", R"("x" must be a number)"},
      {R"({"op":"drag","phase":1})", R"("phase" must be a string)"},
      {R"({"op":"clipboard","dump":1})", R"("dump" must be a boolean)"},
      {R"({"op":"invoke","cmd":"get_app_dirs"})", "invoke needs an id and a cmd"},
      {R"([1,2])", "input line is not a JSON object"},
  };
  // One line is sent and one is read in turn, so a missing or surplus reply would shift the
  // following comparisons and show up there.
  for (const auto& c : cases) {
    client.send_line(c.line);
    auto line = client.next();
    ASSERT_TRUE(line.has_value()) << c.line;
    // Building the expected line as JSON escapes the quotes inside the message, so the table can
    // hold the plain text.
    EXPECT_EQ(line->dump(), nlohmann::ordered_json({{"op", "error"}, {"error", c.error}}).dump()) << c.line;
  }
  // An invoke with an id but a mistyped member is answered, so the caller is not left waiting.
  client.send_line(R"({"op":"invoke","id":"x","cmd":9,"window":"main"})");
  EXPECT_EQ(client.next()->dump(), R"({"op":"response","id":"x","ok":false,"error":"\"cmd\" must be a string"})");
  client.send_line(R"({"op":"invoke","id":"z","window":"main"})");
  // The same text as in the table's invoke case, but as a response, because this line has an id to
  // answer to.
  EXPECT_EQ(client.next()->dump(), R"({"op":"response","id":"z","ok":false,"error":"invoke needs an id and a cmd"})");
  client.send_line(R"({"op":"invoke","id":"y","cmd":"nope","window":"main","origin":1})");
  EXPECT_EQ(client.next()->dump(), R"({"op":"response","id":"y","ok":false,"error":"\"origin\" must be a string"})");
  // The window line applied after the refused ones; the host still answers.
  // Monitor numbers outside their types are refused with an error line; the model keeps the
  // monitors it had, and a valid message still applies.
  for (const char* bad : {R"({"op":"monitor","monitors":[{"name":"m","x":-5,"y":0,"width":1e30,"height":10}]})",
                          R"({"op":"monitor","monitors":[{"name":"m","x":0,"y":0,"width":-5,"height":10}]})",
                          R"({"op":"monitor","monitors":[{"name":"m","x":1e300,"y":0,"width":5,"height":10}]})",
                          R"({"op":"monitor","monitors":[{"name":"m","workArea":{"x":0,"y":0,"width":5,"height":-1}}]})"}) {
    client.send_line(bad);
    auto error = client.next();
    ASSERT_TRUE(error.has_value()) << bad;
    EXPECT_EQ((*error)["op"], "error") << bad;
    // Matches just the common part of the message, since the permitted range differs between the
    // members tried here.
    EXPECT_NE((*error)["error"].get<std::string>().find("must be a number from"), std::string::npos) << error->dump();
  }
  // 4294967295 is the largest unsigned 32-bit value, so this tests the upper edge of the width. A
  // negative x is accepted where a negative width was refused above.
  client.send_line(R"({"op":"monitor","monitors":[{"name":"m","x":-5,"y":0,"width":4294967295,"height":10}]})");
  // Reads the model back: the values seen must come from the valid message, not from one of the
  // refused ones.
  client.send_line(R"({"op":"state"})");
  auto state = client.next();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)["monitors"][0]["width"], 4294967295u);
  EXPECT_EQ((*state)["monitors"][0]["x"], -5);
  client.send_line(R"({"op":"invoke","id":1,"cmd":"nope","window":"main","payload":{}})");
  EXPECT_EQ(client.next()->dump(), R"({"op":"response","id":1,"ok":false,"error":"Command nope not found"})");
  client.close_input();
  // Nothing may be left over, which shows that no earlier line was answered twice.
  EXPECT_EQ(lines_until_exit(client), std::vector<std::string>{});
  EXPECT_EQ(client.wait(), 0);
}

TEST(HeadlessHost, DeeplyNestedInputIsRefusedWithoutCrashing) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Far beyond the limit of 256 levels. The id sits inside the refused text, so the host cannot
  // echo it and the reply is an error line instead of a response.
  const size_t depth = 100000;
  client.send_line(R"({"op":"invoke","id":)" + std::string(depth, '[') + std::string(depth, ']') +
                   R"(,"cmd":"nope","window":"main"})");
  auto line = client.next();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->dump(), R"({"op":"error","error":"input line is not a JSON object: JSON nested deeper than 256 levels"})");
  // 200 arrays inside the line's object make 201 levels, which is under the limit, so the call
  // reaches the command lookup and is answered as unknown.
  client.send_line(R"({"op":"invoke","id":)" + std::string(200, '[') + std::string(200, ']') +
                   R"(,"cmd":"nope","window":"main"})");
  line = client.next();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ((*line)["error"], "Command nope not found");
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
}

// Reading is linear in the line's length, counted rather than timed (LineSplitter's tests).
TEST(HeadlessHost, LongLinesAreReadAndOverlongOnesSkipped) {
  // The cap is set to 50,000,000 bytes, so the 2 MB and 40 MB payloads below fit, while the
  // doubled text of 80,000,000 bytes does not.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"NOLVO_HEADLESS_MAX_LINE_BYTES=50000000"});
  for (size_t size : {size_t{2'000'000}, size_t{40'000'000}}) {
    client.send_line(R"({"op":"invoke","id":1,"cmd":"nope","window":"main","payload":{"t":")" + std::string(size, 'a') +
                     R"("}})");
    auto answer = client.next();
    ASSERT_TRUE(answer.has_value()) << size;
    EXPECT_EQ((*answer)["error"], "Command nope not found") << size;
  }
  const std::string text(40'000'000, 'a');
  // Past the cap: one error line, the rest of that line is dropped, the next line is read.
  client.send_line(text + text);
  auto line = client.next();
  ASSERT_TRUE(line.has_value());
  // The overlong text is not JSON either, yet the error names its length: the size check comes
  // before parsing.
  EXPECT_EQ(line->dump(), R"({"op":"error","error":"input line longer than 50000000 bytes"})");
  client.send_line(R"({"op":"invoke","id":2,"cmd":"nope","window":"main"})");
  line = client.next();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ((*line)["id"], 2);
  client.close_input();
  EXPECT_EQ(lines_until_exit(client), std::vector<std::string>{});
  EXPECT_EQ(client.wait(), 0);
}

// Writing to a pipe whose reader has gone raises SIGPIPE by default, which would kill the process.
// The test does not close the input, so it is the failed write of the answer that has to lead to
// the exit with 0.
TEST(HeadlessHost, ClosedOutputEndsTheHostWithoutASignal) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  client.close_output();
  client.send_line(R"({"op":"invoke","id":1,"cmd":"nope","window":"main"})");
  EXPECT_EQ(client.wait(), 0);
}

// The reader goes away while answers fill the pipe and calls wait in the event loop: dropping
// those calls answered them through the writer that was quitting, which deadlocked.
TEST(HeadlessHost, ClosedOutputWithCallsQueuedEndsTheHost) {
  // Where the host stands when its output closes depends on timing, so the scenario is run several
  // times.
  for (int run = 0; run < 3; ++run) {
    HeadlessClient client(NOLVO_HEADLESS_BIN);
    for (int id = 0; id < 2000; ++id) {
      client.send_line(R"({"op":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"nope","window":"main"})");
    }
    // Waiting for the first answer makes sure the host is already writing answers when the output
    // is closed.
    ASSERT_TRUE(client.next_text().has_value());
    client.close_output();
    EXPECT_EQ(client.wait(), 0) << "run " << run;
  }
}

// Input ends while the jobs run: the host writes every job's finished event before it exits.
TEST(HeadlessHost, EndOfInputWaitsForRunningJobsAndTheirEvents) {
  testing::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  constexpr int kJobs = 100;
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Each job has its own source file and id, so the finished events can be told apart and each
  // copy checked by name.
  for (int i = 0; i < kJobs; ++i) {
    std::string name = "f" + std::to_string(i);
    testing::write_file(dir / name, std::string(4096, 'x'));
    client.invoke("start_copy_move_job", {{"request",
                                           {{"kind", "copy"},
                                            {"sourcePaths", {dir / name}},
                                            {"destinationPath", dir / "out"},
                                            {"jobId", name}}}});
  }
  // Closed before any reply has been read, so the host has to keep going for the jobs and their
  // events after its input has ended.
  client.close_input();
  int answered = 0;
  // A set, so a job that reported twice would count once and could not hide another that never
  // reported.
  std::set<std::string> finished;
  while (auto line = client.next()) {
    if ((*line)["op"] == "exit") {
      EXPECT_EQ((*line)["code"], 0);
      break;
    }
    if ((*line)["op"] == "response") answered += (*line)["ok"] == true;
    if ((*line)["op"] == "event" && (*line)["event"] == "copy-move-job-finished") {
      EXPECT_EQ((*line)["payload"]["copiedCount"], 1) << line->dump();
      finished.insert((*line)["payload"]["jobId"].get<std::string>());
    }
  }
  EXPECT_EQ(client.wait(), 0);
  EXPECT_EQ(answered, kJobs);
  EXPECT_EQ(finished.size(), static_cast<size_t>(kJobs));
  int copied = 0;
  // Checks the files on disk as well as the events: a copy counts when it has the full 4096 bytes.
  for (int i = 0; i < kJobs; ++i) copied += testing::read_file(dir / ("out/f" + std::to_string(i))).size() == 4096;
  EXPECT_EQ(copied, kJobs);
}

TEST(HeadlessHost, UnansweredCallsAtEndOfInputExitNonZero) {
  // Opening a FIFO that no one writes keeps the call waiting.
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Shortens the wait for outstanding answers from the default 30000 ms to 100 ms, since this call
  // would use up all of it.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"NOLVO_HEADLESS_DRAIN_MS=100"});
  client.invoke("check_extract_conflicts", {{"archivePath", dir / "fifo"}});
  client.close_input();
  // The stuck call gets no response line. The failure shows in the exit code and on standard
  // error.
  EXPECT_EQ(lines_until_exit(client), std::vector<std::string>{});
  EXPECT_EQ(client.wait(), 1);
  EXPECT_NE(client.stderr_text().find("1 calls unanswered at end of input"), std::string::npos);
}

TEST(HeadlessHost, IdsAreEchoedAndBadLinesAreSkipped) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  client.send_line("not json");
  client.send_line(R"({"op":"invoke","id":"abc","cmd":"read_di","window":null,"payload":{}})");
  // "!!" is outside the base64 alphabet. The answer names the bytes and not the unknown command,
  // so the body is checked before the command is looked up.
  client.send_line(R"({"op":"invoke","id":2,"cmd":"x","window":"main","bytes":"!!"})");
  // "AAE=" is valid base64 for the two bytes 0 and 1, so this call gets as far as the lookup and
  // fails there.
  client.send_line(R"({"op":"invoke","id":3,"cmd":"y","window":"main","bytes":"AAE="})");
  EXPECT_EQ(client.next()->dump(),
            R"({"op":"error","error":"input line is not a JSON object: [json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'"})");
  // Collected in a set because the test does not rely on the order in which the three calls are
  // answered.
  std::set<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    auto line = client.next();
    ASSERT_TRUE(line.has_value());
    lines.insert(line->dump());
  }
  EXPECT_EQ(lines, (std::set<std::string>{
                       R"({"op":"response","id":"abc","ok":false,"error":"Command read_di not found"})",
                       R"({"op":"response","id":2,"ok":false,"error":"bytes is not valid base64"})",
                       R"({"op":"response","id":3,"ok":false,"error":"Command y not found"})"}));
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
  // Bad lines are reported on standard error too. It is read after wait(), when the host has
  // finished writing.
  EXPECT_NE(client.stderr_text().find("not a JSON object"), std::string::npos);
}

// The quit menu item ends the host by itself: the test never closes the input, and the exit line
// is the first line written.
TEST(HeadlessHost, TrayQuitEndsWithZero) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  client.send_line(R"({"op":"menu","id":"quit"})");
  auto line = client.next();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->dump(), R"({"op":"exit","code":0})");
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace nolvo::host::headless
