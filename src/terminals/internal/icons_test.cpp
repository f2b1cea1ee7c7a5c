/*
 * Runs the icon search against a made-up Windows machine, so it needs neither Windows nor its
 * programs. The fixture fills in the system's functions from maps and sets of variables, paths,
 * `where` answers and icons, which a test may change before a call, and adds the real file reading
 * and picture decoding. Calls to `where`, the loader and the decoder are logged, so tests can
 * check which steps were taken and in what order, not just the result. The loader's fake answer
 * carries the path it was asked for, which shows which source won.
 */
#include "src/terminals/internal/icons.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "imaging/png.hpp"
#include "platform/file_icons.hpp"
#include "src/system_icons/icon_loader.hpp"
#include "testing/fake_program.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::terminals {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

constexpr std::string_view kPngUrl = "data:image/png;base64,";

const std::string kCmd = "C:\\Windows\\System32\\cmd.exe";
const std::string kWsl = "C:\\Windows\\System32\\wsl.exe";
const std::string kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
const std::string kPwsh = "C:\\Program Files\\PowerShell\\7\\pwsh.exe";
const std::string kAliases = "C:\\Users\\Ann\\AppData\\Local\\Microsoft\\WindowsApps\\";
const std::string kGitBash86 = "C:\\Program Files (x86)\\Git\\git-bash.exe";

imaging::RgbaImage picture() {
  imaging::RgbaImage image{3, 2, {}};
  // 3 * 2 pixels of 4 bytes make 24 values, 0 to 230, so each fits a byte and differs from the
  // others.
  for (uint8_t i = 0; i < 24; ++i) image.rgba.push_back(static_cast<uint8_t>(i * 10));
  return image;
}

// An icon file whose one entry is a PNG, as the shell writes large icons.
std::string ico_with_png(const std::string& png) {
  // The length is given because the text holds NUL bytes, at which the constructor would otherwise
  // stop. The three 16-bit fields are reserved 0, type 1 and one entry.
  std::string ico("\0\0\1\0\1\0", 6);
  std::string entry(16, '\0');
  // Width 3, height 2, one plane, 32 bits per pixel.
  entry[0] = 3, entry[1] = 2, entry[4] = 1, entry[6] = 32;
  for (int i = 0; i < 4; ++i) {
    // Size and offset are written lowest byte first. The picture starts at 22, after the 6-byte
    // header and the 16-byte entry.
    entry[8 + i] = static_cast<char>((png.size() >> (8 * i)) & 0xFF);
    entry[12 + i] = static_cast<char>((22u >> (8 * i)) & 0xFF);
  }
  return ico + entry + png;
}

std::string fake_icon(std::string_view path) { return std::string(kPngUrl) + "icon-of:" + std::string(path); }

// A Windows machine in functions: variables, existing paths, `where` answers and shell icons.
// Files named by POSIX paths are real files in a temporary folder.
class TerminalIconsTest : public ::testing::Test {
 protected:
  TerminalIconsTest() {
    // Source of the real functions; they are copied out, so this local may end with the
    // constructor.
    TerminalSystem real = real_terminal_system(loader_);
    env_ = {{"LOCALAPPDATA", dir_.path()}, {"SystemRoot", "C:\\Windows"}, {"TEMP", "C:\\Temp"}};
    for (const std::string& path : {kCmd, kWsl, kPowerShell, kPwsh, kGitBash86, kAliases + "wt.exe",
                                    kAliases + "pwsh.exe", std::string("C:\\Windows\\System32\\shell32.dll")}) {
      existing_.insert(path);
    }
    // pwsh.exe is listed as an alias first and as the real program second, so a test that gets
    // kPwsh shows the alias was passed over.
    where_ = {{"wt", kAliases + "wt.exe\r\n"},
              {"cmd.exe", kCmd + "\r\n"},
              {"wsl.exe", kWsl + "\r\n"},
              {"powershell.exe", kPowerShell + "\r\n"},
              {"pwsh.exe", kAliases + "pwsh.exe\r\n" + kPwsh + "\r\n"}};
    // The aliases have no icon, so picking one by mistake leaves the terminal without a picture.
    for (const std::string& path : {kCmd, kWsl, kPowerShell, kPwsh, kGitBash86,
                                    std::string("C:\\Windows\\System32\\shell32.dll")}) {
      icons_.insert(path);
    }

    system_.get_env = [this](const char* name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    system_.read_file = real.read_file;
    // Windows paths exist only when listed, in the exact spelling; a path with a leading slash may
    // also be a real file.
    system_.exists = [this, real_exists = real.exists](std::string_view path) {
      return existing_.contains(std::string(path)) || (path.starts_with('/') && real_exists(path));
    };
    system_.where = [this](std::string_view argument) -> process_runner::ProcessResult {
      where_runs_.emplace_back(argument);
      auto it = where_.find(std::string(argument));
      // An unlisted program gives exit code 1 and no output, which is a finished run and not a
      // failed one.
      if (it == where_.end()) return process_runner::ProcessOutput{"", 1};
      return process_runner::ProcessOutput{it->second, 0};
    };
    system_.load_icon = [this](std::string_view path) -> std::optional<std::string> {
      icon_requests_.emplace_back(path);
      if (!icons_.contains(std::string(path))) return std::nullopt;
      return fake_icon(path);
    };
    system_.decode_image = [this, real_decode = real.decode_image](std::string_view bytes, std::string_view extension) {
      decoded_extensions_.emplace_back(extension);
      return real_decode(bytes, extension);  // the project's image decoders
    };
  }

  void set_profiles(const json& list) {
    testing::write_file(dir_.path() + "/Packages/Microsoft.WindowsTerminal_8wekyb3d8bbwe/LocalState/settings.json",
                        json{{"profiles", {{"list", list}}}}.dump());
  }

  testing::TempDir dir_;
  platform::FakeFileIconProvider provider_;
  // Built from provider_, so it must be declared after it.
  system_icons::IconLoader loader_{provider_};
  std::map<std::string, std::string, std::less<>> env_;
  std::set<std::string> existing_;
  std::map<std::string, std::string> where_;  // argument -> output of an exit with 0
  std::set<std::string> icons_;               // paths with a shell icon
  // Each log grows through a test; clear it before checking the runs of a further call.
  Strings where_runs_, icon_requests_, decoded_extensions_;
  TerminalSystem system_;
};

TEST_F(TerminalIconsTest, PictureFilesOfProfiles) {
  std::string png = *imaging::encode_png_rgba(picture());
  testing::write_file(dir_ / "icons/term.ico", png);  // a PNG whatever its name
  // The first two bytes mark it as JPEG. The rest is no picture, so the expected URL can come only
  // from passing the bytes on undecoded.
  std::string jpeg("\xFF\xD8\xFF\xE0 not decoded", 17);
  testing::write_file(dir_ / "icons/term.jpg", jpeg);
  std::string ico = ico_with_png(png);
  testing::write_file(dir_ / "icons/real.ico", ico);
  testing::write_file(dir_ / "icons/broken.png", "neither");
  // The ",0" shows that an index is removed from picture paths as well.
  set_profiles(json::array({{{"name", "Png"}, {"icon", dir_ / "icons/term.ico,0"}},
                            {{"name", "Jpeg"}, {"icon", dir_ / "icons/term.jpg"}},
                            {{"name", "Ico"}, {"icon", dir_ / "icons/real.ico"}},
                            {{"name", "Broken"}, {"icon", dir_ / "icons/broken.png"}}}));

  TerminalIconMap icons = collect_terminal_icons(system_);
  EXPECT_EQ(icons["wt-profile:Png"], std::string(kPngUrl) + base64_encode(png));
  EXPECT_EQ(icons["wt-profile:Jpeg"], "data:image/jpeg;base64," + base64_encode(jpeg));
  const std::string& ico_url = icons["wt-profile:Ico"];
  ASSERT_TRUE(ico_url.starts_with(kPngUrl)) << ico_url;
  // The icon file must not be passed on as it is: the URL differs from one of the raw bytes, yet
  // decodes to the same pixels.
  EXPECT_NE(ico_url, std::string(kPngUrl) + base64_encode(ico));
  EXPECT_EQ(imaging::decode_png_rgba(*base64_decode(ico_url.substr(kPngUrl.size()))), picture());
  // Asked with contains, since reading through [] would add the key and spoil the count below.
  EXPECT_FALSE(icons.contains("wt-profile:Broken"));
  EXPECT_EQ(icons.size(), 3u);
  // term.ico and term.jpg are known by their first bytes and never reach the decoder; real.ico and
  // broken.png do.
  EXPECT_EQ(decoded_extensions_, (Strings{"ico", "png"}));
  EXPECT_TRUE(icon_requests_.empty());  // no picture file has an extension of the loader
}

TEST_F(TerminalIconsTest, SourcesOfAProfileInOrder) {
  // Each row gives a profile's fields and the program whose icon must win, or nothing. An icon
  // that isn't a string is ignored, a guid in another case doesn't match, and "Developer Command
  // Prompt" goes to cmd.exe because "command prompt" is tested before "developer".
  const std::pair<json, std::optional<std::string>> cases[] = {
      // A packaged image is skipped for the command line's program.
      {{{"icon", "ms-appx:///ProfileIcons/pwsh.png"}, {"commandline", "\"" + kPwsh + "\" -NoLogo"}}, kPwsh},
      {{{"icon", "ms-appdata:///roaming/x.png"}, {"name", "cmd"}}, kCmd},
      // Expanded, index removed; not a picture, so the loader gives the DLL's own icon.
      {{{"icon", "%SystemRoot%\\System32\\shell32.dll,-25"}}, "C:\\Windows\\System32\\shell32.dll"},
      // A missing file of a loader extension still goes to the loader, which has nothing.
      {{{"icon", "C:\\Tools\\none.exe"}, {"commandline", "cmd.exe /k"}}, kCmd},
      {{{"icon", 7}, {"commandline", "wsl.exe -d Ubuntu"}}, kWsl},
      {{{"source", "Windows.Terminal.Wsl"}}, kWsl},
      {{{"source", "Windows.Terminal.PowershellCore"}}, kPwsh},
      {{{"guid", "{61c54bbd-c2c6-5271-96e7-009a87ff44bf}"}}, kPowerShell},
      {{{"guid", "{0caa0dad-35be-5f56-a8ff-afceeeaa6101}"}}, kCmd},
      {{{"guid", "{0CAA0DAD-35BE-5F56-A8FF-AFCEEEAA6101}"}}, std::nullopt},
      {{{"name", "Ubuntu-22.04"}}, kWsl},
      {{{"name", "ArchWSL"}}, kWsl},
      {{{"name", "PowerShell 7 Preview"}}, kPwsh},
      {{{"name", "Windows POWERSHELL"}}, kPowerShell},
      {{{"name", "Developer Command Prompt"}}, kCmd},
      {{{"name", "Git Bash"}}, kGitBash86},
      {{{"name", "Mystery"}}, std::nullopt},
  };
  for (const auto& [fields, program] : cases) {
    json profile = fields;
    // "P" suggests no program, so the name can't supply an icon that the other fields failed to
    // give.
    if (!profile.contains("name")) profile["name"] = "P";
    set_profiles(json::array({profile}));
    TerminalIconMap icons = collect_terminal_icons(system_);
    std::string id = "wt-profile:" + profile["name"].get<std::string>();
    if (program) {
      EXPECT_EQ(icons, (TerminalIconMap{{id, fake_icon(*program)}})) << fields.dump();
    } else {
      EXPECT_TRUE(icons.empty()) << fields.dump();
    }
  }
}

TEST_F(TerminalIconsTest, ProfilesWithoutIconsGiveNoFixedTerminals) {
  set_profiles(json::array({{{"name", "Mystery"}}, {{"name", "Azure"}, {"icon", "ms-appx:///a.png"}}}));
  // Neither name suggests a program, so after the check for Windows Terminal there is nothing to
  // ask `where`.
  EXPECT_TRUE(collect_terminal_icons(system_).empty());
  EXPECT_EQ(where_runs_, Strings{"wt"});
  EXPECT_TRUE(icon_requests_.empty());
}

TEST_F(TerminalIconsTest, FixedTerminalsWithoutWindowsTerminal) {
  // The settings are still written: without an installed Windows Terminal the Ubuntu profile must
  // count for nothing.
  where_.erase("wt");
  set_profiles(json::array({{{"name", "Ubuntu"}}}));
  EXPECT_EQ(collect_terminal_icons(system_), (TerminalIconMap{{"cmd", fake_icon(kCmd)},
                                                              {"powershell", fake_icon(kPowerShell)},
                                                              {"pwsh", fake_icon(kPwsh)}}));
  // The runs follow the table of fixed terminals, not the order of the keys.
  EXPECT_EQ(where_runs_, (Strings{"wt", "powershell.exe", "cmd.exe", "pwsh.exe"}));

  // Hidden profiles only: the same.
  where_["wt"] = kAliases + "wt.exe\r\n";
  set_profiles(json::array({{{"name", "Ubuntu"}, {"hidden", true}}}));
  EXPECT_EQ(collect_terminal_icons(system_).size(), 3u);
}

TEST_F(TerminalIconsTest, LaterProfileOfTheSameNameWins) {
  // The third profile resolves to nothing, so the second one's icon stays, having replaced the
  // first's.
  set_profiles(json::array({{{"name", "Shell"}, {"commandline", "cmd.exe"}},
                            {{"name", "Shell"}, {"commandline", "wsl.exe"}},
                            {{"name", "Shell"}, {"commandline", "none.exe"}}}));
  EXPECT_EQ(collect_terminal_icons(system_), (TerminalIconMap{{"wt-profile:Shell", fake_icon(kWsl)}}));
}

TEST_F(TerminalIconsTest, CommandLinePrograms) {
  existing_.insert("C:\\Tools\\Far Manager\\Far.exe");
  where_["C:\\Program"] = "C:\\Program\r\n";  // must never be asked: no program extension
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      // Unquoted path with spaces: the growing prefix finds it without `where`.
      {"C:\\Program Files\\PowerShell\\7\\pwsh.exe -NoLogo", kPwsh},
      {"  C:\\Tools\\Far Manager\\Far.exe /w  ", "C:\\Tools\\Far Manager\\Far.exe"},
      // Quoted and expanded: exists, so no `where`.
      {"\"%SystemRoot%\\System32\\cmd.exe\" /k", kCmd},
      {"%SystemRoot%\\System32\\cmd.exe", kCmd},
      {"\"C:\\Program Files\\PowerShell\\7\\pwsh.exe", std::nullopt},  // no closing quote
      {"", std::nullopt},
  };
  // `where` must stay unasked in each row: either the path is found by the existence check or the
  // line is refused first.
  for (const auto& [commandline, program] : cases) {
    EXPECT_EQ(resolve_commandline_program(system_, commandline), program) << commandline;
    EXPECT_TRUE(where_runs_.empty()) << commandline;
  }

  // Bare names, app execution aliases and programs `where` knows.
  EXPECT_EQ(resolve_commandline_program(system_, "\"" + kAliases + "pwsh.exe\" -NoLogo"), kPwsh);
  EXPECT_EQ(where_runs_, Strings{"pwsh.exe"});
  where_runs_.clear();
  EXPECT_EQ(resolve_commandline_program(system_, kAliases + "wt.exe -p Ubuntu"), std::nullopt);
  // Three runs: the file name of the existing alias, the same word as a candidate ending in .exe,
  // and the first word as the last resort. The longer candidates with -p and Ubuntu neither exist
  // nor end in .exe.
  EXPECT_EQ(where_runs_, (Strings{"wt.exe", kAliases + "wt.exe", "C:\\Users\\Ann\\AppData\\Local\\Microsoft\\WindowsApps\\wt.exe"}));
  where_runs_.clear();
  where_["wt.exe"] = kAliases + "wt.exe\r\n";  // only the alias itself
  EXPECT_EQ(resolve_commandline_program(system_, kAliases + "wt.exe -p Ubuntu"), kAliases + "wt.exe");
  EXPECT_EQ(where_runs_, Strings{"wt.exe"});
  where_runs_.clear();
  EXPECT_EQ(resolve_commandline_program(system_, "powershell.exe -NoExit"), kPowerShell);
  // "cmd" has no program extension, so it is asked only as the first word at the end, and the fake
  // knows just cmd.exe.
  EXPECT_EQ(resolve_commandline_program(system_, "cmd /k"), std::nullopt);
  EXPECT_EQ(where_runs_, (Strings{"powershell.exe", "cmd"}));
}

TEST_F(TerminalIconsTest, WhereFirstPath) {
  // The alias is kept in reserve, the missing file and the blank line are skipped, and
  // C:\Bin\a.exe wins before C:\Other is looked at.
  where_["a"] = kAliases + "a.exe\r\n  C:\\Gone\\a.exe  \r\n\r\nC:\\Bin\\a.exe\r\nC:\\Other\\a.exe\n";
  existing_.insert({kAliases + "a.exe", "C:\\Bin\\a.exe", "C:\\Other\\a.exe"});
  EXPECT_EQ(where_first_path(system_, "a"), "C:\\Bin\\a.exe");
  // The last line has no line feed and still counts; with nothing better, the alias is returned.
  where_["b"] = "C:\\Gone\\b.exe\n" + kAliases + "a.exe";
  EXPECT_EQ(where_first_path(system_, "b"), kAliases + "a.exe");
  where_["c"] = testing::utf16le("C:\\Bin\\a.exe\r\n");
  EXPECT_EQ(where_first_path(system_, "c"), "C:\\Bin\\a.exe");
  where_["d"] = "C:\\Gone\\d.exe\n";
  EXPECT_EQ(where_first_path(system_, "d"), std::nullopt);
  EXPECT_EQ(where_first_path(system_, "unknown"), std::nullopt);  // exit 1

  // The run itself fails here, so the good answer stored for "a" plays no part.
  system_.where = [](std::string_view) -> process_runner::ProcessResult {
    return std::unexpected(process_runner::ProcessRunnerError{process_runner::ProcessRunnerError::Kind::kTimedOut, {},
                                                              kWhereTimeout});
  };
  EXPECT_EQ(where_first_path(system_, "a"), std::nullopt);
}

TEST_F(TerminalIconsTest, PercentVariables) {
  env_["A"] = "1";
  env_["B"] = "%A%2";
  // Each replacement puts one more x in front and leaves the reference in place; after 64 of them
  // the expansion stops, with 64 x before it.
  env_["SELF"] = "x%SELF%";
  // Would be found if the name "NUL\0x" were cut at its NUL byte.
  env_["NUL"] = "wrong";
  const std::pair<std::string, std::string> cases[] = {
      {"50% done %TEMP%", "50% done %TEMP%"},  // " done " is no variable: nothing later expands
      {"%TEMP%\\a", "C:\\Temp\\a"},
      {"%A%%B%", "112"},
      {"%NONE% %A%", "%NONE% %A%"},
      {"%% %A%", "%% %A%"},
      {"100%", "100%"},
      {std::string("%NUL\0x%", 7), std::string("%NUL\0x%", 7)},
      {"%SELF%", std::string(kMaxPercentExpansions, 'x') + "%SELF%"},
  };
  for (const auto& [text, expanded] : cases) EXPECT_EQ(expand_percent_vars(system_, text), expanded) << text;
}

TEST_F(TerminalIconsTest, IconLocations) {
  EXPECT_EQ(load_icon_from_location(system_, "%SystemRoot%\\System32\\shell32.dll, -25 "),
            fake_icon("C:\\Windows\\System32\\shell32.dll"));
  EXPECT_EQ(load_icon_from_location(system_, "C:\\none.exe"), std::nullopt);
  // The loader sees the expanded path without index or blanks, and is asked even for a path it has
  // no icon for.
  EXPECT_EQ(icon_requests_, (Strings{"C:\\Windows\\System32\\shell32.dll", "C:\\none.exe"}));
}

}  // namespace
}  // namespace nolvo::terminals
