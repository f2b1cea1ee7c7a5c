#pragma once
// DNS messages as multicast DNS uses them: a bounded reader for packets from the network and a
// writer. Names are written uncompressed; the reader follows compression pointers backward only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace nolvo::lan_share::dns {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypePtr = 12;
inline constexpr uint16_t kTypeTxt = 16;
inline constexpr uint16_t kTypeSrv = 33;
inline constexpr uint16_t kTypeAny = 255;
inline constexpr uint16_t kClassIn = 1;
inline constexpr uint16_t kClassAny = 255;
// In a question: a unicast reply is wanted (QU). In a record: the cache-flush bit.
inline constexpr uint16_t kClassTopBit = 0x8000;

inline constexpr uint16_t kFlagResponse = 0x8000;
inline constexpr uint16_t kFlagAuthoritative = 0x0400;
inline constexpr uint16_t kOpcodeMask = 0x7800;

// The largest message read or written (an mDNS packet over a jumbo frame).
inline constexpr size_t kMaxMessageSize = 9000;
// Compression pointers followed within one name.
inline constexpr int kMaxNameJumps = 32;
// Longest name on the wire, length bytes included.
inline constexpr size_t kMaxNameLength = 255;

// A domain name as its labels, the root left out.
using Name = std::vector<std::string>;

// "a.b.local." from the labels. Labels are not escaped.
std::string to_text(const Name& name);
// The labels of a dotted name; a trailing dot is optional. Labels may hold blanks.
Name name_from_text(std::string_view dotted);
// Equal labels, ASCII letters compared without case.
bool same_name(const Name& a, const Name& b);

struct Question {
  Name name;
  uint16_t type = 0;
  uint16_t klass = 0;  // with kClassTopBit
};

struct Record {
  Name name;
  uint16_t type = 0;
  uint16_t klass = 0;  // with kClassTopBit
  uint32_t ttl = 0;
  std::vector<uint8_t> rdata;
  size_t rdata_offset = 0;  // where rdata starts in the message read (names inside point back)
};

struct Message {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;
};

// Reads a whole message. Fails (kInvalidInput) on a message longer than kMaxMessageSize, on
// truncation, on bytes after the last record, and on a name that is too long, uses reserved
// label types, or points forward or loops.
Result<Message> parse_message(std::span<const uint8_t> bytes);

// The name at `offset` of `message`, following pointers under the rules of parse_message. Sets
// `*end` (when given) to the offset just after the name's own bytes.
Result<Name> read_name(std::span<const uint8_t> message, size_t offset, size_t* end = nullptr);

// The wire form of `message`; record data is written as given. Requires: labels of 1 to 63
// bytes, names within kMaxNameLength.
std::vector<uint8_t> write_message(const Message& message);

// Record data: a name (PTR), a service location (SRV), text strings (TXT), an IPv4 address (A).
std::vector<uint8_t> name_rdata(const Name& name);
std::vector<uint8_t> srv_rdata(uint16_t priority, uint16_t weight, uint16_t port, const Name& target);
std::vector<uint8_t> txt_rdata(std::span<const std::string> strings);
std::vector<uint8_t> a_rdata(uint32_t address);

}  // namespace nolvo::lan_share::dns
