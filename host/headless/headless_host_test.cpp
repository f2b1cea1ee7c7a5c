#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testing/headless_client.hpp"

namespace nolvo::host::headless {
namespace {

using testing::HeadlessClient;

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

TEST(HeadlessHost, IdsAreEchoedAndBadLinesAreSkipped) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  client.send_line("not json");
  client.send_line(R"({"op":"invoke","id":"abc","cmd":"read_di","window":null,"payload":{}})");
  client.send_line(R"({"op":"invoke","id":2,"cmd":"x","window":"main","bytes":"!!"})");
  client.send_line(R"({"op":"invoke","id":3,"cmd":"y","window":"main","bytes":"AAE="})");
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
  EXPECT_NE(client.stderr_text().find("not a JSON object"), std::string::npos);
}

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
