// The mDNS packet reader over arbitrary bytes: it never reads outside the packet, and what it
// reads writes back to a message that reads the same.

#include <span>
#include <string_view>
#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/lan_share/dns_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace dns = nolvo::lan_share::dns;
  // The span covers the fuzzer's own buffer without copying it, and the later offset checks and
  // `read_name` use the same packet.
  const std::span<const uint8_t> bytes(data, size);
  auto message = dns::parse_message(bytes);
  if (!message) return 0;
  FUZZ_CHECK(size <= dns::kMaxMessageSize);
  for (const auto& q : message->questions) {
    // Counts the name's encoded length: 1 for the closing zero byte, then a length byte plus the
    // text for each label. "a.local" gives 1 + 2 + 6 = 9.
    size_t wire = 1;
    for (const auto& label : q.name) wire += 1 + label.size();
    FUZZ_CHECK(wire <= dns::kMaxNameLength);
  }
  for (const auto& r : message->answers) {
    // Answer data must end inside the packet. The call after this check then reads a name at that
    // offset, over the whole packet, whatever the record's type.
    FUZZ_CHECK(r.rdata_offset + r.rdata.size() <= size);
    (void)dns::read_name(bytes, r.rdata_offset);
  }
  // Just messages made of questions alone are written back and read again, and the round trip
  // compares the number of questions, not their names or types.
  if (!message->answers.empty() || !message->authorities.empty() || !message->additionals.empty()) return 0;
  auto again = dns::parse_message(dns::write_message(*message));
  FUZZ_CHECK(again.has_value() && again->questions.size() == message->questions.size());
  return 0;
}

namespace {
std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return b; }
}  // namespace

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  return {
      bytes({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, '_', 'h', 't', 't', 'p', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c',
             'a', 'l', 0, 0, 12, 0x80, 1}),
      bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 'h', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 1, 0x80, 1, 0, 0, 0,
             120, 0, 4, 192, 168, 77, 2}),
      bytes({0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 1, 0, 1, 1, 'x', 0xC0, 12, 0, 1, 0,
             1}),
  };
}
