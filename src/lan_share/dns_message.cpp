#include "src/lan_share/dns_message.hpp"

#include "base/unicode.hpp"

#include <algorithm>
#include <optional>

namespace nolvo::lan_share::dns {
namespace {

constexpr size_t kHeaderSize = 12;

auto malformed(std::string what) { return fail("Malformed DNS message: " + std::move(what), ErrorKind::kInvalidInput); }

// A cursor over the message; every read checks the remaining length.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t offset() const { return at_; }
  bool done() const { return at_ == bytes_.size(); }

  bool u16(uint16_t& out) {
    if (bytes_.size() - at_ < 2) return false;
    out = static_cast<uint16_t>(bytes_[at_] << 8 | bytes_[at_ + 1]);
    at_ += 2;
    return true;
  }
  bool u32(uint32_t& out) {
    uint16_t hi = 0, lo = 0;
    if (!u16(hi) || !u16(lo)) return false;
    out = uint32_t{hi} << 16 | lo;
    return true;
  }
  bool bytes(size_t n, std::vector<uint8_t>& out) {
    if (bytes_.size() - at_ < n) return false;
    out.assign(bytes_.begin() + static_cast<ptrdiff_t>(at_), bytes_.begin() + static_cast<ptrdiff_t>(at_ + n));
    at_ += n;
    return true;
  }
  Result<Name> name() {
    size_t end = 0;
    auto n = read_name(bytes_, at_, &end);
    if (n) at_ = end;
    return n;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = kHeaderSize;
};

Result<Record> read_record(Reader& r) {
  Record rec;
  auto name = r.name();
  if (!name) return forward_error(name);
  rec.name = std::move(*name);
  uint16_t length = 0;
  if (!r.u16(rec.type) || !r.u16(rec.klass) || !r.u32(rec.ttl) || !r.u16(length)) return malformed("truncated record");
  rec.rdata_offset = r.offset();
  if (!r.bytes(length, rec.rdata)) return malformed("truncated record data");
  return rec;
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_name(std::vector<uint8_t>& out, const Name& name) {
  for (const std::string& label : name) {
    out.push_back(static_cast<uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
}

void put_record(std::vector<uint8_t>& out, const Record& rec) {
  put_name(out, rec.name);
  put16(out, rec.type);
  put16(out, rec.klass);
  put16(out, static_cast<uint16_t>(rec.ttl >> 16));
  put16(out, static_cast<uint16_t>(rec.ttl));
  put16(out, static_cast<uint16_t>(rec.rdata.size()));
  out.insert(out.end(), rec.rdata.begin(), rec.rdata.end());
}

}  // namespace

std::string to_text(const Name& name) {
  std::string out;
  for (const std::string& label : name) {
    out += label;
    out += '.';
  }
  return out.empty() ? "." : out;
}

Name name_from_text(std::string_view dotted) {
  Name out;
  while (!dotted.empty()) {
    const size_t dot = dotted.find('.');
    out.emplace_back(dotted.substr(0, dot));
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  return out;
}

bool same_name(const Name& a, const Name& b) {
  return std::ranges::equal(a, b, [](const std::string& x, const std::string& y) {
    return std::ranges::equal(x, y, [](char p, char q) { return unicode::ascii_lower(p) == unicode::ascii_lower(q); });
  });
}

Result<Name> read_name(std::span<const uint8_t> message, size_t offset, size_t* end) {
  Name name;
  size_t at = offset;
  // Every pointer must go below the lowest byte of this name read so far, so the walk ends.
  size_t floor = offset;
  size_t wire_length = 1;
  int jumps = 0;
  std::optional<size_t> after;
  while (true) {
    if (at >= message.size()) return malformed("truncated name");
    const uint8_t length = message[at];
    if (length == 0) {
      ++at;
      break;
    }
    if ((length & 0xC0) == 0xC0) {
      if (at + 1 >= message.size()) return malformed("truncated name pointer");
      const size_t target = size_t{length & 0x3Fu} << 8 | message[at + 1];
      if (target >= floor) return malformed("name pointer does not point backward");
      if (++jumps > kMaxNameJumps) return malformed("too many name pointers");
      if (!after) after = at + 2;
      at = floor = target;
      continue;
    }
    if ((length & 0xC0) != 0) return malformed("reserved label type");
    if (message.size() - at - 1 < length) return malformed("truncated label");
    wire_length += 1 + length;
    if (wire_length > kMaxNameLength) return malformed("name too long");
    name.emplace_back(reinterpret_cast<const char*>(message.data() + at + 1), length);
    at += 1 + length;
  }
  if (end != nullptr) *end = after.value_or(at);
  return name;
}

Result<Message> parse_message(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxMessageSize) return malformed("message too long");
  if (bytes.size() < kHeaderSize) return malformed("truncated header");
  auto u16_at = [&](size_t i) { return static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]); };
  Message m;
  m.id = u16_at(0);
  m.flags = u16_at(2);
  const uint16_t counts[4] = {u16_at(4), u16_at(6), u16_at(8), u16_at(10)};
  Reader r(bytes);
  // Counts are not trusted for allocation: every entry is read (and bounded) before it is kept.
  for (uint16_t i = 0; i < counts[0]; ++i) {
    Question q;
    auto name = r.name();
    if (!name) return forward_error(name);
    q.name = std::move(*name);
    if (!r.u16(q.type) || !r.u16(q.klass)) return malformed("truncated question");
    m.questions.push_back(std::move(q));
  }
  std::vector<Record>* sections[3] = {&m.answers, &m.authorities, &m.additionals};
  for (int s = 0; s < 3; ++s) {
    for (uint16_t i = 0; i < counts[s + 1]; ++i) {
      auto rec = read_record(r);
      if (!rec) return forward_error(rec);
      sections[s]->push_back(std::move(*rec));
    }
  }
  if (!r.done()) return malformed("bytes after the last record");
  return m;
}

std::vector<uint8_t> write_message(const Message& m) {
  std::vector<uint8_t> out;
  out.reserve(512);
  put16(out, m.id);
  put16(out, m.flags);
  put16(out, static_cast<uint16_t>(m.questions.size()));
  put16(out, static_cast<uint16_t>(m.answers.size()));
  put16(out, static_cast<uint16_t>(m.authorities.size()));
  put16(out, static_cast<uint16_t>(m.additionals.size()));
  for (const Question& q : m.questions) {
    put_name(out, q.name);
    put16(out, q.type);
    put16(out, q.klass);
  }
  for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
    for (const Record& rec : *section) put_record(out, rec);
  }
  return out;
}

std::vector<uint8_t> name_rdata(const Name& name) {
  std::vector<uint8_t> out;
  put_name(out, name);
  return out;
}

std::vector<uint8_t> srv_rdata(uint16_t priority, uint16_t weight, uint16_t port, const Name& target) {
  std::vector<uint8_t> out;
  put16(out, priority);
  put16(out, weight);
  put16(out, port);
  put_name(out, target);
  return out;
}

std::vector<uint8_t> txt_rdata(std::span<const std::string> strings) {
  std::vector<uint8_t> out;
  for (const std::string& s : strings) {
    out.push_back(static_cast<uint8_t>(std::min<size_t>(s.size(), 255)));
    out.insert(out.end(), s.begin(), s.begin() + static_cast<ptrdiff_t>(std::min<size_t>(s.size(), 255)));
  }
  return out;
}

std::vector<uint8_t> a_rdata(uint32_t address) {
  return {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address)};
}

}  // namespace nolvo::lan_share::dns
