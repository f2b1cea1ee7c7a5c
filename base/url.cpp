/*
 * Parses http and https URLs, absolute or relative to a base, and writes them back as text. parse
 * cleans the input and runs a state machine over its bytes; a state that meets a byte meant for
 * the next one steps back, so that it is read again. User and password are split off first, then
 * the host text is reread and parse_host makes it a domain, an IPv4 or an IPv6 address. Parts are
 * stored already encoded, so href only joins them. Any other scheme keeps the rest of its text in
 * `opaque`.
 */
#include "base/url.hpp"

#include "base/unicode.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace nolvo::url {
namespace {

// Bytes are read as 0 to 255, so no byte can be mistaken for the end of input.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Requires is_hex(c). Setting bit 0x20 folds capitals: 'F' becomes 'f', which gives 5 + 10 = 15.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The standard's percent-encode sets, for one byte of UTF-8.
enum class EncodeSet { kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool in_query_set(unsigned char c) {
  return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

// '%' is in none of the sets, so escapes already in the input pass through and are not encoded
// twice.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls and everything past '~'
  switch (set) {
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return in_query_set(c);
    case EncodeSet::kSpecialQuery:
      return in_query_set(c) || c == '\'';
    case EncodeSet::kPath:
      return in_path_set(c);
    case EncodeSet::kUserinfo:
      // The range from '[' to '^' also takes in the backslash and ']'.
      return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void append_encoded(std::string& out, char ch, EncodeSet set) {
  auto c = static_cast<unsigned char>(ch);
  if (!needs_encoding(c, set)) {
    out += ch;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // Works byte by byte, so a character of two UTF-8 bytes, C3 A4, becomes "%C3%A4".
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}


// Forbidden domain code points, plus '*' (ours: no host may look like a wildcard).
bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|': case '*':
      return true;
    default:
      return false;
  }
}

// IPv4 number parser: nothing on failure; values past 32 bits saturate above 2^32.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // A prefix picks the radix: "0x10" is 16, "010" is 8, and a lone "0" stays decimal. "0x" with
  // nothing after it counts as zero.
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16) {
      if (!is_hex(c)) return std::nullopt;
      d = hex_value(c);
    } else {
      if (!is_digit(c) || c - '0' >= radix) return std::nullopt;
      d = c - '0';
    }
    value = value * radix + d;
    // The cap also keeps the next multiplication, by 16 at most, well inside 64 bits, while later
    // characters are still checked to be digits.
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;  // saturate: already too large
  }
  return value;
}

// Returns at least one part, which lets callers use back() unchecked: "" gives one empty part,
// "a." gives "a" and an empty one.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored.
bool ends_in_a_number(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<Ipv4Address> parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  // Drops the empty part left by one trailing dot; any other empty part fails in
  // parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  uint64_t last = numbers.back();
  // The last number fills all the bytes the others leave: alone it may reach 2^32 - 1, after one
  // other number 2^24 - 1, after three 255.
  if (last >= (uint64_t{1} << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
  uint64_t ipv4 = last;
  // "1.2.772" gives 1 << 24, plus 2 << 16, plus 772, which is the same address as 1.2.3.4.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return Ipv4Address{static_cast<uint32_t>(ipv4)};
}

// One label that is not plain ASCII (or is an "xn--" label) through IDNA.
Result<std::string> label_to_ascii(const std::string& label) {
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(label.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Takes the buffer before the result is checked, so each return path frees it.
  std::unique_ptr<char, void (*)(void*)> owned(out, idn2_free);
  if (rc != IDN2_OK || out == nullptr) return fail("invalid international domain name");
  return std::string(out);
}

bool is_plain_ascii_label(std::string_view label) {
  bool ascii = std::all_of(label.begin(), label.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // An "xn--" label is ASCII but already in encoded form, so it is left to IDNA. An empty label
  // counts as plain.
  return ascii && !(label.size() >= 4 && unicode::iequals(label.substr(0, 4), "xn--"));
}

}  // namespace

bool Url::is_special() const { return scheme == "http" || scheme == "https"; }

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

uint16_t Url::port_or_default() const { return port ? *port : default_port(scheme).value_or(0); }

std::string Url::host_text() const {
  struct Visitor {
    std::string operator()(NoHost) const { return {}; }
    std::string operator()(const Domain& d) const { return d.name; }
    std::string operator()(Ipv4Address a) const { return to_string(a); }
    // The brackets keep the address's colons apart from the one before a port.
    std::string operator()(const Ipv6Address& a) const { return '[' + to_string(a) + ']'; }
  };
  return std::visit(Visitor{}, host);
}

std::string Url::href() const {
  std::string out = scheme + ':';
  // The opaque text already holds everything that followed the colon.
  if (!is_special()) return out + opaque;
  out += "//";
  if (!username.empty() || !password.empty()) {
    out += username;
    // A password without a user name still needs its colon: ":secret@".
    if (!password.empty()) out += ':' + password;
    out += '@';
  }
  out += host_text();
  if (port) out += ':' + std::to_string(*port);
  // Segments carry no slash of their own; an empty last one gives the trailing slash, so "a" and
  // "" make "/a/".
  for (const std::string& segment : path) out += '/' + segment;
  // A query that is present but empty still writes its '?', unlike an absent one.
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  for (std::string_view label : split_dots(domain)) {
    // Empty labels pass through here, which keeps the trailing dot of "example.".
    if (is_plain_ascii_label(label)) {
      out += unicode::ascii_lower(label);
    } else {
      Result<std::string> ascii = label_to_ascii(std::string(label));
      if (!ascii) return ascii;
      out += *ascii;
    }
    out += '.';
  }
  // Every label added a dot after it, so the last one is surplus.
  out.pop_back();
  if (out.empty()) return fail("empty host");
  return out;
}

// Fills the groups from the left; `piece` is the next group and `compress` the one after a "::".
// Whatever followed the "::" is moved to the right end once the input is read.
Result<Ipv6Address> parse_ipv6(std::string_view in) {
  Ipv6Address address;
  auto& a = address.groups;
  const size_t n = in.size();
  auto at = [&](size_t p) { return p < n ? static_cast<unsigned char>(in[p]) : kEof; };
  auto bad = [] { return fail("invalid IPv6 address"); };
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  if (at(p) == ':') {
    // An address may start with a colon only as part of "::".
    if (at(p + 1) != ':') return bad();
    p += 2;
    // The "::" uses up a group itself, so it cannot stand among eight written ones.
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return bad();
    if (at(p) == ':') {
      // A second "::" would leave open how many zeros each stands for.
      if (compress) return bad();
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      // The digits before the dot were read as hexadecimal; step back and read them again as the
      // first decimal number.
      p -= length;
      // The dotted tail fills two groups, so at most six may come before it.
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad();
          }
        }
        if (!is_digit(at(p))) return bad();
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          if (v4 == -1) {
            v4 = number;
          } else if (v4 == 0) {
            // A number that starts with 0 may have no further digit, so "01" is refused here,
            // while parse_ipv4 would read it as octal.
            return bad();
          } else {
            v4 = v4 * 10 + number;
          }
          if (v4 > 255) return bad();
          ++p;
        }
        // Two numbers share a group: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      // Leaves the loop before the store below, which would write the hexadecimal reading into a
      // group.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something: "1:" fails, while "1::" is fine.
      if (at(p) == kEof) return bad();
    } else if (at(p) != kEof) {
      return bad();
    }
    a[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the 2 sits in group 2 with `compress` 2 and `piece` 3. One swap moves it to group
    // 7 and leaves the zero from there in its place.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight groups must have been written.
    return bad();
  }
  return address;
}

Result<Host> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("unclosed IPv6 address");
    Result<Ipv6Address> v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return forward_error(v6);
    return Host{*v6};
  }
  if (input.empty()) return fail("empty host");
  // Decoded before the checks below, so an escaped delimiter is caught too: "a%2Fb" becomes "a/b"
  // and is refused.
  std::string domain = percent_decode(input);
  // NUL would end the text early for IDNA; every forbidden ASCII byte fails below anyway.
  if (domain.find('\0') != std::string::npos) return fail("invalid domain character");
  Result<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return forward_error(ascii);
  // Runs on the IDNA result, so it also covers characters that the mapping brought in.
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return fail("invalid domain character");
    }
  }
  if (ends_in_a_number(*ascii)) {
    Result<Ipv4Address> v4 = parse_ipv4(*ascii);
    if (!v4) return forward_error(v4);
    return Host{*v4};
  }
  return Host{Domain{std::move(*ascii)}};
}

namespace {

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kPathStart,
  kPath,
  kQuery,
  kFragment,
};

// An escaped dot counts as a dot. It reaches this test still spelled "%2e" or "%2E", as
// append_encoded leaves '%' alone.
bool is_single_dot(std::string_view s) { return s == "." || unicode::iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || unicode::iequals(s, ".%2e") || unicode::iequals(s, "%2e.") || unicode::iequals(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string clean_input(std::string_view in) {
  while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
  while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

Result<Url> parse(std::string_view raw, const Url* base) {
  // A base of another scheme has only opaque text and nothing to resolve against, so it counts as
  // no base.
  if (base != nullptr && !base->is_special()) base = nullptr;
  const std::string in = clean_input(raw);
  const auto n = static_cast<ptrdiff_t>(in.size());
  // Positions are signed because states step back, at the start of the input as far as -1.
  auto at = [&](ptrdiff_t p) {
    return p >= 0 && p < n ? static_cast<int>(static_cast<unsigned char>(in[p])) : kEof;
  };

  Url url;
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // The ++p cancels a state's --p, so the next state sees the same byte, or the same end of input.
  for (ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer += unicode::ascii_lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += unicode::ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          // A moved-from string has unspecified content, so it is cleared before its next use.
          buffer.clear();
          if (!url.is_special()) {
            // Other schemes are only recognised, never followed.
            url.opaque = in.substr(static_cast<size_t>(p + 1));
            return url;
          }
          // "http:a" is relative when the base is http too; with another base, or none, its "a" is
          // read as a host.
          if (base != nullptr && base->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else {
            state = State::kSpecialAuthoritySlashes;
          }
        } else {
          buffer.clear();
          state = State::kNoScheme;
          // What looked like a scheme was none, as in "a/b": start over from the first byte, with
          // the buffer emptied so that nothing is taken twice.
          p = -1;
        }
        break;

      case State::kNoScheme:
        if (base == nullptr) return fail("relative URL without a base");
        state = State::kRelative;
        --p;
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kRelative:
        // `base` is not null here: both ways into this state have checked it.
        url.scheme = base->scheme;
        if (c == '/' || c == '\\') {
          state = State::kRelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          // What the reference replaces depends on its first byte: '?' keeps the base's path, '#'
          // its path and query. An empty reference gives the base without its fragment.
          if (c == '?') {
            url.query = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            // The reference takes the place of the last segment: "c" against "/a/b" gives "/a/c".
            if (!url.path.empty()) url.path.pop_back();
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        // "//host" keeps only the base's scheme; "/x" keeps its user, host and port but starts an
        // empty path.
        if (c == '/' || c == '\\') {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // An earlier '@' turns out to belong to the user info: "a@b@host" gives the user
          // "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon parts name from password; later ones are encoded into the
            // password as "%3A".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b,
                           EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          if (at_sign_seen && buffer.empty()) return fail("empty host");
          // The buffer holds the text since the last '@', now known to be host and port. In
          // "u@host/" the slash is at 6, so p becomes 6 - 5 = 1 and the loop goes on at the 'h'.
          p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kHost:
        // Inside brackets a colon belongs to an IPv6 address and does not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          Result<Host> host = parse_host(buffer);
          if (!host) return forward_error(host);
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          --p;
          if (buffer.empty()) return fail("empty host");
          Result<Host> host = parse_host(buffer);
          if (!host) return forward_error(host);
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          // "host:" with no digits is accepted and stores no port.
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Tested after each digit, so a long run of digits cannot overflow `port`.
              if (port > 65535) return fail("port number out of range");
            }
            if (port == default_port(url.scheme)) {
              url.port.reset();
            } else {
              url.port = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::kPathStart:
        state = State::kPath;
        if (c != '/' && c != '\\') --p;
        break;

      case State::kPath:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const bool slash = c == '/' || c == '\\';
          if (is_double_dot(buffer)) {
            if (!url.path.empty()) url.path.pop_back();
            // With no slash after it, a dot segment still names a directory: "/a/b/.." gives
            // "/a/". Surplus ".." segments stop at the root.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::kFragment;
          }
        } else {
          append_encoded(buffer, static_cast<char>(c), EncodeSet::kPath);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.fragment = std::string();
          state = State::kFragment;
        } else if (c != kEof) {
          // The set for special schemes is right for all queries here, as other schemes have
          // returned in kScheme.
          append_encoded(*url.query, static_cast<char>(c), EncodeSet::kSpecialQuery);
        }
        break;

      case State::kFragment:
        if (c != kEof) append_encoded(*url.fragment, static_cast<char>(c), EncodeSet::kFragment);
        break;
    }
    // Reached with p at the end only when the state did not step back, so each state still due
    // gets to see the end of input.
    if (p >= n) break;
  }
  return url;
}

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plus_is_space) {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      // "%41" gives 4 * 16 + 1 = 65, 'A'. The output is not read again, so "%2541" gives "%41"; an
      // incomplete or malformed escape stays as it is.
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace nolvo::url
