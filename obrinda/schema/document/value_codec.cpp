/*
 * Translates between stored document bytes and the compact and owned in-memory forms. A record is
 * a VInt count followed, for each field value, by a 4-byte field id, a type code and a payload.
 * Reading runs through CompactDecoder, which advances the caller's cursor and appends nodes to a
 * CompactDocument; owned results are then built from that document. Writing has two separate
 * paths, write_compact for nodes and serialize_owned_value for owned trees, and a change to the
 * format has to be made in both as well as in the decoder. Writers append to their output, so a
 * failure leaves the bytes written so far in it.
 */
#include "obrinda/schema/document/value_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "obrinda/common/utf8.hpp"
#include "obrinda/core/json_value.hpp"
#include "obrinda/schema/document/internal/json_conversion.hpp"

namespace obrinda::schema::document {
namespace {

using common::ByteCursor;
using common::IoError;
using common::IoErrorKind;
using common::IoResult;

// Stored type codes.
enum Code : std::uint8_t {
  // These numbers are the stored format, so existing ones can't be renumbered without misreading
  // old data. They differ from both StoredValueKind and NodeType: F64 is 6 here but 4 in each of
  // those. The two lookup tables below, kKindByCode and kByCode, are indexed by them.
  kString = 0, kU64 = 1, kI64 = 2, kFacet = 3, kBytes = 4, kDateTime = 5, kF64 = 6,
  kExtended = 7, kJsonObject = 8, kBool = 9, kIpAddr = 10, kNull = 11, kArray = 12, kObject = 13,
};
// The byte that follows kExtended; the reader accepts no other value there.
constexpr std::uint8_t kExtPreTokStr = 0;

// ---- small writers ----

void put_u64(std::uint64_t v, std::vector<std::uint8_t>& out) {
  std::uint8_t raw[8];
  std::memcpy(raw, &v, 8);  // little-endian host
  out.insert(out.end(), raw, raw + 8);
}

// Also used for Bytes payloads, so text may hold arbitrary bytes and not just characters.
void put_text(Code code, std::string_view text, std::vector<std::uint8_t>& out) {
  out.push_back(code);
  common::write_vint_len_prefixed_bytes(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, out);
}

// Two code bytes, 7 then 0, come before the length, unlike the single code byte of the other
// values.
void put_pretok_json(std::string_view json, std::vector<std::uint8_t>& out) {
  out.push_back(kExtended);
  out.push_back(kExtPreTokStr);
  common::write_vint_len_prefixed_bytes(
      {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}, out);
}

// For ::1, whose last octet is 1, the byte right after the code is 1 and fifteen zeros follow.
void put_ip(const IpAddr& ip, std::vector<std::uint8_t>& out) {
  out.push_back(kIpAddr);
  // The address as a 128-bit number, least significant byte first.
  out.insert(out.end(), ip.octets.rbegin(), ip.octets.rend());
}

// ---- reading ----

DeserializeError corrupted(IoError error) { return DeserializeError::corrupted(std::move(error)); }

IoError eof() { return {IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"}; }

// Eight bytes at a time: most stored text (paths, names) is ASCII.
bool is_ascii(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  // Collects the OR of all words and tail bytes; a top bit set anywhere stays set, so one test at
  // the end is enough.
  std::uint64_t high = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= bytes[i];
  // The mask holds the top bit of each byte. Tail bytes land in the lowest byte, so a lone 0xC3
  // leaves 0x80 and answers false. Empty input answers true. A false answer only means that the
  // full UTF-8 check has to run.
  return (high & 0x8080808080808080ull) == 0;
}

// The legacy form: a JSON object as text, its end found by the JSON syntax itself. Answers the
// object re-encoded as an Object value (code 13 ...), which is then read like any object.
DeserializeResult<std::vector<std::uint8_t>> legacy_json_object(ByteCursor& cursor) {
  std::string_view rest(reinterpret_cast<const char*>(cursor.data()), cursor.size());
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t at = 0;
  while (at < rest.size() && blank(rest[at])) ++at;
  // Where the first value closes: brackets counted outside strings.
  std::size_t end = rest.size();
  // In {"a":"}"} the brace at index 6 is skipped because in_string is set, and the one at index 8
  // brings depth back to 0, so end becomes 9.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < rest.size(); ++i) {
    char c = rest[i];
    if (in_string) {
      // Skips the escaped character too, so that \" doesn't end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // Bracket kinds aren't matched against each other here; this scan only finds an end, and the
      // parser judges the syntax.
      if (depth == 0 || --depth == 0) {
        end = i + 1;
        break;
      }
    } else if (depth == 0 && !blank(c)) {
      // A scalar at the top: the parser reads it up to the next blank and it is refused below.
      end = i + 1;
      while (end < rest.size() && !blank(rest[end])) ++end;
      break;
    }
  }
  // If nothing closed the value, end is still the full size and the parser gets all the remaining
  // bytes.
  auto json = core::parse_json(rest.substr(0, end));
  if (!json) return std::unexpected(DeserializeError::custom(core::json_error_text(json.error())));
  if (json->kind != core::JsonValue::Kind::kObject) {
    return std::unexpected(DeserializeError::custom(
        "invalid type: " + core::describe_json_value(*json) + ", expected a map"));
  }
  // The cursor moves only after the text has parsed as an object. It stops right behind the
  // closing brace, where the next stored value starts.
  cursor = cursor.subspan(end);
  auto converted = convert_to_owned_value(*json);
  if (!converted) return std::unexpected(std::move(converted.error()));
  std::vector<std::uint8_t> encoded;
  // Going back through the stored encoding lets the decoder build the nodes with its ordinary
  // object path.
  if (auto ok = serialize_owned_value(*converted, encoded); !ok) {
    return std::unexpected(corrupted(ok.error()));
  }
  return encoded;
}

// Reads stored values straight into a compact document; the owned form is read through it
// too, so both forms accept and refuse exactly the same bytes. Failures land in `error` and
// the reading functions answer false: the hot path carries no error object around.
class CompactDecoder {
 public:
  // Keeps references to the cursor and the document, so both must outlive the decoder. Reading
  // moves the caller's cursor itself, which is how successive values are read in turn.
  CompactDecoder(ByteCursor& cursor, std::uint32_t version, CompactDocument& doc)
      : cursor_(cursor), version_(version), doc_(doc) {}

  // Set by the fail functions before a false answer; callers may dereference it only after one.
  std::optional<DeserializeError> error;

  // Ids take 4 bytes in the record but 16 bits in memory: 65535 is accepted, 65536 is refused and
  // not cut down to 0.
  bool field_id(std::uint16_t& out) {
    if (cursor_.size() < 4) return fail_eof();
    std::uint32_t field;
    std::memcpy(&field, cursor_.data(), 4);
    cursor_ = cursor_.subspan(4);
    if (field > std::numeric_limits<std::uint16_t>::max()) {
      return fail_data("support only up to u16::MAX field ids");
    }
    out = static_cast<std::uint16_t>(field);
    return true;
  }

  // A type code and its payload.
  bool value(ValueRef& out, std::uint32_t depth) {
    if (cursor_.empty()) return fail_eof();
    const std::uint8_t code = cursor_[0];
    // The extended code needs a second byte and a code above 13 needs an error text, so both go
    // through read_value_type_code. The remaining codes index the table directly, which this test
    // keeps in bounds.
    if (code == kExtended || code > kObject) {
      auto kind = read_value_type_code(cursor_);
      if (!kind) return fail(kind.error());
      return payload(*kind, out, depth);
    }
    cursor_ = cursor_.subspan(1);
    return payload(kKindByCode[code], out, depth);
  }

  // The payload of a value whose type code was read already.
  bool payload(StoredValueKind kind, ValueRef& out, std::uint32_t depth) {
    using S = StoredValueKind;
    // Handles the kinds with short, simple payloads here and leaves the others to rare_payload.
    switch (kind) {
      case S::kString:
      case S::kFacet:
      case S::kBytes: {
        // The stored payload (VInt length, bytes) is already the node's encoding: copy it.
        const std::uint8_t* start = cursor_.data();
        // start was taken before the length is read, so the copy covers prefix and payload
        // together: "abc" is copied as the 4 bytes 83 61 62 63.
        std::uint64_t len;
        if (!length(len)) return false;
        // Compared as 64-bit numbers before the cast to size_t, so a huge length can't be narrowed
        // into one that seems to fit.
        if (len > cursor_.size()) return fail_eof();
        auto bytes = cursor_.first(static_cast<std::size_t>(len));
        // Bytes may hold anything and skip the check. ASCII is valid UTF-8 already, so the slower
        // validator runs only for text with a high byte.
        if (kind != S::kBytes && !is_ascii(bytes) && !common::is_valid_utf8(bytes)) {
          return fail_data("stream did not contain valid UTF-8");
        }
        cursor_ = cursor_.subspan(bytes.size());
        const NodeType type = kind == S::kString  ? NodeType::kString
                              : kind == S::kFacet ? NodeType::kFacet
                                                 : NodeType::kBytes;
        out = doc_.add_encoded(type, {start, static_cast<std::size_t>(cursor_.data() - start)});
        return true;
      }
      case S::kU64:
      case S::kI64:
      case S::kF64:
      case S::kDateTime: {
        if (cursor_.size() < 8) {
          // A short read uses up the rest of the input, so nothing can be read from the leftover
          // bytes afterwards.
          cursor_ = {};
          return fail_eof();
        }
        std::uint64_t bits;
        std::memcpy(&bits, cursor_.data(), 8);
        cursor_ = cursor_.subspan(8);
        NodeType type = NodeType::kU64;
        if (kind == S::kI64) {
          type = NodeType::kI64;
        } else if (kind == S::kF64) {
          type = NodeType::kF64;
          // Nodes hold plain IEEE bits while the record holds the sortable form, so the conversion
          // happens here and again, reversed, in write_compact.
          bits = std::bit_cast<std::uint64_t>(f64_from_stored(bits));
        } else if (kind == S::kDateTime) {
          type = NodeType::kDateTime;
          // Version 1 stores held microseconds.
          auto nanos = static_cast<std::int64_t>(bits);
          // The product replaces nanos when it fits. 9223372036854775 microseconds is the largest
          // value that does; one more overflows and is refused.
          if (version_ == 1 && __builtin_mul_overflow(nanos, std::int64_t{1000}, &nanos)) {
            return fail_data("date out of range");
          }
          bits = static_cast<std::uint64_t>(nanos);
        }
        out = doc_.add_fixed(type, bits);
        return true;
      }
      case S::kBool: {
        if (cursor_.empty()) return fail_eof();
        const std::uint8_t b = cursor_[0];
        cursor_ = cursor_.subspan(1);
        // Just 0 and 1 are accepted, so any other byte is reported and not read as true.
        if (b > 1) return fail_data("invalid bool value on deserialization, data corrupted");
        out = CompactDocument::bool_ref(b == 1);
        return true;
      }
      case S::kNull:
        // Null has no payload, so the cursor stays where the type code left it.
        out = CompactDocument::null_ref();
        return true;
      default:
        return rare_payload(kind, out, depth);
    }
  }

 private:
  // Indexed by stored type code, so the order must follow Code and agree with kByCode in
  // read_value_type_code. The entry for code 7 keeps the later ones in place; value() sends that
  // code elsewhere.
  static constexpr StoredValueKind kKindByCode[] = {
      StoredValueKind::kString,    StoredValueKind::kU64,        StoredValueKind::kI64,
      StoredValueKind::kFacet,     StoredValueKind::kBytes,      StoredValueKind::kDateTime,
      StoredValueKind::kF64,       StoredValueKind::kPreTokStr,  StoredValueKind::kJSONObject,
      StoredValueKind::kBool,      StoredValueKind::kIpAddr,     StoredValueKind::kNull,
      StoredValueKind::kArray,     StoredValueKind::kObject};

  // Kept out of line so the hot path keeps a small stack frame.
  [[gnu::noinline]] bool fail_eof() { return fail(eof()); }
  [[gnu::noinline]] bool fail_data(const char* text) { return fail({IoErrorKind::kInvalidData, text}); }
  // Wraps an I/O error as a corrupted value. The other overload keeps a finished error as it is,
  // so type mismatches and custom texts retain their kind.
  [[gnu::noinline]] bool fail(IoError e) {
    error = corrupted(std::move(e));
    return false;
  }
  [[gnu::noinline]] bool fail(DeserializeError e) {
    error = std::move(e);
    return false;
  }

  // A VInt; one byte inline, longer ones out of line.
  bool length(std::uint64_t& out) {
    // The top bit marks the last byte of a VInt, so a first byte that has it is the whole length:
    // 0x85 means 5, and 127 is the largest such value. An empty cursor falls through to
    // long_length, which reports the error.
    if (!cursor_.empty() && (cursor_[0] & 0x80) != 0) {
      out = cursor_[0] & 0x7Fu;
      cursor_ = cursor_.subspan(1);
      return true;
    }
    return long_length(out);
  }
  [[gnu::noinline]] bool long_length(std::uint64_t& out) {
    auto v = common::read_vint(cursor_);
    if (!v) return fail(v.error());
    out = *v;
    return true;
  }

  // The resulting view borrows the input bytes. Callers copy it into the document before they
  // return.
  bool text(std::string_view& out) {
    std::uint64_t len;
    if (!length(len)) return false;
    if (len > cursor_.size()) return fail_eof();
    auto bytes = cursor_.first(static_cast<std::size_t>(len));
    if (!is_ascii(bytes) && !common::is_valid_utf8(bytes)) {
      return fail_data("stream did not contain valid UTF-8");
    }
    cursor_ = cursor_.subspan(bytes.size());
    out = {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    return true;
  }

  [[gnu::noinline]] bool rare_payload(StoredValueKind kind, ValueRef& out, std::uint32_t depth) {
    using S = StoredValueKind;
    switch (kind) {
      case S::kIpAddr: {
        if (cursor_.size() < 16) {
          cursor_ = {};
          return fail_eof();
        }
        IpAddr ip;
        // Stored as a 128-bit number, least significant byte first.
        for (std::size_t i = 0; i < 16; ++i) ip.octets[i] = cursor_[15 - i];
        cursor_ = cursor_.subspan(16);
        out = doc_.add_ip(ip);
        return true;
      }
      case S::kPreTokStr: {
        std::string_view json;
        if (!text(json)) return false;
        // The JSON is parsed only to check it; the node keeps the original text, which
        // write_compact can later write back unchanged.
        if (!read_pre_tokenized_json(json)) {
          return fail({IoErrorKind::kOther, "Failed to parse string data as PreTokenizedString."});
        }
        out = doc_.add_len_prefixed(NodeType::kPreTokStr, json);
        return true;
      }
      case S::kArray:
      case S::kObject:
        return container(kind == S::kObject, out, depth);
      case S::kJSONObject: {
        auto encoded = legacy_json_object(cursor_);
        if (!encoded) return fail(std::move(encoded.error()));
        // The re-encoded bytes last only for this block. That is enough, because out refers to
        // nodes appended to doc_. Depth is passed on unchanged, so this object counts as one level
        // like an ordinary one.
        ByteCursor inner(*encoded);
        CompactDecoder object(inner, version_, doc_);
        if (!object.value(out, depth)) return fail(std::move(*object.error));
        return true;
      }
      default:
        // The two switches together cover each declared kind, so this is reached only by a value
        // outside the enum.
        return fail(DeserializeError::unsupported_type(kind));
    }
  }

  // An array (VInt n, n values) or object (VInt 2n, then key and value n times).
  bool container(bool is_object, ValueRef& out, std::uint32_t depth) {
    // Bounds the recursion from value() through payload() and back to here. The top value has
    // depth 0, so kMaxValueDepth nested containers are accepted and the next one is refused before
    // its count is read.
    if (depth >= kMaxValueDepth) {
      return fail({IoErrorKind::kInvalidData, "document value nested deeper than " +
                                                  std::to_string(kMaxValueDepth) + " levels"});
    }
    // For an object this counts keys and values separately, so two entries announce 4.
    std::uint64_t count;
    if (!length(count)) return false;
    std::vector<ValueRef> children;
    // Every element takes at least one byte: reserve no more than the bytes can hold.
    children.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, cursor_.size())));
    for (std::uint64_t i = 0; i < count; ++i) {
      // Even positions of an object are keys and must be Strings. They are read here and not
      // through value(), so a key of another type gives a type mismatch naming what was found.
      if (is_object && i % 2 == 0) {
        if (cursor_.empty()) return fail_eof();
        auto kind = read_value_type_code(cursor_);
        if (!kind) return fail(kind.error());
        if (*kind != StoredValueKind::kString) {
          return fail(DeserializeError::type_mismatch(StoredValueKind::kString, *kind));
        }
        std::string_view key;
        if (!text(key)) return false;
        // A key in the last position has no value after it. With count 3 this happens at i = 2; an
        // even count never gets here.
        if (i + 1 == count) {
          return fail({IoErrorKind::kInvalidData,
                       "object element count " + std::to_string(count) + " is odd, data corrupted"});
        }
        children.push_back(doc_.add_len_prefixed(NodeType::kString, key));
        continue;
      }
      ValueRef child;
      // The child's own nodes are appended to the document during this call, ahead of the
      // container node that refers to them.
      if (!value(child, depth + 1)) return false;
      children.push_back(child);
    }
    // The container node is added last because it stores its children's addresses, which are known
    // only now.
    out = is_object ? doc_.add_object(children) : doc_.add_array(children);
    return true;
  }

  ByteCursor& cursor_;
  const std::uint32_t version_;
  CompactDocument& doc_;
};

// One value read into a scratch compact document, then made owned.
template <class Read>
DeserializeResult<OwnedValue> read_owned(ByteCursor& cursor, std::uint32_t version, Read read) {
  // Holds the nodes just for this call; the owned value must be made before it goes away.
  CompactDocument scratch(0);
  CompactDecoder decoder(cursor, version, scratch);
  ValueRef ref;
  if (!read(decoder, ref)) return std::unexpected(std::move(*decoder.error));
  // The decoder can accept a leaf at depth kMaxValueDepth, inside the deepest container, and the
  // limit passed here is one higher.
  auto owned = compact_to_owned(scratch, ref, kMaxValueDepth + 1);
  if (!owned) return std::unexpected(corrupted(owned.error()));
  return std::move(*owned);
}

// ---- compact writing ----

IoResult<void> write_compact(const CompactDocument& doc, ValueRef ref, bool top_level,
                             std::uint32_t depth, std::vector<std::uint8_t>& out) {
  // Numbers and short texts, the usual values, without a full decode.
  if (const auto bits = doc.fixed_payload(ref)) {
    // fixed_payload answers only for these four types. I64 and DateTime bits are written as they
    // are, while F64 is turned into its sortable form.
    switch (ref.type) {
      case NodeType::kU64: out.push_back(kU64); put_u64(*bits, out); return {};
      case NodeType::kI64: out.push_back(kI64); put_u64(*bits, out); return {};
      case NodeType::kDateTime: out.push_back(kDateTime); put_u64(*bits, out); return {};
      case NodeType::kF64: out.push_back(kF64); put_u64(f64_to_stored(std::bit_cast<double>(*bits)), out); return {};
      default: break;
    }
  }
  // PreTokStr is left out although short_text supports it, because a top-level one must not be
  // written as it stands.
  if (ref.type == NodeType::kString || ref.type == NodeType::kFacet || ref.type == NodeType::kBytes) {
    if (const auto text = doc.short_text(ref)) {
      put_text(ref.type == NodeType::kString ? kString : ref.type == NodeType::kFacet ? kFacet : kBytes, *text, out);
      return {};
    }
  }
  // Reached by the other types, by text of 16 KiB or more, and by references outside the node
  // bytes, for which decode supplies the error.
  auto node = doc.decode(ref);
  if (!node) return std::unexpected(node.error());
  const CompactValue& n = *node;
  switch (n.type) {
    case NodeType::kNull: out.push_back(kNull); return {};
    case NodeType::kBool:
      out.push_back(kBool);
      out.push_back(n.boolean ? 1 : 0);
      return {};
    case NodeType::kU64: out.push_back(kU64); put_u64(n.bits, out); return {};
    case NodeType::kI64: out.push_back(kI64); put_u64(n.bits, out); return {};
    case NodeType::kDateTime: out.push_back(kDateTime); put_u64(n.bits, out); return {};
    case NodeType::kF64:
      out.push_back(kF64);
      put_u64(f64_to_stored(std::bit_cast<double>(n.bits)), out);
      return {};
    case NodeType::kIpAddr: put_ip(n.ip, out); return {};
    case NodeType::kString: put_text(kString, n.text, out); return {};
    case NodeType::kFacet: put_text(kFacet, n.text, out); return {};
    case NodeType::kBytes: put_text(kBytes, n.text, out); return {};
    case NodeType::kPreTokStr:
      // Directly under a field, a pre-tokenized value is stored as a plain String with only its
      // text, so its tokens are dropped and reading gives back a String. Nested in an array or
      // object it keeps its full JSON.
      if (top_level) {
        auto pretok = read_pre_tokenized_json(n.text);
        if (!pretok) return common::io_fail(IoErrorKind::kOther, "Failed to dump PreTokenizedString to json.");
        put_text(kString, pretok->text, out);
      } else {
        put_pretok_json(n.text, out);
      }
      return {};
    case NodeType::kArray:
    case NodeType::kObject:
      break;
  }
  // The same limit as in the decoder, so nesting that is written here can also be read again.
  if (depth >= kMaxValueDepth) return common::invalid_data("document value nested too deeply");
  // Gather the children first: the count goes before them.
  std::vector<ValueRef> children;
  // A copy, because next() advances the cursor and the decoded node is const.
  ChildCursor cursor = n.children;
  for (;;) {
    auto child = cursor.next();
    if (!child || !*child) break;
    children.push_back(**child);
  }
  bool is_object = n.type == NodeType::kObject;
  if (is_object && children.size() % 2 != 0) children.pop_back();
  out.push_back(is_object ? kObject : kArray);
  // Counts references and not entries: an object with two entries writes 4, the form container()
  // reads.
  common::write_vint_bytes(children.size(), out);
  std::uint64_t written = 0;
  for (const ValueRef& child : children) {
    // The decoder refuses keys that aren't Strings, so such an object must fail here and not
    // produce an unreadable record.
    if (is_object && written % 2 == 0 && child.type != NodeType::kString) {
      return common::invalid_data("object node key is not a String");
    }
    // top_level is false from here down, which keeps nested pre-tokenized values in their JSON
    // form.
    if (auto ok = write_compact(doc, child, false, depth + 1, out); !ok) return ok;
    ++written;
  }
  if (is_object) {
    if (auto ok = check_entry_count(children.size() / 2, written / 2); !ok) return ok;
  }
  return check_entry_count(children.size(), written);
}

}  // namespace

// Makes unsigned integer order match numeric order. Positive values get the top bit set: 1.0 goes
// from 3FF0000000000000 to BFF0000000000000. Negative values are inverted, so larger magnitudes
// come out smaller: -1.0 becomes 400FFFFFFFFFFFFF and -2.0 becomes 3FFFFFFFFFFFFFFF.
std::uint64_t f64_to_stored(double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  return (bits & kSign) ? ~bits : bits | kSign;
}

// Exact inverse of f64_to_stored. A set top bit means the value had no sign bit, so only that bit
// is cleared; otherwise all bits are inverted back.
double f64_from_stored(std::uint64_t code) {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  return std::bit_cast<double>((code & kSign) ? code & ~kSign : ~code);
}

// Counts are written ahead of their entries, so a mismatch would make a reader take too few or too
// many of the bytes that follow. It is an error even though those bytes are already in the output.
IoResult<void> check_entry_count(std::uint64_t announced, std::uint64_t written) {
  if (announced == written) return {};
  return common::io_fail(IoErrorKind::kOther,
                         "Unexpected number of entries written to serializer, expected " +
                             std::to_string(announced) + " entries, got " +
                             std::to_string(written) + " entries");
}

IoResult<void> serialize_owned_value(const OwnedValue& value, std::vector<std::uint8_t>& out) {
  // The chain picks one branch per alternative at compile time. The final else is the object case,
  // so a new alternative of OwnedValue needs its own branch before it.
  return std::visit(
      [&](const auto& v) -> IoResult<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NullValue>) {
          out.push_back(kNull);
        } else if constexpr (std::is_same_v<T, std::string>) {
          put_text(kString, v, out);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          out.push_back(kU64);
          put_u64(v, out);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out.push_back(kI64);
          put_u64(static_cast<std::uint64_t>(v), out);
        } else if constexpr (std::is_same_v<T, double>) {
          out.push_back(kF64);
          put_u64(f64_to_stored(v), out);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          out.push_back(kDateTime);
          put_u64(static_cast<std::uint64_t>(v.nanos), out);
        } else if constexpr (std::is_same_v<T, Facet>) {
          put_text(kFacet, v.encoded, out);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          out.push_back(kBytes);
          common::write_vint_len_prefixed_bytes(v, out);
        } else if constexpr (std::is_same_v<T, IpAddr>) {
          put_ip(v, out);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(kBool);
          out.push_back(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, PreTokenizedString>) {
          std::string json;
          json.reserve(128);
          // Built in a temporary string because the length prefix has to be written before the
          // text.
          if (auto written = write_pre_tokenized_json(v, json); !written) return written;
          put_pretok_json(json, out);
        } else if constexpr (std::is_same_v<T, OwnedArray>) {
          out.push_back(kArray);
          common::write_vint_bytes(v.size(), out);
          std::uint64_t written = 0;
          for (const OwnedValue& item : v) {
            if (auto ok = serialize_owned_value(item, out); !ok) return ok;
            ++written;
          }
          return check_entry_count(v.size(), written);
        } else {
          out.push_back(kObject);
          // Doubled because each entry is stored as two values, a key and its value.
          common::write_vint_bytes(v.size() * 2, out);
          std::uint64_t written = 0;
          for (const ObjectEntry& entry : v) {
            // Entries go out in their stored order and repeated keys are written each time.
            put_text(kString, entry.key, out);
            if (auto ok = serialize_owned_value(entry.value, out); !ok) return ok;
            ++written;
          }
          if (auto ok = check_entry_count(v.size(), written); !ok) return ok;
          return check_entry_count(v.size() * 2, written * 2);
        }
        return {};
      },
      value.v);
}

IoResult<void> write_document_record(const CompactDocument& doc,
                                     const std::function<bool(std::uint32_t)>& is_stored,
                                     std::vector<std::uint8_t>& out) {
  std::uint64_t count = 0;
  // The count comes first in the record, so is_stored is asked in two passes. It must answer the
  // same for a field both times, or the final check fails.
  for (const FieldValue& fv : doc.field_values()) count += is_stored(fv.field) ? 1 : 0;
  common::write_vint_bytes(count, out);
  std::uint64_t written = 0;
  for (const FieldValue& fv : doc.field_values()) {
    if (!is_stored(fv.field)) continue;
    // Widened from 16 to 32 bits to fill the 4 bytes that field_id() reads; the upper half is
    // zero.
    std::uint32_t field = fv.field;
    std::uint8_t raw[4];
    std::memcpy(raw, &field, 4);
    out.insert(out.end(), raw, raw + 4);
    if (auto ok = write_compact(doc, fv.value, true, 0, out); !ok) return ok;
    ++written;
  }
  return check_entry_count(count, written);
}

IoResult<StoredValueKind> read_value_type_code(ByteCursor& cursor) {
  using S = StoredValueKind;
  // On success the cursor stands at the first payload byte, as CompactDecoder::payload expects.
  if (cursor.empty()) return std::unexpected(eof());
  std::uint8_t code = cursor.front();
  cursor = cursor.subspan(1);
  static constexpr S kByCode[] = {S::kString, S::kU64,    S::kI64,  S::kFacet,  S::kBytes,
                                  S::kDateTime, S::kF64,  S::kPreTokStr, S::kJSONObject, S::kBool,
                                  S::kIpAddr, S::kNull,   S::kArray, S::kObject};
  // Must come before the table lookup, which has entries only for codes 0 to 13.
  if (code > kObject) {
    return common::invalid_data("No field type is associated with code " + std::to_string(code));
  }
  // Consumes the second code byte, so a pre-tokenized value takes two bytes before its length and
  // the others one.
  if (code == kExtended) {
    if (cursor.empty()) return std::unexpected(eof());
    std::uint8_t ext = cursor.front();
    cursor = cursor.subspan(1);
    if (ext != kExtPreTokStr) {
      return common::invalid_data("No extended field type is associated with code " +
                                  std::to_string(ext));
    }
  }
  return kByCode[code];
}

// Reads one value and leaves the cursor behind it, so several can be read in a row. Unlike in a
// record, no field id comes before it.
DeserializeResult<OwnedValue> read_stored_value(ByteCursor& cursor, std::uint32_t store_version) {
  return read_owned(cursor, store_version,
                    [](CompactDecoder& d, ValueRef& ref) { return d.value(ref, 0); });
}

namespace {

// Expects the cursor just behind the record's count and appends to doc without clearing it. On
// failure doc may hold nodes and field values from before the error, so it must not be used as a
// result.
DeserializeResult<void> decode_compact_fields_into(ByteCursor& cursor, std::uint64_t count, std::uint32_t store_version,
                                           CompactDocument& doc) {
  CompactDecoder decoder(cursor, store_version, doc);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint16_t field = 0;
    ValueRef value;
    // The id has to be read first, and the short-circuit keeps value() from running on a cursor
    // left by a failed field_id().
    if (!decoder.field_id(field) || !decoder.value(value, 0)) {
      return std::unexpected(std::move(*decoder.error));
    }
    doc.add_field_value(field, value);
  }
  // Checked once after the loop and not per value. Node references are 32-bit, so past that size
  // they no longer identify their nodes and the document has to be refused.
  if (doc.address_overflow()) {
    return std::unexpected(corrupted({IoErrorKind::kInvalidData, "document larger than 4 GiB"}));
  }
  return {};
}

}  // namespace

// Takes the count from the caller, who has already read it. A count larger than the input could
// hold doesn't inflate the reservation: 100 remaining bytes reserve room for at most 20 field
// values, and reading then fails when the bytes run out.
DeserializeResult<CompactDocument> deserialize_compact_document(ByteCursor& cursor,
                                                                std::uint64_t count,
                                                                std::uint32_t store_version) {
  // A field value takes at least 5 bytes (field id and type code).
  CompactDocument doc(static_cast<std::size_t>(std::min<std::uint64_t>(count, cursor.size() / 5)));
  if (auto decoded = decode_compact_fields_into(cursor, count, store_version, doc); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  return doc;
}

DeserializeResult<CompactDocument> read_document_into_compact(std::span<const std::uint8_t> record,
                                                              std::uint32_t store_version) {
  ByteCursor cursor(record);
  auto count = common::read_vint(cursor);
  if (!count) return std::unexpected(corrupted(count.error()));
  return deserialize_compact_document(cursor, *count, store_version);
}

// Reuses the buffers of doc across records. Clearing comes first, so even a failed read of the
// count drops the old contents, and references from the previous record are no longer valid.
DeserializeResult<void> read_document_into_compact(std::span<const std::uint8_t> record,
                                                   std::uint32_t store_version, CompactDocument& doc) {
  doc.clear();
  ByteCursor cursor(record);
  auto count = common::read_vint(cursor);
  if (!count) return std::unexpected(corrupted(count.error()));
  return decode_compact_fields_into(cursor, *count, store_version, doc);
}

DeserializeResult<std::vector<std::pair<std::uint32_t, OwnedValue>>> read_document_values(
    std::span<const std::uint8_t> record, std::uint32_t store_version) {
  // Going through the compact form makes this accept and refuse the same records as the compact
  // readers.
  auto doc = read_document_into_compact(record, store_version);
  if (!doc) return std::unexpected(std::move(doc.error()));
  std::vector<std::pair<std::uint32_t, OwnedValue>> values;
  values.reserve(doc->field_values().size());
  for (const FieldValue& fv : doc->field_values()) {
    auto value = compact_to_owned(*doc, fv.value, kMaxValueDepth + 1);
    if (!value) return std::unexpected(corrupted(value.error()));
    // Keeps record order and adds one pair per field value, so a repeated field appears
    // repeatedly.
    values.emplace_back(fv.field, std::move(*value));
  }
  return values;
}

}  // namespace obrinda::schema::document
