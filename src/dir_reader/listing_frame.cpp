/*
 * Packs a listing into one binary string: a fixed header, number columns with one value per row,
 * the lengths of all strings, the listing's head as JSON, and last the text bytes. One pass over
 * the rows fills the columns and gathers their texts, while extensions and media types go into a
 * shared table and are stored as indexes. The exact total size is computed only after that, and
 * the parts are then copied in one after another. A reader can find each part from the header's
 * counts alone, so the order of the writes is the format.
 */
#include "src/dir_reader/listing_frame.hpp"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/unicode.hpp"
#include "src/dir_reader/json_text.hpp"

namespace nolvo::dir_reader {
namespace {

// The last four bits tell a reader how to take a row: whether a zero item or hard link count is
// real, and which strings follow the name.
constexpr uint32_t kIsFile = 1, kIsDir = 2, kIsSymlink = 4, kIsHidden = 8, kHasItemCount = 16, kJoinedPath = 32,
                   kHasLinkTarget = 64, kHasHardLinkCount = 128;
// Both fields hold the enum value plus one, with 0 for absent. The type has bits 8 to 10, so its
// enum value must stay below 7 or it would run into the status.
constexpr int kLinkTypeShift = 8, kLinkStatusShift = 11;
// A multiple of 8, so the columns of doubles that follow start aligned within the frame.
constexpr size_t kHeaderBytes = 32;

// Length in UTF-16 code units of valid UTF-8: one per lead byte, two for a four-byte sequence.
uint32_t utf16_length(std::string_view utf8) {
  uint32_t n = 0;
  for (char ch : utf8) {
    auto b = static_cast<unsigned char>(ch);
    // Continuation bytes add nothing. "a", a three-byte sign and a four-byte emoji count 1 + 1 + 2
    // = 4 units for 8 bytes.
    n += (b & 0xC0) != 0x80;
    n += b >= 0xF0;
  }
  return n;
}

bool is_ascii(std::string_view text) {
  // A high bit in one byte survives the OR, so a single test at the end is enough. Empty text
  // counts as ASCII.
  unsigned char any = 0;
  for (char ch : text) any |= static_cast<unsigned char>(ch);
  return any < 0x80;
}

// The texts of the frame, valid UTF-8, with their lengths.
class Texts {
 public:
  void add(std::string_view text) {
    if (is_ascii(text)) {
      // Most names: one UTF-16 unit per byte.
      bytes_ += text;
      lengths_.push_back(static_cast<uint32_t>(text.size()));
    } else if (unicode::is_valid_utf8(text)) {
      bytes_ += text;
      lengths_.push_back(utf16_length(text));
    } else {
      // The length is taken from the replaced text, since that is what the frame holds.
      std::string valid = unicode::lossy_utf8(text);
      bytes_ += valid;
      lengths_.push_back(utf16_length(valid));
    }
  }
  const std::string& bytes() const { return bytes_; }
  const std::vector<uint32_t>& lengths() const { return lengths_; }
  void reserve(size_t strings, size_t bytes) {
    lengths_.reserve(strings);
    bytes_.reserve(bytes);
  }

 private:
  std::string bytes_;
  std::vector<uint32_t> lengths_;
};

// Extensions and media types, each once: 1 + its index, 0 for none.
class Table {
 public:
  // `last`: the index this column took last; neighbours in a listing mostly share theirs, which
  // then needs no look-up.
  uint32_t index(const std::optional<std::string_view>& text, uint32_t& last) {
    // Leaves `last` alone, so a row without a text between two equal ones does not cost a look-up.
    if (!text) return 0;
    if (last != 0 && *text == texts_[last - 1]) return last;
    // A known text keeps its first number, and a new one gets the next. With "txt" as 1 and
    // "text/plain" as 2, another "txt" yields 1 again.
    auto [it, added] = index_.try_emplace(*text, static_cast<uint32_t>(texts_.size()) + 1);
    if (added) texts_.push_back(*text);
    last = it->second;
    return last;
  }
  const std::vector<std::string_view>& texts() const { return texts_; }

 private:
  // Keys are views, so the texts behind them must outlive the table.
  std::unordered_map<std::string_view, uint32_t> index_;
  std::vector<std::string_view> texts_;
};

template <class T>
void put(std::string& out, size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

template <class T>
void put_column(std::string& out, size_t& at, const std::vector<T>& column) {
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!column.empty()) std::memcpy(out.data() + at, column.data(), column.size() * sizeof(T));
  at += column.size() * sizeof(T);
}

}  // namespace

// Rows follow `order`, whose indexes are used unchecked and must be below entries.size().
std::string listing_frame(const ReadDirResult& head, std::span<const DirEntry> entries,
                          std::span<const uint32_t> order) {
  const size_t n = order.size();
  // Everything starts at zero, so absent values need no write. Doubles hold whole numbers exactly
  // up to 2^53.
  std::vector<double> size(n), modified(n), accessed(n), created(n), hard_links(n);
  std::vector<uint32_t> flags(n), item_count(n), ext(n), mime(n);
  Table table;
  uint32_t last_ext = 0, last_mime = 0;
  // "/d" becomes "/d/", while "/" stays as it is.
  std::string prefix = head.path;
  if (!prefix.ends_with('/')) prefix += '/';
  // Entries' own texts, gathered first: the table's texts come before them in the frame.
  Texts own;
  own.reserve(n, n * 24);
  for (size_t i = 0; i < n; ++i) {
    const DirEntry& e = entries[order[i]];
    size[i] = static_cast<double>(e.size);
    modified[i] = static_cast<double>(e.modified_time);
    accessed[i] = static_cast<double>(e.accessed_time);
    created[i] = static_cast<double>(e.created_time);
    uint32_t f = (e.is_file ? kIsFile : 0) | (e.is_dir ? kIsDir : 0) | (e.is_symlink ? kIsSymlink : 0) |
                 (e.is_hidden ? kIsHidden : 0);
    if (e.item_count) {
      f |= kHasItemCount;
      item_count[i] = *e.item_count;
    }
    if (e.link.hard_link_count) {
      f |= kHasHardLinkCount;
      hard_links[i] = static_cast<double>(*e.link.hard_link_count);
    }
    if (e.link.link_type) f |= (static_cast<uint32_t>(*e.link.link_type) + 1) << kLinkTypeShift;
    if (e.link.link_status) f |= (static_cast<uint32_t>(*e.link.link_status) + 1) << kLinkStatusShift;
    ext[i] = table.index(e.ext ? std::optional<std::string_view>(*e.ext) : std::nullopt, last_ext);
    mime[i] = table.index(e.mime, last_mime);
    // A row's strings go in as name, then path if it is not joined, then link target if there is
    // one. The flags must match, or a reader would lose its place for all later rows.
    own.add(e.name);
    // All three tests are needed: with prefix "/d/" and name "a", the path "/d/xa" passes both
    // text tests and only its size gives it away.
    const bool joined = e.path.size() == prefix.size() + e.name.size() && e.path.starts_with(prefix) &&
                        e.path.ends_with(e.name);
    if (joined) {
      f |= kJoinedPath;
    } else {
      own.add(e.path);
    }
    if (e.link.link_target) {
      f |= kHasLinkTarget;
      own.add(*e.link.link_target);
    }
    flags[i] = f;
  }
  Texts shared;
  // The prefix takes string 0, so a table index, counted from 1, is also the number of its string.
  shared.add(prefix);
  for (std::string_view text : table.texts()) shared.add(text);

  // With no rows given, the entries array is empty, but the counts and times of the head remain.
  const std::string head_text = to_json_text(head, std::span<const DirEntry>(), std::span<const uint32_t>());
  const size_t strings = shared.lengths().size() + own.lengths().size();
  const size_t text_bytes = shared.bytes().size() + own.bytes().size();
  // Must equal what is written below, as the copies check no bounds. A row takes 56 bytes, so with
  // two rows the string lengths start at 32 + 112 = 144.
  const size_t total = kHeaderBytes + n * (5 * sizeof(double) + 4 * sizeof(uint32_t)) + strings * sizeof(uint32_t) +
                       head_text.size() + text_bytes;
  std::string out(total, '\0');
  std::memcpy(out.data(), "NLVF", 4);
  put(out, 4, kListingFrameVersion);
  put(out, 8, static_cast<uint32_t>(n));
  put(out, 12, static_cast<uint32_t>(table.texts().size()));
  put(out, 16, static_cast<uint32_t>(head_text.size()));
  put(out, 20, static_cast<uint32_t>(text_bytes));
  put(out, 24, static_cast<uint32_t>(strings));
  size_t at = kHeaderBytes;
  for (const auto* column : {&size, &modified, &accessed, &created, &hard_links}) put_column(out, at, *column);
  for (const auto* column : {&flags, &item_count, &ext, &mime}) put_column(out, at, *column);
  // Shared lengths precede own ones, in the same order as their bytes below.
  put_column(out, at, shared.lengths());
  put_column(out, at, own.lengths());
  std::memcpy(out.data() + at, head_text.data(), head_text.size());
  at += head_text.size();
  std::memcpy(out.data() + at, shared.bytes().data(), shared.bytes().size());
  at += shared.bytes().size();
  std::memcpy(out.data() + at, own.bytes().data(), own.bytes().size());
  return out;
}

}  // namespace nolvo::dir_reader
