#include "src/lan_share/internal/media_types.hpp"

#include <gtest/gtest.h>

namespace nolvo::lan_share {
namespace {

TEST(MediaTypeTable, KnownRowsFromBothEndsAndTheMiddle) {
  const std::pair<const char*, const char*> cases[] = {
      {"%", "application/x-trash"},   {"123", "application/vnd.lotus-1-2-3"},
      {"1905.1", "application/vnd.ieee.1905"}, {"3dml", "text/vnd.in3d.3dml"},
      {"mp4", "video/mp4"},           {"tar", "application/x-tar"},
      {"zst", "application/zstd"},    {"~", "application/x-trash"},
  };
  for (const auto& [extension, type] : cases) {
    std::optional<std::string_view> found = lookup_media_type(extension);
    ASSERT_TRUE(found.has_value()) << extension;
    EXPECT_EQ(*found, type) << extension;
  }
  for (const char* missing : {"", "MP4", "mp", "mp44", "zzzzzz", "\x7f"}) {
    EXPECT_FALSE(lookup_media_type(missing)) << missing;
  }
}

// Every row is found by its extension and answers its own media type: the rows are sorted and
// each one's pieces of the text are where the row says.
TEST(MediaTypeTable, EveryRowIsFoundByItsExtension) {
  ASSERT_GT(kMediaTypeCount, 1000u);
  for (size_t i = 0; i < kMediaTypeCount; ++i) {
    const MediaTypeRow& row = kMediaTypes[i];
    const std::string_view extension = extension_of(row);
    ASSERT_FALSE(extension.empty()) << i;
    if (i > 0) {
      ASSERT_LT(extension_of(kMediaTypes[i - 1]), extension) << i;
    }
    EXPECT_NE(media_type_of(row).find('/'), std::string_view::npos) << extension;
    std::optional<std::string_view> found = lookup_media_type(extension);
    ASSERT_TRUE(found.has_value()) << extension;
    EXPECT_EQ(*found, media_type_of(row)) << extension;
  }
}

}  // namespace
}  // namespace nolvo::lan_share
