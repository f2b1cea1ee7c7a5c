/*
 * Checks the exact command lines and JSON outcomes of the launch functions. The fixture puts a
 * fake `where` first on PATH and swaps the spawner and elevator for recording ones, so most tests
 * compare what would have been started. Two tests put the real spawner back and start fake
 * programs that write down their arguments, which shows that the quoting survives a real start.
 * Encoded PowerShell scripts are decoded again before they are compared.
 */
#include "src/terminals/internal/launch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/unicode.hpp"
#include "platform/file_icons.hpp"
#include "src/system_icons/icon_loader.hpp"
#include "testing/fake_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::terminals {
namespace {

using Args = std::vector<std::string>;
using Launch = platform::RecordingCommandLineSpawner::Launch;

// Comparing the dumped text also checks the key order and whether "errorCode" is present at all,
// not just the values.
std::string shown(const TerminalLaunchResult& result) { return nlohmann::ordered_json(result).dump(); }

// What -EncodedCommand carries, back as UTF-8 text.
std::string decode_powershell_command(std::string_view encoded) {
  std::optional<std::string> bytes = base64_decode(encoded);
  // The marker text makes a failed decode show up in the comparison instead of passing as an empty
  // script.
  return bytes ? unicode::utf16le_to_utf8(*bytes) : "<not base64>";
}

// The real system with a fake `where` first on PATH that knows only "fake-term", and the
// recording spawner and the fake elevator in place of starting anything.
class Launching : public ::testing::Test {
 protected:
  Launching() {
    // The shell line exits with 1 for every name but "fake-term", which find_program_on_path reads
    // as not found.
    where_.script("", 0, "[ \"$1\" = fake-term ] || exit 1");
    // Set in the body because the spawner and elevator are declared after `system_`. It holds
    // plain pointers to them, so a test can swap either one later.
    system_.spawner = &spawner_;
    system_.elevator = &elevator_;
    // Gives the tests an existing "folder" to launch in and, inside it, a path that exists but is
    // no folder.
    testing::write_file(dir_ / "folder/file", "");
  }

  TerminalLaunchResult custom(std::string_view program, const Args& args, bool as_admin = false) {
    return launch_custom_terminal(system_, dir_ / "folder", program, args, as_admin);
  }

  // Members are built in the order declared, and later ones use earlier ones: `where_` and `path_`
  // need `dir_`, `loader_` needs `provider_`, and `system_` needs `loader_`. Keep that order.
  testing::TempDir dir_;
  testing::FakeProgram where_{dir_ / "bin", "where"};
  // The old PATH stays behind the fake folder, so the fakes win while the shell tools their
  // scripts may need are still found.
  testing::ScopedEnv path_{"PATH", dir_ / "bin:" + std::getenv("PATH")};
  platform::FakeFileIconProvider provider_;
  system_icons::IconLoader loader_{provider_};
  TerminalSystem system_ = real_terminal_system(loader_);
  platform::RecordingCommandLineSpawner spawner_;
  platform::FakeElevator elevator_;
};

TEST_F(Launching, CustomTerminalOutcomesInTheirOrder) {
  const std::string invalid =
      R"j({"success":false,"error":"The custom terminal command is not valid.","allowFallback":true,"errorCode":"command-invalid"})j";
  const std::string bad_args =
      R"j({"success":false,"error":"The custom terminal arguments are not valid.","allowFallback":true,"errorCode":"arguments-invalid"})j";
  const std::string not_found =
      R"j({"success":false,"error":"The custom terminal command was not found.","allowFallback":true,"errorCode":"command-not-found"})j";
  EXPECT_EQ(shown(custom("", {})), invalid);
  EXPECT_EQ(shown(custom("fake-term\r", {})), invalid);
  // The explicit length keeps the NUL and what follows it; without it the text would end at "fake"
  // and test something else.
  EXPECT_EQ(shown(custom(std::string("fake\0term", 9), {})), invalid);
  // The empty second argument is allowed; only the line break in the third one is refused.
  EXPECT_EQ(shown(custom("fake-term", {"ok", "", "two\nlines"})), bad_args);
  // Arguments are judged before the folder, the folder before the program.
  EXPECT_EQ(shown(launch_custom_terminal(system_, dir_ / "missing", "fake-term", {"a\nb"}, false)), bad_args);
  // The program is missing too, so getting the folder's error shows that the folder is checked
  // first. A plain file is refused just like a missing path.
  for (const std::string& folder : {dir_ / "missing", dir_ / "folder/file"}) {
    EXPECT_EQ(shown(launch_custom_terminal(system_, folder, "no-such-term", {}, false)),
              R"({"success":false,"error":")" + folder + R"(","allowFallback":false,"errorCode":"directory-not-found"})");
  }
  // Blanks are not an empty text, so this passes the first check and is turned down by `where`.
  EXPECT_EQ(shown(custom("   ", {})), not_found);
  EXPECT_EQ(shown(custom("no-such-term", {})), not_found);
  // An absolute path to a folder exists but is not a file, so it does not count as a program.
  EXPECT_EQ(shown(custom(dir_ / "folder", {})), not_found);
  // None of the refused launches above may have reached the spawner or the elevator.
  EXPECT_TRUE(spawner_.launches().empty());
  EXPECT_TRUE(elevator_.calls().empty());

  EXPECT_EQ(shown(custom("fake-term", {"-e", "50% & x"})), R"j({"success":true,"error":null,"allowFallback":false})j");
  // The program is started directly, not through cmd.exe, so "%" and "&" need no escape; the
  // second argument is quoted for its spaces, while -e stays bare.
  EXPECT_EQ(spawner_.launches(), (std::vector<Launch>{{"fake-term", R"(-e "50% & x")", dir_ / "folder"}}));
  // A failed start of a custom terminal allows the fallback, whereas launch_terminal reports the
  // same kind of failure without one.
  spawner_.fail_with(platform::SysError{5});
  EXPECT_EQ(shown(custom("fake-term", {})),
            R"j({"success":false,"error":"Failed to open terminal: Access is denied. (os error 5)","allowFallback":true,"errorCode":"open-failed"})j");
}

TEST_F(Launching, ElevatedCustomTerminalByTheElevatorsAnswer) {
  const std::string cancelled =
      R"j({"success":false,"error":"Administrator approval was cancelled.","allowFallback":false,"errorCode":"admin-cancelled"})j";
  struct Case {
    uint32_t answer;
    std::string reply;
  };
  // Both cancel codes must give one reply. 0x80070005 has its top bit set, so its text shows the
  // signed value: 2147942405 - 4294967296 = -2147024891.
  const Case cases[] = {
      {0, R"j({"success":true,"error":null,"allowFallback":false})j"},
      {0x800704C7, cancelled},
      {1223, cancelled},
      {0x80070005,
       R"j({"success":false,"error":"Failed to open terminal: Access is denied. (os error -2147024891)","allowFallback":true,"errorCode":"open-failed"})j"},
      {2,
       R"j({"success":false,"error":"Failed to open terminal: The system cannot find the file specified. (os error 2)","allowFallback":true,"errorCode":"open-failed"})j"},
  };
  for (const Case& c : cases) {
    elevator_.answer(c.answer);
    EXPECT_EQ(shown(custom("fake-term", {"C:\\My Dir\\"}, true)), c.reply) << c.answer;
  }
  // The argument ends in a backslash, which is doubled so that it does not escape the closing
  // quote. The elevator gets the same kind of line and folder as the spawner would.
  EXPECT_EQ(elevator_.calls().back(), (platform::FakeElevator::Call{"fake-term", R"("C:\My Dir\\")", dir_ / "folder"}));
  EXPECT_TRUE(spawner_.launches().empty());

  // The real elevator answers 50 where this test runs, and that code takes the ordinary failure
  // path, with the fallback allowed.
  system_.elevator = &platform::real_elevator();
  EXPECT_EQ(shown(custom("fake-term", {}, true)),
            R"j({"success":false,"error":"Failed to open terminal: The request is not supported. (os error 50)","allowFallback":true,"errorCode":"open-failed"})j");
}

TEST_F(Launching, FindProgramOnPath) {
  // The tools folder is not on PATH, so this file can be found only through the path branch.
  testing::write_file(dir_ / "tools/term", "");
  EXPECT_TRUE(find_program_on_path(system_, dir_ / "tools/term"));
  EXPECT_FALSE(find_program_on_path(system_, dir_ / "tools"));
  EXPECT_FALSE(find_program_on_path(system_, dir_ / "tools/missing"));
  EXPECT_TRUE(find_program_on_path(system_, "fake-term"));
  EXPECT_FALSE(find_program_on_path(system_, "other-term"));
  EXPECT_FALSE(find_program_on_path(system_, ""));
  EXPECT_FALSE(find_program_on_path(system_, "fake-term\n"));
  // A text holding '\' is a path, never asked of `where`.
  size_t runs = where_.runs();
  EXPECT_FALSE(find_program_on_path(system_, "tools\\fake-term"));
  EXPECT_EQ(where_.runs(), runs);
}

// The real spawner: a program first on PATH gets each argument as one, in the folder.
TEST_F(Launching, CustomProgramReceivesItsArgumentsExactly) {
  testing::FakeProgram term(dir_ / "bin", "fake-term");
  // The folder is written before the arguments are recorded, so once the argv file has arrived the
  // cwd file can be read without waiting.
  term.script("", 0, "pwd > '" + dir_ / "cwd" + "'\n" + testing::record_argv_to(dir_ / "argv"));
  system_.spawner = &platform::real_command_line_spawner();
  // Each argument tries a different quoting case: a space with a trailing backslash, an empty
  // text, inner double quotes, and a percent sign.
  const Args args = {"C:\\My Dir\\", "", "say \"hi\"", "50%"};
  EXPECT_EQ(shown(custom("fake-term", args)), R"j({"success":true,"error":null,"allowFallback":false})j");
  // The launch returns without waiting for the program to end, so its output has to be waited for.
  EXPECT_EQ(testing::wait_for_argv(dir_ / "argv"), args);
  EXPECT_EQ(testing::read_file(dir_ / "cwd"), dir_ / "folder\n");
}

TEST_F(Launching, TerminalsStartThroughCmdStart) {
  struct Case {
    std::string_view id;
    std::string_view directory;
    std::string_view params;
  };
  // Each "%" of a folder becomes "%%cd:~,%": cmd.exe expands the "%cd:~,%" part to nothing, which
  // leaves one "%". The "&" needs only the quotes. An empty profile name is still passed on, as -p
  // "".
  const Case cases[] = {
      {"cmd", "/data/a&b%c", R"(/C start cmd /k cd /d "/data/a&b%%cd:~,%c")"},
      {"wt", "/data/a&b%c", R"(/C start wt new-tab -d "/data/a&b%%cd:~,%c")"},
      {"wt-profile:My Profile", "/data/x", R"(/C start "" wt new-tab -p "My Profile" -d "/data/x")"},
      {"wt-profile:", "/data/x", R"(/C start "" wt new-tab -p "" -d "/data/x")"},
      {"pwsh", "/data/it's", R"(/C start pwsh -NoExit -Command "Set-Location -LiteralPath '/data/it''s'")"},
      {"powershell", "/data/50%", R"(/C start powershell -NoExit -Command "Set-Location -LiteralPath '/data/50%%cd:~,%'")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(launch_terminal(system_, c.directory, c.id, false)),
              R"j({"success":true,"error":null,"allowFallback":false})j");
    // The last field is the helper's working folder, empty because the folder is already in the
    // parameters.
    EXPECT_EQ(spawner_.launches().back(), (Launch{"cmd", std::string(c.params), ""})) << c.id;
  }
  spawner_.fail_with(platform::SysError{2});
  EXPECT_EQ(shown(launch_terminal(system_, "/data", "cmd", false)),
            R"j({"success":false,"error":"Failed to open terminal: The system cannot find the file specified. (os error 2)","allowFallback":false})j");
}

TEST_F(Launching, UnknownTerminalsAndUnsafeProfileNamesStartNothing) {
  // Ids are case-sensitive, so "WT" is unknown. The profile names here hold a quote or a line
  // break, and both modes are tried because each builder makes its own call to profile_name.
  for (std::string_view id : {"WT", "bash", "", "wt-profile:a\" & calc & \"", "wt-profile:a\nb", "wt-profile:a\rb"}) {
    for (bool as_admin : {false, true}) {
      // The expected object has no "errorCode" key, since launch_terminal reports its failures by
      // text alone.
      EXPECT_EQ(nlohmann::ordered_json(launch_terminal(system_, "/data", id, as_admin)),
                (nlohmann::ordered_json{{"success", false},
                                        {"error", "Failed to open terminal: Unknown terminal: " + std::string(id)},
                                        {"allowFallback", false}}));
    }
  }
  EXPECT_TRUE(spawner_.launches().empty());
}

TEST_F(Launching, ElevatedTerminalsRunAnEncodedStartProcess) {
  struct Case {
    std::string_view id;
    std::string_view directory;
    std::string_view script;
  };
  // A single quote in a folder or profile name is doubled for the -ArgumentList literal: "Bob's"
  // becomes "Bob''s". Backslashes stay as they are.
  const Case cases[] = {
      {"cmd", R"(C:\Temp)", R"(Start-Process cmd -ArgumentList '/k cd /d "C:\Temp"' -Verb RunAs)"},
      {"wt", "/data/it's", R"(Start-Process wt -ArgumentList 'new-tab -d "/data/it''s"' -Verb RunAs)"},
      {"wt-profile:Bob's", "/d",
       R"(Start-Process wt -ArgumentList 'new-tab -p "Bob''s" -d "/d"' -Verb RunAs)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(launch_terminal(system_, c.directory, c.id, true)),
              R"j({"success":true,"error":null,"allowFallback":false})j");
    Launch launch = spawner_.launches().back();
    EXPECT_EQ(launch.file, "powershell");
    ASSERT_TRUE(launch.params.starts_with("-EncodedCommand ")) << launch.params;
    // 16 is the length of "-EncodedCommand " with its space; the rest is the base64 text.
    EXPECT_EQ(decode_powershell_command(launch.params.substr(16)), c.script);
  }
  // Elevation is asked for by the script's -Verb RunAs, so the elevator is left out even with
  // as_admin set.
  EXPECT_TRUE(elevator_.calls().empty());
}

// A fake `cmd` and a fake `powershell` first on PATH, started for real.
TEST_F(Launching, HelpersReceiveTheirArgumentsAsBuilt) {
  testing::FakeProgram cmd(dir_ / "bin", "cmd");
  cmd.script("", 0, testing::record_argv_to(dir_ / "cmd-argv"));
  testing::FakeProgram powershell(dir_ / "bin", "powershell");
  powershell.script("", 0, testing::record_argv_to(dir_ / "ps-argv"));
  system_.spawner = &platform::real_command_line_spawner();

  EXPECT_TRUE(launch_terminal(system_, "/data/a&b%c", "cmd", false).success);
  // The fake is no cmd.exe and expands nothing, so the escape text arrives unchanged. What this
  // proves is that the quoted folder stays one argument.
  EXPECT_EQ(testing::wait_for_argv(dir_ / "cmd-argv"),
            (Args{"/C", "start", "cmd", "/k", "cd", "/d", "/data/a&b%%cd:~,%c"}));

  // The quote and U+2019, both ends of a PowerShell literal, are doubled.
  const std::string folder = "/data/it's a\u2019;calc;\u2019";
  // Left single, the U+2019 would close the literal and the text after it would be read as script.
  EXPECT_TRUE(launch_terminal(system_, folder, "pwsh", true).success);
  std::optional<Args> argv = testing::wait_for_argv(dir_ / "ps-argv");
  ASSERT_TRUE(argv && argv->size() == 2 && (*argv)[0] == "-EncodedCommand");
  std::string outer = decode_powershell_command((*argv)[1]);
  const std::string prefix = "Start-Process pwsh -ArgumentList '-NoExit -NoLogo -EncodedCommand ";
  const std::string suffix = "' -Verb RunAs";
  ASSERT_TRUE(outer.starts_with(prefix) && outer.ends_with(suffix)) << outer;
  // Cuts out the inner base64 text, which is decoded a second time: the elevated script carries
  // another encoded script.
  std::string inner = outer.substr(prefix.size(), outer.size() - prefix.size() - suffix.size());
  // The quotes are doubled once, not twice, because the folder enters the inner script raw and the
  // outer literal holds only base64.
  EXPECT_EQ(decode_powershell_command(inner), "Set-Location -LiteralPath '/data/it''s a\u2019\u2019;calc;\u2019\u2019'");
}

TEST(QuotePowershellLiteral, DoublesEveryQuoteCharacter) {
  EXPECT_EQ(quote_powershell_literal("it's"), "it''s");
  EXPECT_EQ(quote_powershell_literal("\u2018\u2019\u201A\u201B"), "\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B");
  EXPECT_EQ(quote_powershell_literal("\u201C\u201D \"x\""), "\u201C\u201D \"x\"");  // double quotes end nothing
  // The first two bytes of a quote character with the third missing are copied as they are, and
  // nothing is read past the end.
  EXPECT_EQ(quote_powershell_literal("\xE2\x80"), "\xE2\x80");
}

}  // namespace
}  // namespace nolvo::terminals
