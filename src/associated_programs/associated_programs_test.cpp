/*
 * Runs the program listing against fake associations and icon resources, with real files in a
 * temporary folder wherever the code checks that a path exists. The first tests go through the
 * whole listing and check order, duplicates and the folder case; the later ones call the handler
 * description and the '%' expansion directly. The fixture's icon loader records its requests and
 * returns nothing, so any icon in a result must come from a handler's icon location.
 */
#include "src/associated_programs/associated_programs.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::associated_programs {
namespace {

using platform::AssocFilter;
using platform::AssocString;
using platform::FakeAssociations;

// Holds what the environment refers to, so it must outlive every ProgramsEnv made from it.
struct Fixture {
  FakeAssociations associations;
  platform::FakeIconResources icons;
  std::vector<std::string> icon_requests;

  // The loader captures `this` and notes each request as "path@size". The file manager callback
  // answers false, so no Explorer entry can appear in these tests.
  ProgramsEnv env() {
    return ProgramsEnv{associations, icons,
                       [this](std::string_view path, uint16_t size) -> std::optional<std::string> {
                         icon_requests.push_back(std::string(path) + "@" + std::to_string(size));
                         return std::nullopt;
                       },
                       [] { return false; }};
  }
};

// Makes a handler without an icon location, which leaves only the fallback icon sources.
FakeAssociations::Handler handler(std::optional<std::string> ui_name, std::optional<std::string> name) {
  return FakeAssociations::Handler{std::move(ui_name), std::move(name), std::nullopt, {}};
}

TEST(AssociatedPrograms, NoExtensionAnswersTheFixedFailure) {
  Fixture f;
  // A leading dot and a trailing dot both count as having no extension.
  for (std::string_view path : {"/d/README", "/d/.env", "/d/trailing."}) {
    SCOPED_TRACE(path);
    // Comparing the full text also fixes the key order, the empty arrays and the explicit nulls.
    EXPECT_EQ(dump_compact(to_json(get_associated_programs(f.env(), path))),
              R"({"success":false,"recommended_programs":[],"other_programs":[],"default_program":null,)"
              R"("error":"File has no extension"})");
  }
}

TEST(AssociatedPrograms, DefaultListedOnceAndRecommendedNotRepeated) {
  testing::TempDir dir;
  // The file has to exist, since a default whose executable is missing is dropped.
  std::string editor = dir / "Editor.bin";
  testing::write_file(editor, "x");
  Fixture f;
  f.associations.set_string(AssocString::kExecutable, ".txt", editor);
  f.associations.set_string(AssocString::kFriendlyAppName, ".txt", "Text Editor");
  // The default again under another letter case, by name and by path.
  f.associations.add_handler(".txt", AssocFilter::kRecommended, handler("TEXT EDITOR", "other.desktop"));
  // With no display name given, only the check of the handler's own name against the default's
  // lower-cased path can reject this one.
  f.associations.add_handler(".txt", AssocFilter::kRecommended, handler(std::nullopt, dir / "EDITOR.BIN"));
  f.associations.add_handler(".txt", AssocFilter::kRecommended, handler("Viewer", "viewer.desktop"));
  // The same handler under the second filter must not show up again among the other programs.
  f.associations.add_handler(".txt", AssocFilter::kNone, handler("Viewer", "viewer.desktop"));
  f.associations.add_handler(".txt", AssocFilter::kNone, handler("Hex", "hex.desktop"));
  f.associations.add_handler(".txt", AssocFilter::kNone, handler(std::nullopt, "Pkg_x!App"));

  // The handlers are registered under ".txt", so the upper-case extension has to lead to the same
  // type.
  AssociatedProgramsResult result = get_associated_programs(f.env(), dir / "Notes.TXT");
  ASSERT_TRUE(result.success);
  ASSERT_TRUE(result.default_program);
  EXPECT_EQ(*result.default_program, (AssociatedProgram{"Text Editor", editor, std::nullopt, true}));
  ASSERT_EQ(result.recommended_programs.size(), 1u);
  EXPECT_EQ(result.recommended_programs[0].name, "Viewer");
  EXPECT_EQ(result.recommended_programs[0].path, "viewer.desktop");
  ASSERT_EQ(result.other_programs.size(), 2u);
  EXPECT_EQ(result.other_programs[0].name, "Hex");
  EXPECT_EQ(result.other_programs[1], (AssociatedProgram{"App", "Pkg_x!App", std::nullopt, false}));
  // Only the default asks for a file icon: the rejected handlers are dropped before their icons
  // are looked for, and the listed ones have no executable.
  EXPECT_EQ(f.icon_requests, std::vector<std::string>{editor + "@32"});
}

TEST(AssociatedPrograms, FolderHasNoDefaultAndListsBothTypesOnce) {
  testing::TempDir dir;
  Fixture f;
  // The type has an executable that exists on Unix systems, so the empty default below comes from
  // the folder rule and not from a missing file.
  f.associations.set_string(AssocString::kExecutable, "Folder", "/bin/sh");
  f.associations.add_handler("Folder", AssocFilter::kRecommended, handler("Files", "files.desktop"));
  // The second type offers the same handler again; `seen` lasts across types, so it is listed
  // once.
  f.associations.add_handler("Directory", AssocFilter::kRecommended, handler("Files", "files.desktop"));
  f.associations.add_handler("Directory", AssocFilter::kNone, handler("Shell", "shell.desktop"));
  AssociatedProgramsResult result = get_associated_programs(f.env(), dir.path());
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.default_program);
  ASSERT_EQ(result.recommended_programs.size(), 1u);
  EXPECT_EQ(result.recommended_programs[0].name, "Files");
  ASSERT_EQ(result.other_programs.size(), 1u);
  EXPECT_EQ(result.other_programs[0].name, "Shell");
}

TEST(DescribeAssocHandler, NamesPathsAndKinds) {
  testing::TempDir dir;
  std::string tool = dir / "tool.exe";
  testing::write_file(tool, "x");
  struct Case {
    std::optional<std::string> ui_name;
    std::optional<std::string> name;
    std::optional<AssociatedProgram> expected;
  };
  // Covers, in order, no texts, empty texts counting as missing, a package name cut at '!', an
  // existing executable shown by its stem, a vanished one, and a given display name that wins over
  // the handler's name.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {std::nullopt, "Pkg_x!App", AssociatedProgram{"App", "Pkg_x!App", std::nullopt, false}},
      {std::nullopt, tool, AssociatedProgram{"tool", tool, std::nullopt, false}},
      // A vanished executable keeps its name as path and its last component as display name.
      {std::nullopt, "/gone/old.exe", AssociatedProgram{"old.exe", "/gone/old.exe", std::nullopt, false}},
      {"Shown", "org.example.App.desktop", AssociatedProgram{"Shown", "org.example.App.desktop", std::nullopt, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    // A new fixture for each case keeps `front()` on this case's handler, since all cases register
    // under ".x".
    Fixture f;
    FakeAssociations::Handler h = handler(c.ui_name, c.name);
    f.associations.add_handler(".x", AssocFilter::kNone, h);
    auto handlers = f.associations.enum_handlers(".x", AssocFilter::kNone);
    ASSERT_TRUE(handlers);
    // An empty `seen` turns the duplicate checks off, so only a missing name can leave a handler
    // out here.
    EXPECT_EQ(describe_assoc_handler(f.env(), *handlers->front(), {}), c.expected);
  }
}

TEST(DescribeAssocHandler, IconFromPngLocationIndirectTextOrExecutable) {
  testing::TempDir dir;
  std::string png = dir / "icon.png";
  // The explicit length covers the eight bytes of the PNG signature; the rest is filler and no
  // real picture.
  testing::write_file(png, std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  Fixture f;
  f.associations.set_indirect("@{Pkg?ms-resource://logo}", png);
  testing::ScopedEnv env("NOLVO_ICON_DIR", dir.path());
  // The location doubles as the type key, and each call below passes a different one, so `front()`
  // is the handler just added.
  auto icon_of = [&](std::string location) {
    f.associations.add_handler(location, AssocFilter::kNone,
                               {"N", "n.desktop", platform::AssocIconLocation{location, 0}, {}});
    auto handlers = f.associations.enum_handlers(location, AssocFilter::kNone);
    return describe_assoc_handler(f.env(), *handlers->front(), {})->icon;
  };
  std::optional<std::string> direct = icon_of(png);
  ASSERT_TRUE(direct);
  EXPECT_TRUE(direct->starts_with("data:image/png;base64,"));
  // Equality with the direct result shows that the indirect text and the '%' reference both lead
  // to the same file.
  EXPECT_EQ(icon_of("@{Pkg?ms-resource://logo}"), direct);
  EXPECT_EQ(icon_of("%NOLVO_ICON_DIR%/icon.png"), direct);
  // The text does not resolve and the handler has no executable, so no source is left that gives
  // an icon.
  EXPECT_EQ(icon_of("@{Pkg?ms-resource://unknown}"), std::nullopt);
}

TEST(ExpandEnvironmentStrings, KnownNamesReplacedUnknownKept) {
  testing::ScopedEnv a("NOLVO_A", "x");
  EXPECT_EQ(expand_environment_strings("%NOLVO_A%\\b"), "x\\b");
  // The unknown name is emitted without its closing '%', which is then tried as an opening one; as
  // no other follows, the rest is copied and the text comes out unchanged.
  EXPECT_EQ(expand_environment_strings("%NOLVO_UNSET_Q%\\b"), "%NOLVO_UNSET_Q%\\b");
  EXPECT_EQ(expand_environment_strings("50%"), "50%");
  // The first two '%' enclose an empty name, so one '%' is emitted; the second then opens
  // "%NOLVO_A%", which becomes "x".
  EXPECT_EQ(expand_environment_strings("%%NOLVO_A%"), "%x");
  EXPECT_EQ(expand_environment_strings(""), "");
}

}  // namespace
}  // namespace nolvo::associated_programs
