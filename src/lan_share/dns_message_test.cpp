#include "src/lan_share/dns_message.hpp"

#include <gtest/gtest.h>

#include <array>

namespace nolvo::lan_share::dns {
namespace {

std::vector<uint8_t> header(uint16_t questions, uint16_t answers = 0) {
  return {0x12, 0x34, 0, 0, 0, static_cast<uint8_t>(questions), 0, static_cast<uint8_t>(answers), 0, 0, 0, 0};
}

void append(std::vector<uint8_t>& to, std::initializer_list<uint8_t> bytes) { to.insert(to.end(), bytes); }

TEST(DnsMessage, WrittenMessageReadsBackWithEveryField) {
  const std::array<std::string, 1> empty_text{""};
  Message m;
  m.id = 0xBEEF;
  m.flags = kFlagResponse | kFlagAuthoritative;
  m.questions.push_back({name_from_text("_http._tcp.local."), kTypePtr, kClassIn | kClassTopBit});
  const Name instance = name_from_text("Nolvo File Manager._http._tcp.local.");
  m.answers.push_back({name_from_text("_http._tcp.local"), kTypePtr, kClassIn, 4500, name_rdata(instance), 0});
  m.additionals.push_back(
      {instance, kTypeSrv, kClassIn | kClassTopBit, 4500, srv_rdata(0, 0, 55000, name_from_text("h.local.")), 0});
  m.additionals.push_back({instance, kTypeTxt, kClassIn, 4500, txt_rdata(empty_text), 0});
  m.additionals.push_back({name_from_text("h.local."), kTypeA, kClassIn, 120, a_rdata(0xC0A84D02), 0});

  const std::vector<uint8_t> bytes = write_message(m);
  auto back = parse_message(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->id, 0xBEEF);
  EXPECT_EQ(back->flags, m.flags);
  ASSERT_EQ(back->questions.size(), 1u);
  EXPECT_EQ(to_text(back->questions[0].name), "_http._tcp.local.");
  EXPECT_EQ(back->questions[0].klass, kClassIn | kClassTopBit);
  ASSERT_EQ(back->answers.size(), 1u);
  ASSERT_EQ(back->additionals.size(), 3u);
  EXPECT_EQ(to_text(*read_name(bytes, back->answers[0].rdata_offset)), "Nolvo File Manager._http._tcp.local.");
  const Record& srv = back->additionals[0];
  EXPECT_EQ(srv.ttl, 4500u);
  EXPECT_EQ(srv.rdata[4] << 8 | srv.rdata[5], 55000);
  EXPECT_EQ(to_text(*read_name(bytes, srv.rdata_offset + 6)), "h.local.");
  EXPECT_EQ(back->additionals[1].rdata, std::vector<uint8_t>{0});
  EXPECT_EQ(back->additionals[2].rdata, (std::vector<uint8_t>{192, 168, 77, 2}));
  EXPECT_EQ(back->additionals[2].ttl, 120u);
}

TEST(DnsMessage, NamesCompareWithoutAsciiCase) {
  EXPECT_TRUE(same_name(name_from_text("_HTTP._tcp.Local."), name_from_text("_http._tcp.local")));
  EXPECT_FALSE(same_name(name_from_text("_http._tcp.local."), name_from_text("_http._udp.local.")));
  EXPECT_FALSE(same_name(name_from_text("a.local."), name_from_text("a.b.local.")));
}

TEST(DnsMessage, BackwardPointersAreFollowed) {
  // Question 1: "local" at 12; question 2: "x" + pointer to 12.
  std::vector<uint8_t> bytes = header(2);
  append(bytes, {5, 'l', 'o', 'c', 'a', 'l', 0, 0, 1, 0, 1});
  append(bytes, {1, 'x', 0xC0, 12, 0, 1, 0, 1});
  auto m = parse_message(bytes);
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(to_text(m->questions[1].name), "x.local.");
}

TEST(DnsMessage, HostilePacketsAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;
    uint16_t questions;
  };
  std::vector<uint8_t> long_name;
  for (int i = 0; i < 5; ++i) {
    long_name.push_back(63);
    long_name.insert(long_name.end(), 63, 'a');
  }
  long_name.insert(long_name.end(), {0, 0, 1, 0, 1});
  const std::vector<Case> cases = {
      {"pointer to itself", {0xC0, 12, 0, 1, 0, 1}, 1},
      {"pointer forward", {0xC0, 14, 0, 1, 0, 1, 1, 'a', 0}, 1},
      // "a" at 12 then a pointer back to 12: reading from 12 would meet the pointer again.
      {"pointer loop through a label", {1, 'a', 0xC0, 12, 0, 1, 0, 1}, 1},
      {"truncated label", {5, 'l', 'o'}, 1},
      {"truncated question", {0, 0, 1}, 1},
      {"reserved label type", {0x40, 0, 0, 1, 0, 1}, 1},
      {"name longer than 255 bytes", long_name, 1},
      {"more questions than bytes", {0, 0, 1, 0, 1}, 200},
      {"bytes after the end", {0, 0, 1, 0, 1, 7}, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = header(c.questions);
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    auto m = parse_message(bytes);
    ASSERT_FALSE(m.has_value()) << c.what;
    EXPECT_TRUE(m.error().is(ErrorKind::kInvalidInput)) << c.what;
  }
  EXPECT_FALSE(parse_message(std::vector<uint8_t>(5, 0)).has_value());
  std::vector<uint8_t> oversized = header(0);
  oversized.resize(kMaxMessageSize + 1);
  EXPECT_FALSE(parse_message(oversized).has_value());
}

TEST(DnsMessage, RecordDataLengthIsChecked) {
  std::vector<uint8_t> bytes = header(0, 1);
  append(bytes, {0, 0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 192, 168});
  EXPECT_FALSE(parse_message(bytes).has_value());
}

}  // namespace
}  // namespace nolvo::lan_share::dns
