/*
 * Opens a term dictionary by peeling its trailer off from the end, then answers key lookups in two
 * steps: the FST turns a key into an ordinal, and the term info store turns the ordinal into a
 * TermInfo. open() handles the type word and passes the rest to open_fst(), which separates and
 * opens the two parts. The batch lookups take the same two steps for up to 16 dictionaries at a
 * time, so that their memory reads can overlap.
 */
#include "obrinda/termdict/term_dictionary.hpp"

#include <algorithm>
#include <string>

#include "obrinda/fst/builder.hpp"

namespace obrinda::termdict {

namespace {

constexpr std::uint32_t kTypeFst = 1;
constexpr std::uint32_t kTypeSSTable = 2;

// Assembles the value byte by byte, so the result does not depend on the host's byte order: 0x2C,
// 0x01 with n = 2 gives 44 + 256 = 300. n must not exceed 8.
std::uint64_t read_le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

std::unexpected<common::IoError> short_bytes() {
  return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
}

}  // namespace

common::IoResult<TermDictionary> TermDictionary::open(const common::FileSlice& section) {
  if (common::file_slice_len(section) < 4) return short_bytes();
  auto split = common::split_file_slice_from_end(section, 4);
  if (!split) return std::unexpected(split.error());
  auto type_bytes = common::read_file_slice_bytes(split->second);
  if (!type_bytes) return std::unexpected(type_bytes.error());
  const auto type = static_cast<std::uint32_t>(read_le(type_bytes->data(), 4));
  // Recognised only to give a clearer error than the one for an unknown type.
  if (type == kTypeSSTable) {
    return common::io_fail(common::IoErrorKind::kOther,
                           "Unsupported dictionary type, compiled obrinda with Fst, but got SSTable");
  }
  if (type != kTypeFst) {
    return common::io_fail(common::IoErrorKind::kOther,
                           "Unsupported dictionary type, found " + std::to_string(type));
  }
  return open_fst(split->first);
}

common::IoResult<TermDictionary> TermDictionary::open_fst(const common::FileSlice& bytes) {
  const std::uint64_t len = common::file_slice_len(bytes);
  if (len < 12) return short_bytes();
  auto split = common::split_file_slice_from_end(bytes, 12);
  if (!split) return std::unexpected(split.error());
  auto tail = common::read_file_slice_bytes(split->second);
  if (!tail) return std::unexpected(tail.error());
  const std::uint64_t store_len = read_le(tail->data(), 8);
  const auto version = static_cast<std::uint32_t>(read_le(tail->data() + 8, 4));
  if (version != fst::kFstTermDictionaryVersion) {
    return common::io_fail(common::IoErrorKind::kOther,
                           "Unsupported fst version, expected 1, found " + std::to_string(version));
  }
  // Compared by subtraction, which cannot wrap after the length check above, whereas adding 12 to
  // a damaged store_len could. For 100 bytes with a store_len of 40, the trailer leaves 88, split
  // into 48 bytes of FST and 40 of store; a store_len above 88 is refused.
  if (store_len > len - 12) {
    return common::invalid_data("Term info store length " + std::to_string(store_len) +
                                " exceeds the term dictionary");
  }
  auto parts = common::split_file_slice_from_end(split->first, store_len);
  if (!parts) return std::unexpected(parts.error());
  auto fst_bytes = common::read_file_slice_bytes(parts->first);
  if (!fst_bytes) return std::unexpected(fst_bytes.error());
  auto store_bytes = common::read_file_slice_bytes(parts->second);
  if (!store_bytes) return std::unexpected(store_bytes.error());

  auto fst = fst::FstMap::open(std::move(*fst_bytes));
  if (!fst) return common::invalid_data("Fst data is corrupted: " + fst.error().message());
  auto store = TermInfoStore::open(std::move(*store_bytes));
  if (!store) return std::unexpected(store.error());
  return TermDictionary(std::move(*fst), std::move(*store));
}

std::vector<std::uint8_t> empty_term_dictionary_bytes() {
  std::vector<std::uint8_t> bytes = fst::FstBuilder::in_memory().finish_to_vec();
  bytes.resize(bytes.size() + 16, 0);  // the empty term info store
  // Must agree with what open_fst() reads: the store length as eight bytes, matching the 16 added
  // above, then the version as four.
  const std::uint8_t tail[12] = {16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  bytes.insert(bytes.end(), tail, tail + 12);
  return bytes;
}

std::shared_ptr<const TermDictionary> TermDictionary::empty() {
  // Built on the first call and shared by later ones; C++ makes this initialisation safe when
  // several threads arrive together.
  static const std::shared_ptr<const TermDictionary> kEmpty = [] {
    auto dictionary = open_fst(
        common::file_slice_from_bytes(common::OwnedBytes(empty_term_dictionary_bytes())));
    // Fatal rather than returned, because the bytes are built by this program and not read from
    // input.
    if (!dictionary) common::fatal("the empty term dictionary does not open: " + dictionary.error().message);
    return std::make_shared<const TermDictionary>(std::move(*dictionary));
  }();
  return kEmpty;
}

// A missing key is a success holding an empty optional; an error means that reading the FST or the
// store failed. An ordinal the store cannot look up is therefore an error, not a missing key.
common::IoResult<std::optional<TermInfo>> TermDictionary::get(std::span<const std::uint8_t> key) const {
  auto ordinal = fst_.get(key);
  if (!ordinal) return std::unexpected(ordinal.error());
  if (!*ordinal) return std::optional<TermInfo>();
  auto info = store_.lookup_term_info(**ordinal);
  if (!info) return std::unexpected(info.error());
  return std::optional<TermInfo>(*info);
}

void TermDictionary::get_in_each(std::span<const TermDictionary* const> dictionaries,
                                 std::span<const std::uint8_t> key,
                                 std::span<common::IoResult<std::optional<TermInfo>>> out) {
  constexpr std::size_t kSideBySide = 16;
  std::span<const std::uint8_t> keys[kSideBySide];
  for (auto& k : keys) k = key;
  // Works in groups so that the fixed array of key copies is enough: 40 dictionaries become groups
  // of 16, 16 and 8.
  for (std::size_t first = 0; first < dictionaries.size(); first += kSideBySide) {
    const std::size_t n = std::min(kSideBySide, dictionaries.size() - first);
    get_in_each(dictionaries.subspan(first, n), std::span(keys, n), out.subspan(first, n));
  }
}

// keys and out must each have at least as many entries as dictionaries, matched by position. A
// failure stays in its own slot of out and does not stop the other lookups.
void TermDictionary::get_in_each(std::span<const TermDictionary* const> dictionaries,
                                 std::span<const std::span<const std::uint8_t>> keys,
                                 std::span<common::IoResult<std::optional<TermInfo>>> out) {
  constexpr std::size_t kSideBySide = 16;
  for (std::size_t first = 0; first < dictionaries.size(); first += kSideBySide) {
    const std::size_t n = std::min(kSideBySide, dictionaries.size() - first);
    const fst::FstMap* maps[kSideBySide];
    for (std::size_t i = 0; i < n; ++i) maps[i] = &dictionaries[first + i]->fst_;
    common::IoResult<std::optional<std::uint64_t>> ordinals[kSideBySide];
    fst::FstMap::get_in_each(std::span(maps, n), keys.subspan(first, n), std::span(ordinals, n));
    // The prefetches run as separate passes over the group, so each kind is requested for every
    // found ordinal before the next step begins. Merging these loops with the lookups would make
    // each dictionary wait for its own memory in turn. Missing keys and errors have no ordinal to
    // prefetch and are skipped.
    for (std::size_t i = 0; i < n; ++i) {
      if (ordinals[i] && *ordinals[i]) dictionaries[first + i]->store_.prefetch_meta(**ordinals[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (ordinals[i] && *ordinals[i]) dictionaries[first + i]->store_.prefetch_entry(**ordinals[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!ordinals[i]) {
        out[first + i] = std::unexpected(std::move(ordinals[i].error()));
      } else if (!*ordinals[i]) {
        out[first + i] = std::optional<TermInfo>();
      } else if (auto info = dictionaries[first + i]->store_.lookup_term_info(**ordinals[i])) {
        out[first + i] = std::optional<TermInfo>(*info);
      } else {
        out[first + i] = std::unexpected(std::move(info.error()));
      }
    }
  }
}

common::IoResult<std::optional<std::uint64_t>> TermDictionary::term_ord(
    std::span<const std::uint8_t> key) const {
  // Stops at the ordinal and does not touch the term info store.
  return fst_.get(key);
}

}  // namespace obrinda::termdict
