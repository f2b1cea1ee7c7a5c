// The system icon command through the headless host.

#include <gtest/gtest.h>

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

TEST(SystemIconCommand, AnswersDataUrlsOrNull) {
  testing::TempDir dir;
  testing::write_file(dir / "files/report.pdf", "%PDF");
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Each lookup must succeed as a call; having no icon is a null value and not an error.
  auto value = [&](const Json& payload) {
    Json r = client.call("get_system_icon", payload);
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    return r["value"];
  };
  Json pdf = value({{"path", dir / "files/report.pdf"}, {"isDir", false}, {"extension", "pdf"}, {"size", 16}});
  ASSERT_TRUE(pdf.is_string());
  EXPECT_TRUE(pdf.get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_TRUE(value({{"path", dir / "files"}, {"isDir", true}}).is_string());
  // No file of this name was created, so an icon can come from the extension alone. A null size is
  // accepted like one left out.
  EXPECT_TRUE(value({{"path", dir / "files/x.docx"}, {"isDir", false}, {"extension", "docx"}, {"size", nullptr}})
                  .is_string());
  // A shell location and an empty path give no icon here, yet the calls still report ok.
  EXPECT_TRUE(value({{"path", "shell:Desktop"}, {"isDir", false}}).is_null());
  EXPECT_TRUE(value({{"path", ""}, {"isDir", true}}).is_null());
}

}  // namespace
}  // namespace nolvo::ipc
