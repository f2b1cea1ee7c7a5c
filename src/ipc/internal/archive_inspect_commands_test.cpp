// The archive inspection command through the headless host.

#include <gtest/gtest.h>

#include <string>

#include "src/archive/zip_fixture.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

TEST(ArchiveInspectCommands, CheckArchiveAnswersTheRecord) {
  testing::TempDir dir;
  std::string utf8 = dir / "utf8.zip";
  std::string sjis = dir / "sjis.zip";
  ASSERT_TRUE(archive::testing::write_raw_zip(utf8, {{.name = "caf\xC3\xA9.txt", .data = "x"}}));
  // 0x83 cannot begin a UTF-8 character, so this name is not valid UTF-8 and the answer must
  // suggest another encoding.
  ASSERT_TRUE(archive::testing::write_raw_zip(sjis, {{.name = "\x83\x65\x83\x58\x83\x67.txt", .data = "x"}}));
  testing::TempDir runtime;
  // Gives the host a runtime folder of its own, declared first so that it outlives the client.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_RUNTIME_DIR=" + runtime.path()});

  Json r = client.call("check_archive", {{"archivePath", utf8}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // Compared as text, so key order counts and detectedEncoding must be present as null.
  EXPECT_EQ(r["value"].dump(), R"({"encrypted":false,"encodingUndetermined":false,"detectedEncoding":null})");

  r = client.call("check_archive", {{"archivePath", sjis}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // A detected encoding is only a suggestion: encodingUndetermined stays true beside it.
  EXPECT_EQ(r["value"].dump(), R"({"encrypted":false,"encodingUndetermined":true,"detectedEncoding":"shift_jis"})");

  r = client.call("check_archive", {{"archivePath", dir / "none.zip"}});
  EXPECT_FALSE(r["ok"].get<bool>());
  // The whole message is compared, so its wording is part of what callers get.
  EXPECT_EQ(r["error"], "Failed to open archive: The system cannot find the file specified. (os error 2)");
}

}  // namespace
}  // namespace nolvo::ipc
