/*
 * Exercises the system resolver with localhost, numeric addresses and a name that must fail, then
 * alternates long and zero limits to drive both the answer and the time-out path.
 */
#include "platform/resolver.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace nolvo::platform {
namespace {

using namespace std::chrono_literals;

TEST(SystemResolver, ResolvesLocalhostFromTheHostsFile) {
  auto resolver = make_system_resolver();
  ResolveResult result = resolver->resolve("localhost", 10s);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // The list may hold the IPv4 loopback, the IPv6 one or both in either order, so one match is
  // enough.
  const bool loopback = std::any_of(result->begin(), result->end(), [](const IpAddress& a) {
    return a == IpAddress{Ipv4Address{0x7F000001}} ||
           a == IpAddress{Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 1}}};
  });
  EXPECT_TRUE(loopback);
}

TEST(SystemResolver, NumericHostsNeedNoLookup) {
  auto resolver = make_system_resolver();
  ResolveResult result = resolver->resolve("10.1.2.3", 10s);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_FALSE(result->empty());
  EXPECT_EQ(result->front(), IpAddress{Ipv4Address{0x0A010203}});
}

TEST(SystemResolver, AnUnknownNameFailsWithTheResolversText) {
  auto resolver = make_system_resolver();
  ResolveResult result = resolver->resolve("", 10s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ResolveFailure::Kind::kFailed);
  EXPECT_FALSE(result.error().message.empty());
}

TEST(SystemResolver, ManyLookupsInARowLeaveNothingBehind) {
  // Each lookup's request block outlives the call only through its completion callback.
  auto resolver = make_system_resolver();
  for (int i = 0; i < 50; ++i) {
    // Even rounds get 0 ms and may time out, yet a quick answer can still win because the status
    // is checked before the deadline. Both results are therefore accepted.
    ResolveResult result = resolver->resolve("127.0.0.1", i % 2 ? 10s : 0ms);
    if (result) EXPECT_EQ(result->front(), IpAddress{Ipv4Address{0x7F000001}});
    else EXPECT_EQ(result.error().kind, ResolveFailure::Kind::kTimedOut);
  }
}

}  // namespace
}  // namespace nolvo::platform
