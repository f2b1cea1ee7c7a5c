/*
 * Checks address decoding, range parsing and the whole request decision with tables of cases. The
 * first two work on plain strings, the last on real files in a temporary folder. It builds its
 * addresses with the address() helper, so each request there passes through the decoder as well.
 */
#include "host/gtk/asset_protocol.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "host/gtk/asset_source.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::host::gtk {
namespace {

// An expected nullopt stands for a refusal: another host or scheme, an escape cut short ("%2"),
// digits that are not hex ("%zz") and an encoded NUL. A raw "?" ends the path while "%3F" becomes
// part of it.
TEST(AssetAddress, DecodesThePathAfterThePrefix) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"asset://localhost/%2Fhome%2Fa%20b%2F%C3%BC.png", "/home/a b/ü.png"},
      {"asset://localhost/home/a/b.png", "/home/a/b.png"},
      {"asset://localhost/%2Ftmp%2Fv.mp4?t=3#x", "/tmp/v.mp4"},
      {"asset://localhost/%2Ftmp%2Fa%3Fb", "/tmp/a?b"},
      {"asset://other/%2Ftmp%2Fa", std::nullopt},
      {"nolvo://app/%2Ftmp%2Fa", std::nullopt},
      {"asset://localhost/%2Ftmp%2", std::nullopt},
      {"asset://localhost/%2Ftmp%zz", std::nullopt},
      {"asset://localhost/%2Ftmp%00a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_address_path(c.uri), c.path) << c.uri;
}

// The numbers in rows that are not Part are fillers and are not compared. The long row of nines
// does not fit in 64 bits, so it counts as unparsable and asks for the whole file, not as a start
// past the end.
TEST(ByteRangeHeader, Forms) {
  struct Case {
    const char* header;
    uint64_t size;
    RangeAsk::Kind kind;
    uint64_t first, last;
  } cases[] = {
      {"", 100, RangeAsk::Whole, 0, 0},
      {"bytes=0-9", 100, RangeAsk::Part, 0, 9},
      {"bytes=10-", 100, RangeAsk::Part, 10, 99},
      {"bytes=90-500", 100, RangeAsk::Part, 90, 99},
      {"bytes=-10", 100, RangeAsk::Part, 90, 99},
      {"bytes=-500", 100, RangeAsk::Part, 0, 99},
      {" bytes=5-5 ", 100, RangeAsk::Part, 5, 5},
      {"bytes=100-", 100, RangeAsk::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, RangeAsk::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeAsk::Unsatisfiable, 0, 0},
      {"bytes=0-1,5-6", 100, RangeAsk::Whole, 0, 0},  // several ranges: the whole file
      {"items=0-1", 100, RangeAsk::Whole, 0, 0},
      {"bytes=9-1", 100, RangeAsk::Whole, 0, 0},
      {"bytes=x-1", 100, RangeAsk::Whole, 0, 0},
      {"bytes=99999999999999999999999-", 100, RangeAsk::Whole, 0, 0},
      {"bytes=0-", 1ull << 40, RangeAsk::Part, 0, kMaxAssetRangeBytes - 1},  // capped
  };
  for (const auto& c : cases) {
    RangeAsk ask = parse_byte_range(c.header, c.size);
    EXPECT_EQ(ask.kind, c.kind) << c.header;
    if (c.kind == RangeAsk::Part) {
      EXPECT_EQ(ask.range.first, c.first) << c.header;
      EXPECT_EQ(ask.range.last, c.last) << c.header;
    }
  }
}

std::string address(const std::string& path) {
  std::string out(kAssetPrefix);
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      // Room for "%", two digits and the closing NUL.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

TEST(AssetRequest, RealFilesScopeAndRanges) {
  testing::TempDir dir;
  testing::write_file(dir / "photo.JPG", std::string(1000, 'j'));
  testing::write_file(dir / "clip.mp4", std::string(64, 'v'));
  mkdir((dir / "data").c_str(), 0700);
  testing::write_file(dir / "data/thumb.webp", "w");
  mkdir((dir / "folder").c_str(), 0700);
  config::SecuritySettings everything;
  everything.asset_protocol_scope = {"**", "$APPDATA/**"};
  config::SecuritySettings app_data_only;
  app_data_only.asset_protocol_scope = {"$APPDATA/**"};
  const std::string data = dir / "data";
  // The path through "folder/.." expects 403 although it leads to an existing file and the scope
  // holds "**": the scope check refuses it before the file is looked at. "bytes=64-" starts
  // exactly at the size of the 64-byte clip, the first position that cannot be satisfied.
  struct Case {
    const config::SecuritySettings* security;
    std::string path;
    const char* range;
    int status;
    const char* type;
    uint64_t first, last;
  } cases[] = {
      {&everything, dir / "photo.JPG", "", 200, "image/jpeg", 0, 999},
      {&everything, dir / "clip.mp4", "bytes=10-19", 206, "video/mp4", 10, 19},
      {&everything, dir / "clip.mp4", "bytes=64-", 416, "", 0, 0},
      {&everything, dir / "missing.png", "", 404, "", 0, 0},
      {&everything, dir / "folder", "", 404, "", 0, 0},
      {&everything, dir.path() + "/folder/../photo.JPG", "", 403, "", 0, 0},
      {&app_data_only, dir / "photo.JPG", "", 403, "", 0, 0},
      {&app_data_only, dir / "data/thumb.webp", "", 200, "image/webp", 0, 0},
  };
  for (const auto& c : cases) {
    AssetAnswer answer = decide_asset_request(*c.security, data, address(c.path), c.range);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << answer.reason;
    // A 416 answer already carries a content type when it is returned, so the empty type in its
    // row must not be compared.
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(answer.content_type, c.type) << c.path;
      EXPECT_EQ(answer.range.first, c.first) << c.path;
      EXPECT_EQ(answer.range.last, c.last) << c.path;
    } else {
      EXPECT_FALSE(answer.reason.empty()) << c.path;
    }
  }
  if (geteuid() != 0) {  // root reads everything
    // stat needs no read permission on the file itself, so with mode 0 the request gets as far as
    // the access check, and that gives the 403.
    chmod((dir / "clip.mp4").c_str(), 0);
    EXPECT_EQ(decide_asset_request(everything, data, address(dir / "clip.mp4"), "").status, 403);
  }
}

}  // namespace
}  // namespace nolvo::host::gtk
