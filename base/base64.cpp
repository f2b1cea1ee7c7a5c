#include "base/base64.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace nolvo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_decode_table() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = byte(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int8_t d = 0;
      if (k < 4 - pad) {
        d = kDecode[static_cast<uint8_t>(text[i + k])];
        if (d < 0) return std::nullopt;
      }
      v = v << 6 | static_cast<uint32_t>(d);
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

Result<std::string> base64_decode_strict(std::string_view text) {
  auto at = [](std::string_view what, size_t offset) {
    return fail(std::string(what) + " at offset " + std::to_string(offset));
  };
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const size_t body = text.size() - pad;
  for (size_t i = 0; i < body; ++i) {
    if (kDecode[static_cast<uint8_t>(text[i])] < 0) {
      return at(text[i] == '=' ? "Invalid padding" : "Invalid symbol " + std::to_string(uint8_t(text[i])), i);
    }
  }
  if (text.size() % 4 != 0) {
    if (pad == 0 && body % 4 != 1) return fail("Invalid padding");
    return fail("Invalid input length");
  }
  if (pad > 0 && body % 4 != 4 - pad) return at("Invalid padding", body);
  if (pad > 0) {
    // The bits of the last symbol that fall outside the final byte must be zero.
    const int last = kDecode[static_cast<uint8_t>(text[body - 1])];
    const int unused = pad == 1 ? 0x03 : 0x0F;
    if ((last & unused) != 0) return at("Invalid last symbol " + std::to_string(uint8_t(text[body - 1])), body - 1);
  }
  auto out = base64_decode(text);
  if (!out) return fail("Invalid input");
  return std::move(*out);
}

}  // namespace nolvo
