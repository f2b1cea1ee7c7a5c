// The extension runtime commands through the headless host: folders, manifest, command tasks
// and their events, HTTP requests and the part-file renaming.

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "testing/headless_client.hpp"
#include "testing/local_http_server.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// The host binary linked into a folder of its own, so its portable data folder is this test's.
std::string own_binary(const testing::TempDir& dir) {
  return testing::link_headless_binary(NOLVO_HEADLESS_BIN, dir.path());
}

// One headless host with data folders of its own. The member order matters, as members are
// initialised from top to bottom: the client needs the folder, and the extensions path is asked
// from the client.
struct RuntimeHost {
  testing::TempDir data;
  HeadlessClient client{own_binary(data), {"XDG_DATA_HOME=" + data.path()}};
  // Asked from the host instead of being put together here, so the tests follow whatever folder it
  // really uses.
  std::string extensions = client.call("get_extensions_dir", Json::object())["value"];

  std::string extension_dir(const std::string& id) const { return extensions + "/" + id; }
  // Writes the manifest straight to disk, without the host taking part. Calling it again replaces
  // the manifest, which lets a test change permissions while the host runs.
  void install(const std::string& id, const std::string& manifest) const {
    std::filesystem::create_directories(extension_dir(id));
    testing::write_file(extension_dir(id) + "/package.json", manifest);
  }
  // Starts as "demo", with the caller and the target the same, so the identity check passes and a
  // test sees the later gates.
  Json start(const std::string& command, const std::vector<std::string>& args) {
    return client.call("start_extension_command",
                       {{"extensionId", "demo"}, {"commandPath", command}, {"args", args}, {"callerExtensionId", "demo"}});
  }
  // The events of `task_id` up to and including its completion, in order.
  std::vector<Json> task_events(const std::string& task_id) {
    std::vector<Json> out;
    bool complete = false;
    // Keeps the lines that are events of this task; replies and events of other tasks are dropped.
    // The op is tested first, as only an event is sure to have a payload to look into.
    auto take = [&](const Json& line) {
      if (line["op"] != "event" || line["payload"].value("taskId", "") != task_id) return;
      out.push_back(line);
      complete = complete || line["event"] == "extension-command-complete";
    };
    // A quick task may have sent events while a call was still waiting for its reply. Those lines
    // are already in seen(), so they are gone through before waiting for new ones.
    for (const Json& line : client.seen()) take(line);
    // The limit keeps a lost completion from hanging the test. Each wait lasts up to a second, so
    // giving up can take slightly over ten; the events so far are then returned, and the caller
    // has to notice the missing completion.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!complete && std::chrono::steady_clock::now() < deadline) {
      if (std::optional<Json> line = client.next(std::chrono::seconds(1))) take(*line);
    }
    return out;
  }
  // The one stdout line a task printed.
  std::string printed_line(const std::string& command, const std::vector<std::string>& args) {
    Json started = start(command, args);
    std::vector<Json> events = task_events(started["value"]);
    // The first event is taken as the printed line, so the command must print to stdout before it
    // ends. No events at all give an empty text.
    return events.empty() ? std::string() : std::string(events.front()["payload"]["line"]);
  }
};

TEST(ExtensionRuntimeCommands, FoldersAndManifest) {
  RuntimeHost host;
  EXPECT_TRUE(std::filesystem::is_directory(host.extensions));
  // The blanks around the id must survive: the folder is named " a " and not "a".
  Json storage = host.client.call("get_extension_storage_path", {{"extensionId", " a "}, {"callerExtensionId", " a "}});
  ASSERT_TRUE(storage["value"].is_string()) << storage.dump();
  EXPECT_TRUE(std::string(storage["value"]).ends_with("/extensions-storage/ a "));
  // Nothing created this folder beforehand, so asking for the path is what makes it.
  EXPECT_TRUE(std::filesystem::is_directory(std::string(storage["value"])));
  Json path = host.client.call("get_extension_path", {{"extensionId", "demo"}, {"callerExtensionId", "demo"}});
  EXPECT_EQ(path["value"], host.extension_dir("demo"));

  // Invalid on purpose, to show that the manifest is handed over as text without parsing.
  host.install("demo", "not json");
  EXPECT_EQ(host.client.call("read_extension_manifest", {{"extensionId", "demo"}, {"callerExtensionId", "demo"}})["value"],
            "not json");
  // "Demo" differs from "demo" only in case, so this pins an exact comparison.
  EXPECT_EQ(host.client.call("read_extension_manifest", {{"extensionId", "demo"}, {"callerExtensionId", "Demo"}})["error"],
            "Access denied: caller extension does not match target extension");
  // The id "a/b" holds a separator, yet the error is about the missing caller, which shows that
  // the identity is checked first.
  EXPECT_EQ(host.client.call("read_extension_manifest", {{"extensionId", "a/b"}})["error"],
            "Access denied: missing caller extension identity");
}

TEST(ExtensionRuntimeCommands, CommandTaskEventsAndCancelling) {
  RuntimeHost host;
  host.install("demo", R"({"permissions":["shell"]})");
  // Three pieces of output, one of them on stderr and the last without a newline. With the
  // completion that makes four events.
  Json started = host.start("sh", {"-c", "echo a; echo b >&2; printf c"});
  ASSERT_TRUE(started["value"].is_string()) << started.dump();
  const std::string id = started["value"];
  EXPECT_TRUE(std::regex_match(id, std::regex("ext-cmd-[0-9]+-0"))) << id;
  std::vector<Json> events = host.task_events(id);
  ASSERT_EQ(events.size(), 4u);
  std::vector<std::pair<std::string, bool>> lines;
  // Leaves out the last event, the completion. Writing i + 1 on the left avoids subtracting from
  // an unsigned size.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "extension-command-progress");
    lines.emplace_back(events[i]["payload"]["line"], events[i]["payload"]["isStderr"]);
  }
  // The two output streams are read separately, so the place of "b" among the stdout lines is not
  // fixed. Sorting removes that; only the completion has a sure place, at the end.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", true}, {"c", false}}));
  EXPECT_EQ(events.back()["event"], "extension-command-complete");
  // The final "c" was printed without a newline, but the collected stdout gives it one: "a\nc\n".
  EXPECT_EQ(events.back()["payload"].dump(),
            Json({{"taskId", id}, {"code", 0}, {"stdout", "a\nc\n"}, {"stderr", "b\n"}}).dump());

  // The shell leaves one sleep in the background and waits for another. Cancelling has to end the
  // task well before the hundred seconds are over.
  Json sleeper = host.start("sh", {"-c", "sleep 100 & sleep 100"});
  const std::string task = sleeper["value"];
  // Both refused calls have to leave the task running, or the proper cancel further down would not
  // find it.
  EXPECT_EQ(host.client.call("cancel_extension_command", {{"taskId", task}, {"callerExtensionId", "other"}})["error"],
            "Access denied: caller extension does not match target extension");
  EXPECT_EQ(host.client.call("cancel_all_extension_commands", {{"extensionId", "demo"}, {"callerExtensionId", "other"}})["error"],
            "Access denied: caller extension does not match target extension");
  EXPECT_TRUE(host.client.call("cancel_extension_command", {{"taskId", task}, {"callerExtensionId", "demo"}})["value"].is_null());
  // A cancelled task still reports its completion, so a listener is not left waiting.
  std::vector<Json> cancelled = host.task_events(task);
  ASSERT_FALSE(cancelled.empty());
  EXPECT_EQ(cancelled.back()["event"], "extension-command-complete");
  // The task is gone by now. A named caller gets an error for it, while a call without a caller is
  // answered with null.
  EXPECT_EQ(host.client.call("cancel_extension_command", {{"taskId", task}, {"callerExtensionId", "demo"}})["error"],
            "Access denied: command task not found");
  EXPECT_TRUE(host.client.call("cancel_extension_command", {{"taskId", task}})["value"].is_null());

  // A valid manifest without permissions: the identity passes, and the missing "shell" stops the
  // start.
  host.install("plain", "{}");
  EXPECT_EQ(host.client.call("start_extension_command", {{"extensionId", "plain"}, {"commandPath", "sh"}, {"args", Json::array()},
                                                         {"callerExtensionId", "plain"}})["error"],
            "Access denied: extension plain is missing the required permission: shell");
}

TEST(ExtensionRuntimeCommands, ProgramPath) {
  RuntimeHost host;
  host.install("demo", R"({"permissions":["shell"]})");
  const std::string inherited = std::getenv("PATH");
  // The shell comes from the system PATH, so it must see that PATH with nothing added.
  EXPECT_EQ(host.printed_line("sh", {"-c", "echo \"$PATH\""}), inherited) << "a program found on PATH";

  const std::string ext = host.extension_dir("demo");
  // Two folders below bin, so that the test sees each of them added to PATH and not only bin
  // itself.
  std::filesystem::create_directories(ext + "/bin/x");
  std::filesystem::create_directories(ext + "/bin/y");
  testing::write_file(ext + "/run.sh", "#!/bin/sh\necho \"$PATH\"\n");
  ::chmod((ext + "/run.sh").c_str(), 0755);
  // The program's own folder appears with symbolic links resolved, while the bin entries keep the
  // path as the host gave it. The two differ where the temporary folder lies behind a link.
  const std::string canonical = std::filesystem::canonical(ext);
  const std::string line = host.printed_line("run.sh", {});
  // The order in which a directory lists its entries is not fixed, so x before y and y before x
  // are both right.
  EXPECT_TRUE(line == canonical + ":" + ext + "/bin/x:" + ext + "/bin/y:" + inherited ||
              line == canonical + ":" + ext + "/bin/y:" + ext + "/bin/x:" + inherited)
      << line;

  // The link lies inside the extension but leads to a shell outside it. The refusal shows that the
  // target of the link counts, not its place.
  std::filesystem::create_symlink("/bin/sh", ext + "/shell");
  EXPECT_EQ(host.start("shell", {})["error"], "Access denied: command is outside allowed directories");
}

TEST(ExtensionRuntimeCommands, HttpRequests) {
  testing::LocalHttpServer server;
  // Sends the body back and copies X-Test into X-Seen, so a single answer shows whether body and
  // header both arrived.
  server.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Seen", req.get_header_value("X-Test"));
    res.set_content(req.body, "application/octet-stream");
  });
  server.start();
  RuntimeHost host;
  auto manifest = [&](int port) {
    return R"({"permissions":[{"name":"http","hosts":["http://127.0.0.1:)" + std::to_string(port) + R"("]}]})";
  };
  host.install("demo", manifest(server.port()));
  // The body 104, 105 is "hi" as bytes. The nested braces of headers become an object, since each
  // inner pair starts with a text.
  const Json request = {{"extensionId", "demo"}, {"url", server.url("/echo")}, {"method", "POST"},
                        {"headers", {{"X-Test", "yes"}}}, {"body", {104, 105}}, {"callerExtensionId", "demo"}};
  Json echoed = host.client.call("extension_http_request", request);
  EXPECT_EQ(echoed["value"]["ok"], true) << echoed.dump();
  EXPECT_EQ(echoed["value"]["body"].dump(), "[104,105]");
  // The server set "X-Seen", so header names are answered in lower case.
  EXPECT_EQ(echoed["value"]["headers"]["x-seen"], "yes");

  EXPECT_EQ(host.client.call("extension_http_request", {{"extensionId", "ghost"}, {"url", server.url("/echo")}})["error"],
            "Access denied: missing caller extension identity")
      << "refused before the missing manifest is looked at";
  // Any port but the server's will do: 1, or 2 if the server happens to have 1. Only the manifest
  // changes and the request stays the same.
  host.install("demo", manifest(server.port() == 1 ? 2 : 1));
  EXPECT_EQ(host.client.call("extension_http_request", request)["error"], "Access denied: target host is not allowed")
      << "the rewritten hosts apply at once";
}

TEST(ExtensionRuntimeCommands, BlockingRunAndFileCommands) {
  RuntimeHost host;
  host.install("demo", R"({"permissions":["shell"]})");
  // The shell's printf emits a carriage return, a newline and the byte 0xFF, which is not valid
  // UTF-8. The line ending must stay as it is, and the byte must become U+FFFD.
  Json run = host.client.call("run_extension_command", {{"extensionId", "demo"}, {"commandPath", "sh"},
                                                        {"args", {"-c", "printf 'a\\r\\nb\\377'; exit 3"}},
                                                        {"callerExtensionId", "demo"}});
  EXPECT_EQ(run["value"], Json::parse(R"({"code":3,"stdout":"a\r\nb\uFFFD","stderr":""})")) << run.dump();
  EXPECT_EQ(host.client.call("run_extension_command", {{"extensionId", "demo"}, {"commandPath", "sh"},
                                                       {"args", Json::array()}})["error"],
            "Access denied: missing caller extension identity");

  const Json who = {{"extensionId", "demo"}, {"callerExtensionId", "demo"}};
  // Adds the arguments of one command to the shared identity; who is copied, so the calls do not
  // affect each other.
  auto with = [&](Json more) {
    Json all = who;
    all.update(more);
    return all;
  };
  // Relative paths are looked up in the extension's own folder, where install has put
  // package.json.
  EXPECT_EQ(host.client.call("extension_path_exists", with({{"filePath", "package.json"}}))["value"], true);
  EXPECT_EQ(host.client.call("extension_paths_exist", with({{"filePaths", {"package.json", "none"}}}))["value"].dump(),
            "[true,false]");
  // One number per byte, so the array is as long as the manifest text.
  EXPECT_EQ(host.client.call("read_extension_file", with({{"filePath", "package.json"}}))["value"].size(),
            std::string(R"({"permissions":["shell"]})").size());
  EXPECT_EQ(host.client.call("extension_path_exists", {{"extensionId", "demo"}, {"filePath", "x"}})["error"],
            "Access denied: missing caller extension identity");

  testing::TempDir dir;
  const std::string file = dir / "sub/f.bin";
  // The folder "sub" does not exist yet, so the write has to create it. The zero byte checks that
  // the content is not cut at a terminator.
  EXPECT_TRUE(host.client.call("write_file_binary", {{"path", file}, {"data", {104, 105, 0}}})["value"].is_null());
  EXPECT_EQ(host.client.call("read_file_binary", {{"path", file}})["value"].dump(), "[104,105,0]");
  // The limit of 2 is below the length of 3, so the preview stops early and says so.
  EXPECT_EQ(host.client.call("read_text_preview", {{"path", file}, {"maxBytes", 2}})["value"].dump(),
            R"({"bytes":[104,105],"truncated":true})");
  // "sub/new" was never created; the answer rests on where the path would lie.
  EXPECT_EQ(host.client.call("is_path_within_directory", {{"path", dir / "sub/new"}, {"directory", dir.path()}})["value"],
            true);
  // The target is relative to the storage folder of demo, and its "data" part has to be created on
  // the way.
  Json imported = host.client.call("import_extension_storage_file",
                                   with({{"sourcePath", file}, {"targetRelativePath", "data/a.bin"}}));
  ASSERT_TRUE(imported["value"].is_string()) << imported.dump();
  EXPECT_TRUE(std::string(imported["value"]).ends_with("/extensions-storage/demo/data/a.bin"));
  EXPECT_TRUE(host.client.call("delete_file_binary", {{"path", file}})["value"].is_null());
  EXPECT_FALSE(std::filesystem::exists(file));
  // Plain HTTP with no digest, so the expected answer is the refusal and no file is fetched.
  EXPECT_EQ(host.client.call("download_extension_file",
                             with({{"filePath", "x.bin"}, {"url", "http://example.com/x"}}))["error"],
            "Access denied: integrity digest required for non-HTTPS download");
}

TEST(ExtensionRuntimeCommands, PartFiles) {
  RuntimeHost host;
  testing::TempDir dir;
  testing::write_file(dir / "clip.mp4.part", "x");
  // Both endings go: "clip.mp4.part" becomes "clip.ts" and not "clip.mp4.ts". The answer is the
  // count of renamed files.
  EXPECT_EQ(host.client.call("rename_part_files_to_ts", {{"directory", dir.path()}})["value"], 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "clip.ts"));
}

}  // namespace
}  // namespace nolvo::ipc
