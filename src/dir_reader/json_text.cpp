#include "src/dir_reader/json_text.hpp"

#include <charconv>

#include "base/unicode.hpp"

namespace nolvo::dir_reader {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// JSON string escaping as the JSON library writes it (non-ASCII kept, control bytes as \u00xx).
void append_escaped(std::string& out, std::string_view text) {
  out += '"';
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_string(std::string& out, std::string_view text) {
  if (unicode::is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, unicode::lossy_utf8(text));
  }
}

void append_number(std::string& out, uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

template <class T, class F>
void append_optional(std::string& out, const std::optional<T>& value, F write) {
  if (value) {
    write(*value);
  } else {
    out += "null";
  }
}

void append_entry(std::string& out, const DirEntry& e) {
  auto string = [&](std::string_view s) { append_string(out, s); };
  auto number = [&](uint64_t v) { append_number(out, v); };
  auto boolean = [&](bool b) { out += b ? "true" : "false"; };
  out += "{\"name\":";
  string(e.name);
  out += ",\"ext\":";
  append_optional(out, e.ext, string);
  out += ",\"path\":";
  string(e.path);
  out += ",\"size\":";
  number(e.size);
  out += ",\"item_count\":";
  append_optional(out, e.item_count, number);
  out += ",\"modified_time\":";
  number(e.modified_time);
  out += ",\"accessed_time\":";
  number(e.accessed_time);
  out += ",\"created_time\":";
  number(e.created_time);
  out += ",\"mime\":";
  append_optional(out, e.mime, string);
  out += ",\"is_file\":";
  boolean(e.is_file);
  out += ",\"is_dir\":";
  boolean(e.is_dir);
  out += ",\"is_symlink\":";
  boolean(e.is_symlink);
  out += ",\"is_hidden\":";
  boolean(e.is_hidden);
  out += ",\"link_type\":";
  append_optional(out, e.link.link_type, [&](LinkType t) { string(link_type_text(t)); });
  out += ",\"link_target\":";
  append_optional(out, e.link.link_target, string);
  out += ",\"link_status\":";
  append_optional(out, e.link.link_status, [&](LinkStatus s) { string(link_status_text(s)); });
  out += ",\"hard_link_count\":";
  append_optional(out, e.link.hard_link_count, number);
  out += '}';
}

}  // namespace

void append_json_text(std::string& out, const ReadDirResult& r) {
  out.reserve(out.size() + 64 + r.entries.size() * (360 + r.path.size()));
  out += "{\"path\":";
  append_string(out, r.path);
  out += ",\"entries\":[";
  for (size_t i = 0; i < r.entries.size(); ++i) {
    if (i > 0) out += ',';
    append_entry(out, r.entries[i]);
  }
  out += "],\"total_count\":";
  append_number(out, r.total_count);
  out += ",\"dir_count\":";
  append_number(out, r.dir_count);
  out += ",\"file_count\":";
  append_number(out, r.file_count);
  out += ",\"opened_directory_times\":{\"modified_time\":";
  append_number(out, r.opened_directory_times.modified_time);
  out += ",\"accessed_time\":";
  append_number(out, r.opened_directory_times.accessed_time);
  out += ",\"created_time\":";
  append_number(out, r.opened_directory_times.created_time);
  out += "}}";
}

std::string to_json_text(const ReadDirResult& result) {
  std::string out;
  append_json_text(out, result);
  return out;
}

}  // namespace nolvo::dir_reader

namespace nolvo::dir_reader {

void append_json_string(std::string& out, std::string_view text) { append_string(out, text); }

}  // namespace nolvo::dir_reader
