#include "src/dir_reader/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/unicode.hpp"
#include "src/dir_reader/parallel.hpp"

namespace nolvo::dir_reader {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Entries per piece of text written by one thread at a time.
constexpr size_t kEntriesPerPiece = 512;

// Whether none of the 8 bytes of `w` needs a look: no control byte, '"', '\\' or non-ASCII byte.
bool plain_word(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return (below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) | (w & kHigh)) == 0;
}

// Appends `text` as a JSON string as the JSON library writes it: non-ASCII kept, control bytes
// as \u00xx. False, with `out` as it was, when `text` is not valid UTF-8.
bool append_valid_escaped(std::string& out, std::string_view text) {
  const size_t rollback = out.size();
  out += '"';
  const char* p = text.data();
  const size_t n = text.size();
  size_t plain = 0;
  bool checked = false;  // the text from its first non-ASCII byte on is valid UTF-8
  for (size_t i = 0; i < n;) {
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (plain_word(w)) {
        i += 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      if (!checked && !unicode::is_valid_utf8(text.substr(i))) {
        out.resize(rollback);
        return false;
      }
      checked = true;
      ++i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(p + plain, i - plain);
    plain = ++i;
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
  out.append(p + plain, n - plain);
  out += '"';
  return true;
}

// Invalid UTF-8 is replaced by U+FFFD, as the JSON tree's writer does.
void append_string(std::string& out, std::string_view text) {
  if (!append_valid_escaped(out, text)) append_valid_escaped(out, unicode::lossy_utf8(text));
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

void append_head(std::string& out, const ReadDirResult& r) {
  out += "{\"path\":";
  append_string(out, r.path);
  out += ",\"entries\":[";
}

void append_tail(std::string& out, const ReadDirResult& r) {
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

// The entries of a listing, in its order: entry(i) for i in [0, size).
template <class EntryAt>
struct EntryList {
  size_t size;
  EntryAt entry;
};

// Entries [begin, end) of `list`, each after a comma but the listing's first.
template <class EntryAt>
void append_entries(std::string& out, const ReadDirResult& r, const EntryList<EntryAt>& list, size_t begin,
                    size_t end) {
  out.reserve(out.size() + (end - begin) * (360 + r.path.size()));
  for (size_t i = begin; i < end; ++i) {
    if (i > 0) out += ',';
    append_entry(out, list.entry(i));
  }
}

template <class EntryAt>
void append_text(std::string& out, const ReadDirResult& r, const EntryList<EntryAt>& list) {
  append_head(out, r);
  append_entries(out, r, list, 0, list.size);
  append_tail(out, r);
}

template <class EntryAt>
std::string listing_text(const ReadDirResult& r, const EntryList<EntryAt>& list) {
  std::string out;
  const size_t n = list.size;
  if (n < 2 * kEntriesPerPiece) {
    append_text(out, r, list);
    return out;
  }
  // Pieces of entries written in parallel, then copied in order into one text.
  std::string head, tail;
  append_head(head, r);
  append_tail(tail, r);
  std::vector<std::string> pieces((n + kEntriesPerPiece - 1) / kEntriesPerPiece);
  parallel_for(pieces.size(), [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      append_entries(pieces[k], r, list, k * kEntriesPerPiece, std::min(n, (k + 1) * kEntriesPerPiece));
    }
  });
  std::vector<size_t> offsets(pieces.size());
  size_t total = head.size();
  for (size_t k = 0; k < pieces.size(); ++k) {
    offsets[k] = total;
    total += pieces[k].size();
  }
  out.resize_and_overwrite(total + tail.size(), [&](char* text, size_t size) {
    std::memcpy(text, head.data(), head.size());
    parallel_for(pieces.size(), [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        std::memcpy(text + offsets[k], pieces[k].data(), pieces[k].size());
        std::string().swap(pieces[k]);
      }
    });
    std::memcpy(text + total, tail.data(), tail.size());
    return size;
  });
  return out;
}

}  // namespace

void append_json_text(std::string& out, const ReadDirResult& r) {
  out.reserve(out.size() + 64 + r.entries.size() * (360 + r.path.size()));
  EntryList list{r.entries.size(), [&](size_t i) -> const DirEntry& { return r.entries[i]; }};
  append_text(out, r, list);
}

std::string to_json_text(const ReadDirResult& r) {
  return listing_text(r, EntryList{r.entries.size(), [&](size_t i) -> const DirEntry& { return r.entries[i]; }});
}

std::string to_json_text(const ReadDirResult& head, std::span<const DirEntry> entries,
                         std::span<const uint32_t> order) {
  return listing_text(head, EntryList{order.size(), [&](size_t i) -> const DirEntry& { return entries[order[i]]; }});
}

}  // namespace nolvo::dir_reader

namespace nolvo::dir_reader {

void append_json_string(std::string& out, std::string_view text) { append_string(out, text); }

}  // namespace nolvo::dir_reader
