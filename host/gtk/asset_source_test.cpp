/*
 * Runs the lookup against the program's own embedded table and checks content types by file name.
 */
#include "host/gtk/asset_source.hpp"

#include <gtest/gtest.h>

namespace nolvo::host::gtk {
namespace {

TEST(EmbeddedAssetSource, ServesTheEntryPageThroughTheFallbackChain) {
  EmbeddedAssetSource source(config::embedded_assets());
  // Paths without an extension must still come back as text/html, which shows that the type
  // follows the key served and not the path asked for.
  for (const char* path : {"/", "/index.html", "/quick-view", "/print-view/"}) {
    auto asset = source.get(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->mime_type, "text/html") << path;
    EXPECT_NE(asset->bytes.find("Nolvo File Manager"), std::string::npos) << path;
  }
  auto icon = source.get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->mime_type, "image/x-icon");
}

TEST(MimeType, ByExtension) {
  EXPECT_EQ(mime_type_for("/assets/app-1a2b.js"), "text/javascript");
  // The dot belongs to the folder, so the name has no extension.
  EXPECT_EQ(mime_type_for("/a.b/c"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/x.woff2"), "font/woff2");
}

}  // namespace
}  // namespace nolvo::host::gtk
