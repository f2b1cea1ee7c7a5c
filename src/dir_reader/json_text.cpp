#include "src/dir_reader/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/unicode.hpp"
#include "runtime/parallel_for.hpp"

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

// The most bytes a string of `size` bytes takes as JSON: six per byte (\u00xx), two quotes.
size_t max_string_text(size_t size) { return 6 * size + 2; }

// A writer into memory sized beforehand for the most it can write.
struct Cursor {
  char* p;

  void text(std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  void number(uint64_t value) { p = std::to_chars(p, p + 20, value).ptr; }
  void boolean(bool b) { text(b ? std::string_view("true") : std::string_view("false")); }

  // Writes `s` as a JSON string as the JSON library writes it: non-ASCII kept, control bytes as
  // \u00xx. False, with nothing written, when `s` is not valid UTF-8.
  bool valid_string(std::string_view s) {
    char* const start = p;
    *p++ = '"';
    const char* in = s.data();
    const size_t n = s.size();
    bool checked = false;  // the text from its first non-ASCII byte on is valid UTF-8
    for (size_t i = 0; i < n;) {
      if (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        if (plain_word(w)) {
          std::memcpy(p, &w, 8);
          p += 8;
          i += 8;
          continue;
        }
      }
      auto c = static_cast<unsigned char>(in[i++]);
      if (c >= 0x80) {
        if (!checked && !unicode::is_valid_utf8(s.substr(i - 1))) {
          p = start;
          return false;
        }
        checked = true;
        *p++ = static_cast<char>(c);
        continue;
      }
      if (c >= 0x20 && c != '"' && c != '\\') {
        *p++ = static_cast<char>(c);
        continue;
      }
      *p++ = '\\';
      switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\b': *p++ = 'b'; break;
        case '\f': *p++ = 'f'; break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        default:
          text("u00");
          *p++ = kHex[c >> 4];
          *p++ = kHex[c & 0xF];
      }
    }
    *p++ = '"';
    return true;
  }

  // Invalid UTF-8 is replaced by U+FFFD, as the JSON tree's writer does (never longer as text).
  void string(std::string_view s) {
    if (!valid_string(s)) valid_string(unicode::lossy_utf8(s));
  }

  template <class T, class F>
  void optional(const std::optional<T>& value, F write) {
    if (value) {
      write(*value);
    } else {
      text("null");
    }
  }
};

// Appends to `out` what `write` writes into at most `most` bytes.
template <class F>
void append_bounded(std::string& out, size_t most, F write) {
  const size_t old = out.size();
  out.resize_and_overwrite(old + most, [&](char* data, size_t) {
    Cursor c{data + old};
    write(c);
    return static_cast<size_t>(c.p - data);
  });
}

void append_string(std::string& out, std::string_view text) {
  append_bounded(out, max_string_text(text.size()), [&](Cursor& c) { c.string(text); });
}

void append_number(std::string& out, uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

EntryFields fields_of(const DirEntry& e) {
  return EntryFields{.name = e.name,
                     .ext = e.ext ? std::optional<std::string_view>(*e.ext) : std::nullopt,
                     .path = e.path,
                     .size = e.size,
                     .item_count = e.item_count,
                     .modified_time = e.modified_time,
                     .accessed_time = e.accessed_time,
                     .created_time = e.created_time,
                     .mime = e.mime,
                     .is_file = e.is_file,
                     .is_dir = e.is_dir,
                     .is_symlink = e.is_symlink,
                     .is_hidden = e.is_hidden};
}

void write_entry_fields(Cursor& c, const EntryFields& f) {
  auto string = [&](std::string_view s) { c.string(s); };
  c.text("{\"name\":");
  c.string(f.name);
  c.text(",\"ext\":");
  c.optional(f.ext, string);
  c.text(",\"path\":");
  c.string(f.path);
  c.text(",\"size\":");
  c.number(f.size);
  c.text(",\"item_count\":");
  c.optional(f.item_count, [&](uint64_t v) { c.number(v); });
  c.text(",\"modified_time\":");
  c.number(f.modified_time);
  c.text(",\"accessed_time\":");
  c.number(f.accessed_time);
  c.text(",\"created_time\":");
  c.number(f.created_time);
  c.text(",\"mime\":");
  c.optional(f.mime, string);
  c.text(",\"is_file\":");
  c.boolean(f.is_file);
  c.text(",\"is_dir\":");
  c.boolean(f.is_dir);
  c.text(",\"is_symlink\":");
  c.boolean(f.is_symlink);
  c.text(",\"is_hidden\":");
  c.boolean(f.is_hidden);
}

void write_entry(Cursor& c, const DirEntry& e) {
  auto string = [&](std::string_view s) { c.string(s); };
  write_entry_fields(c, fields_of(e));
  c.text(",\"link_type\":");
  c.optional(e.link.link_type, [&](LinkType t) { string(link_type_text(t)); });
  c.text(",\"link_target\":");
  c.optional(e.link.link_target, string);
  c.text(",\"link_status\":");
  c.optional(e.link.link_status, [&](LinkStatus s) { string(link_status_text(s)); });
  c.text(",\"hard_link_count\":");
  c.optional(e.link.hard_link_count, [&](uint64_t v) { c.number(v); });
  c.text("}");
}

// The most bytes write_entry writes for `e`, its comma before included: the fixed text (under
// 400 bytes with every number at its longest) and each string at its longest.
size_t max_entry_text(const DirEntry& e) {
  size_t strings = e.name.size() + e.path.size() + (e.ext ? e.ext->size() : 0) + (e.mime ? e.mime->size() : 0) +
                   (e.link.link_target ? e.link.link_target->size() : 0) + 16;
  return 512 + max_string_text(strings);
}

void append_entry(std::string& out, const DirEntry& e) {
  append_bounded(out, max_entry_text(e), [&](Cursor& c) { write_entry(c, e); });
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

void prefetch_record(const DirEntry& e) {
  const char* p = reinterpret_cast<const char*>(&e);
  for (size_t at = 0; at < sizeof(DirEntry); at += 64) __builtin_prefetch(p + at);
}

void prefetch_texts(const DirEntry& e) {
  __builtin_prefetch(e.name.data());
  __builtin_prefetch(e.path.data());
  __builtin_prefetch(e.path.data() + 64);
}

// The entries of a listing, in its order: entry(i) for i in [0, size).
template <class EntryAt>
struct EntryList {
  size_t size;
  EntryAt entry;
};
template <class EntryAt>
EntryList(size_t, EntryAt) -> EntryList<EntryAt>;  // clang 16 deduces no aggregate by itself

// Entries [begin, end) of `list`, each after a comma but the listing's first.
template <class EntryAt>
void append_entries(std::string& out, const ReadDirResult& r, const EntryList<EntryAt>& list, size_t begin,
                    size_t end) {
  // The last entry asks for its longest text; the slack keeps that from growing the buffer.
  out.reserve(out.size() + (end - begin) * (360 + r.path.size()) + 16384);
  for (size_t i = begin; i < end; ++i) {
    // Entries in sorted order lie anywhere in memory: fetch the next ones' records and texts early.
    if (i + 8 < end) prefetch_record(list.entry(i + 8));
    if (i + 4 < end) prefetch_texts(list.entry(i + 4));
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
  runtime::parallel_for(pieces.size(), [&](size_t begin, size_t end) {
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
    runtime::parallel_for(pieces.size(), [&](size_t begin, size_t end) {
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

// Pieces written at once, before they are handed on in order.
constexpr size_t kPiecesPerRound = 16;

template <class EntryAt>
void write_listing_text(const ReadDirResult& r, const EntryList<EntryAt>& list, const TextSink& sink) {
  const size_t n = list.size;
  std::string edge;
  if (n < 2 * kEntriesPerPiece) {
    append_text(edge, r, list);
    sink(edge);
    return;
  }
  append_head(edge, r);
  sink(edge);
  // Each round's buffers are reused by the next, so the text in memory stays a round long.
  std::vector<std::string> pieces(kPiecesPerRound);
  for (size_t first = 0; first < n; first += kPiecesPerRound * kEntriesPerPiece) {
    const size_t count = std::min(kPiecesPerRound, (n - first + kEntriesPerPiece - 1) / kEntriesPerPiece);
    runtime::parallel_for(count, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        const size_t from = first + k * kEntriesPerPiece;
        pieces[k].clear();
        append_entries(pieces[k], r, list, from, std::min(n, from + kEntriesPerPiece));
      }
    });
    for (size_t k = 0; k < count; ++k) sink(pieces[k]);
  }
  edge.clear();
  append_tail(edge, r);
  sink(edge);
}

}  // namespace

void write_json_text(const ReadDirResult& head, std::span<const DirEntry> entries, std::span<const uint32_t> order,
                     const TextSink& sink) {
  write_listing_text(head, EntryList{order.size(), [&](size_t i) -> const DirEntry& { return entries[order[i]]; }},
                     sink);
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

void append_entry_fields(std::string& out, const EntryFields& f) {
  size_t strings = f.name.size() + f.path.size() + (f.ext ? f.ext->size() : 0) + (f.mime ? f.mime->size() : 0) + 16;
  append_bounded(out, 512 + max_string_text(strings), [&](Cursor& c) { write_entry_fields(c, f); });
}

}  // namespace nolvo::dir_reader
