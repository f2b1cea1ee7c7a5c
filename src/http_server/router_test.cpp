/*
 * Checks route lookup against a small table of exact and tail routes, then percent-decoding and
 * target splitting on their own. Lookups compare the status, whether a handler was found and the
 * decoded capture; no handler is run.
 */
#include "src/http_server/router.hpp"

#include <gtest/gtest.h>

namespace nolvo::http_server {
namespace {

Handler tagged(int tag, int* seen) {
  return [tag, seen](Request&) -> runtime::Task<Response> {
    *seen = tag;
    co_return Response{};
  };
}

TEST(RouterTest, MatchesExactPathsTailsAndRefusesTheRest) {
  int seen = 0;
  Router r;
  r.add("GET", "/", tagged(1, &seen));
  r.add("GET", "/api/list", tagged(2, &seen));
  r.add("POST", "/api/upload", tagged(3, &seen));
  r.add("GET", "/files/{*path}", tagged(4, &seen));

  struct Case {
    std::string_view method, path;
    unsigned status;  // 0: a handler
    std::string_view param;
  };
  // "/files/%25FF" shows that decoding happens once: "%25" becomes '%', and the resulting "%FF"
  // stays text instead of turning into an invalid byte.
  const Case cases[] = {
      {"GET", "/", 0, ""},
      {"GET", "/api/list", 0, ""},
      {"DELETE", "/api/list", 405, ""},
      {"GET", "/api/upload", 405, ""},
      {"GET", "/api/list/", 404, ""},
      {"GET", "/nothing", 404, ""},
      {"GET", "/files/", 404, ""},
      {"GET", "/files/a/b%20c.txt", 0, "a/b c.txt"},
      {"GET", "/files/../x", 0, "../x"},
      {"GET", "/files/%2e%2E%2Fx", 0, "../x"},
      {"GET", "/files/50%", 0, "50%"},
      {"GET", "/files/a%zz+b", 0, "a%zz+b"},
      {"GET", "/files/%25FF", 0, "%FF"},
      {"GET", "/files/%FF", 400, ""},
      {"PUT", "/files/x", 405, ""},
      {"HEAD", "/api/list", 0, ""},
      {"HEAD", "/api/upload", 405, ""},
  };
  for (const Case& c : cases) {
    Router::Match m = r.find(c.method, c.path);
    // A match leaves `status` at its default 0, which is why 0 stands for a handler in the table.
    EXPECT_EQ(m.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(m.handler != nullptr, c.status == 0) << c.path;
    if (m.handler) {
      EXPECT_EQ(m.param, c.param) << c.path;
    }
  }
}

TEST(RouterTest, PercentDecodingKeepsLoneEscapesAndOptionallyPlus) {
  // "%41" and "%4a" become 'A' and 'J', while the final "%4" lacks a second digit and stays.
  EXPECT_EQ(percent_decode("a+b%41%4a%4", false), "a+bAJ%4");
  EXPECT_EQ(percent_decode("a+b%2B%", true), "a b+%");
  EXPECT_EQ(split_target("/a?b?c").second, "b?c");
  EXPECT_EQ(split_target("/a").second, "");
}

}  // namespace
}  // namespace nolvo::http_server
