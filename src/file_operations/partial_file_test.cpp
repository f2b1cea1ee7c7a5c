/*
 * Checks the temporary names made beside a target: their form, their uniqueness within the process
 * and their length. Nothing is written to disk, since the function only builds a string. The
 * long-name cases use characters of one, two and four bytes, so that a cut at a fixed byte count
 * would split some of them.
 */
#include "src/file_operations/partial_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.hpp"

namespace nolvo::file_operations {
namespace {

TEST(PartialPathBeside, HiddenBesideTheTargetWithProcessAndCounter) {
  const std::string pid = std::to_string(platform::current_process_id());
  std::string first = partial_path_beside("/data/report.pdf");
  std::string second = partial_path_beside("/data/report.pdf");
  EXPECT_TRUE(first.starts_with("/data/.report.pdf." + pid + ".")) << first;
  EXPECT_TRUE(first.ends_with(".nvx-part")) << first;
  EXPECT_NE(first, second);  // every call takes the next counter value
  EXPECT_EQ(partial_path_beside("notes.txt").find('/'), std::string::npos);
}

TEST(PartialPathBeside, LongNamesAreCutToFitOnACharacterBoundary) {
  struct Case {
    const char* what;
    std::string name;
  };
  // None of these names contains a dot, so the first dot after the leading one marks where the
  // kept part ends.
  const Case cases[] = {
      {"ascii", std::string(255, 'a')},
      {"two-byte characters", [] {
         std::string s;
         for (int i = 0; i < 127; ++i) s += "\xc3\xa9";  // 254 bytes of U+00E9
         return s;
       }()},
      {"four-byte characters", [] {
         std::string s;
         for (int i = 0; i < 63; ++i) s += "\xf0\x9f\x93\x84";  // 252 bytes of U+1F4C4
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = partial_path_beside("/d/" + c.name);
    std::string name = path.substr(3);
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".nvx-part"));
    // What is left of the name is a prefix of it made of whole characters.
    std::string kept = name.substr(1, name.find('.', 1) - 1);
    EXPECT_TRUE(c.name.starts_with(kept));
    size_t unit = c.name[0] == 'a' ? 1 : (static_cast<unsigned char>(c.name[0]) >= 0xF0 ? 4 : 2);
    EXPECT_EQ(kept.size() % unit, 0u) << kept.size();
    // With a five-digit pid and a one-digit counter the suffix takes 17 bytes, leaving 255 - 1 -
    // 17 = 237 for the name; whole two-byte characters then fill 236.
    EXPECT_GT(kept.size(), 200u);
  }
}

}  // namespace
}  // namespace nolvo::file_operations
