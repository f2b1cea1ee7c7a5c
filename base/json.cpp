#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <vector>

namespace nolvo {

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back, as "d.ddde±x".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view chars(buf, ec == std::errc() ? end : buf);
  std::string text;
  if (chars.starts_with('-')) {
    text += '-';
    chars.remove_prefix(1);
  }
  size_t e = chars.find('e');
  if (e == std::string_view::npos) return text + "0.0";
  std::string digits;
  for (char c : chars.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exponent = chars.substr(e + 1);
  if (exponent.starts_with('+')) exponent.remove_prefix(1);
  int exp10 = 0;
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), exp10);
  // value = 0.digits * 10^kk; plain decimals for 1e-5 <= |value| < 1e16, else an exponent.
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;
  if (kk >= length && kk <= 16) {
    text += digits;
    text.append(static_cast<size_t>(kk - length), '0');
    text += ".0";
  } else if (kk > 0 && kk <= 16) {
    text += digits.substr(0, static_cast<size_t>(kk));
    text += '.';
    text += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    text += "0.";
    text.append(static_cast<size_t>(-kk), '0');
    text += digits;
  } else {
    text += digits.front();
    if (length > 1) text += "." + digits.substr(1);
    text += "e" + std::to_string(kk - 1);
  }
  return text;
}

bool has_utf8_bom(std::string_view bytes) { return bytes.starts_with("\xEF\xBB\xBF"); }

namespace {

// Builds the value from the parser's events, refusing nesting past kMaxJsonDepth.
template <class J>
class BoundedBuilder {
 public:
  BoundedBuilder(J& root, DuplicateKeys keys) : root_(root), keys_(keys) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(typename J::number_integer_t v) { return put(J(v)); }
  bool number_unsigned(typename J::number_unsigned_t v) { return put(J(v)); }
  bool number_float(typename J::number_float_t v, const typename J::string_t&) { return put(J(v)); }
  bool string(typename J::string_t& v) { return put(J(std::move(v))); }
  bool binary(typename J::binary_t& v) { return put(J::binary(std::move(v))); }
  bool start_object(size_t) { return open(J::object()); }
  bool start_array(size_t) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(typename J::string_t& k) {
    auto& object = *stack_.back()->template get_ptr<typename J::object_t*>();
    if constexpr (requires { typename J::object_t::Container; }) {
      if (keys_ == DuplicateKeys::Keep && object.find(k) != object.end()) {
        object.Container::emplace_back(std::move(k), nullptr);
        slot_ = &object.back().second;
        return true;
      }
    }
    slot_ = &object[std::move(k)];
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Places `v` where the next value goes; returns where it now lives.
  J* place(J&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(J&& v) {
    place(std::move(v));
    return true;
  }
  bool open(J&& container) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  J& root_;
  DuplicateKeys keys_;
  std::vector<J*> stack_;  // the open arrays and objects; their parents do not grow meanwhile
  J* slot_ = nullptr;      // the member value the next value fills
  std::string error_;
};

template <class J>
std::optional<J> parse_bounded(std::string_view text, std::string* error, DuplicateKeys keys) {
  // The library's reader takes a NUL byte for the end of the text, so "{}\0junk" would pass.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    if (error) *error = "invalid JSON: NUL byte at offset " + std::to_string(nul);
    return std::nullopt;
  }
  J value;
  BoundedBuilder<J> builder(value, keys);
  bool ok = false;
  try {
    ok = J::sax_parse(text, &builder, J::input_format_t::json, /*strict=*/true);
  } catch (const nlohmann::detail::exception& e) {  // a value the builder could not place
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (!ok) {
    if (error) *error = builder.error().empty() ? "invalid JSON" : builder.error();
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text, std::string* error) {
  return parse_bounded<Json>(text, error, DuplicateKeys::LastWins);
}

std::optional<OrderedJson> parse_ordered_json(std::string_view text, std::string* error, DuplicateKeys keys) {
  return parse_bounded<OrderedJson>(text, error, keys);
}

const OrderedJson* find_last(const OrderedJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const OrderedJson::object_t&>();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

OrderedJson last_wins(const OrderedJson& value) {
  if (value.is_array()) {
    OrderedJson out = OrderedJson::array();
    for (const auto& item : value) out.push_back(last_wins(item));
    return out;
  }
  if (!value.is_object()) return value;
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, item] : value.get_ref<const OrderedJson::object_t&>()) out[key] = last_wins(item);
  return out;
}

std::optional<Json> parse_json_strict(std::string_view text, std::string* error) {
  if (has_utf8_bom(text)) {
    if (error) *error = "byte-order mark at the start of the text";
    return std::nullopt;
  }
  return parse_json(text, error);
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace nolvo
