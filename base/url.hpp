#pragma once
// URLs by the WHATWG URL Standard's basic parser, for the special schemes "http" and "https".
//
// Other schemes parse only as far as their scheme (callers refuse them); their remainder is
// kept verbatim. Stricter than the standard: a host holding '*' does not parse, so an
// allow-list pattern such as "https://*.example.com" can never look like a wildcard.
// Parse errors are our own short English texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ip_address.hpp"
#include "base/result.hpp"

namespace nolvo::url {

// A domain: ASCII, lower-case, internationalised labels in their "xn--" form.
struct Domain {
  std::string name;

  friend bool operator==(const Domain&, const Domain&) = default;
};

// No host (only for schemes other than http and https).
using NoHost = std::monostate;

using Host = std::variant<NoHost, Domain, Ipv4Address, Ipv6Address>;

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  Host host;
  std::optional<uint16_t> port;  // absent when it is the scheme's default
  std::vector<std::string> path;  // http(s): percent-encoded segments, "/" before each
  std::string opaque;  // other schemes: everything after "scheme:", verbatim
  std::optional<std::string> query;  // percent-encoded, without '?'
  std::optional<std::string> fragment;  // percent-encoded, without '#'

  // True for "http" and "https", the schemes parsed in full.
  bool is_special() const;

  // The serialised URL (the standard's href).
  std::string href() const;

  // The serialised host: a domain, dotted IPv4, or an IPv6 address in brackets; empty for none.
  std::string host_text() const;

  // The explicit port, else the scheme's default (80, 443); 0 for other schemes.
  uint16_t port_or_default() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// Default port of a special scheme, or nothing.
std::optional<uint16_t> default_port(std::string_view scheme);

// Parses `input`, relative to `base` when given (as for a "Location" header).
// Fails with a short text naming the fault ("empty host", "invalid port number", ...).
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The host parser for a special scheme, on the text between "//" and the port or path.
Result<Host> parse_host(std::string_view input);

// An IPv6 literal without brackets ("::1", "::ffff:1.2.3.4").
Result<Ipv6Address> parse_ipv6(std::string_view input);

// Domain to ASCII: labels of plain ASCII are lower-cased; others (and "xn--" labels) go
// through IDNA2008 with UTS #46 non-transitional mapping.
Result<std::string> domain_to_ascii(std::string_view domain);

// Percent-decodes `text`: '%' and two hex digits give a byte, any other '%' stays; with
// `plus_is_space`, '+' gives ' ' (form decoding). The result may hold any byte.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace nolvo::url
