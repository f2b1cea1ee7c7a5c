/*
 * Builds whole dictionary sections in memory and checks what opening, looking up and streaming
 * them gives. section() writes n numbered keys with predictable infos and appends the type word,
 * and open() reads the bytes back as a TermDictionary. Because key i carries doc_freq i + 1, a
 * test can tell from an info alone which ordinal it came from. Results are two-layered: the outer
 * one says whether the read worked, the inner optional whether the key exists.
 */
#include "obrinda/termdict/term_dictionary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "obrinda/fst/builder.hpp"

namespace obrinda::termdict {
namespace {

// The span only views the string's bytes. A temporary argument therefore lasts just to the end of
// the full expression that made it.
std::span<const std::uint8_t> key(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A dictionary section of n keys "k00000", "k00001", ... with type word `type`.
std::vector<std::uint8_t> section(std::size_t n, std::uint32_t type = 1) {
  common::VecWriter out;
  TermInfoStoreWriter store;
  auto builder = fst::TermDictionaryBuilder::create(out, store);
  EXPECT_TRUE(builder);
  std::uint64_t postings = 0;
  // Each key needs one insert_term and one write_term_info, in step, so that the store's ordinal
  // matches the dictionary's. Postings ranges touch end to end with lengths 0 to 6, so every
  // seventh key, starting with key 0, has an empty range.
  for (std::size_t i = 0; i < n; ++i) {
    char name[32];
    // Zero padding makes numeric order equal byte order, so the keys are inserted in ascending
    // order.
    std::snprintf(name, sizeof name, "k%05zu", i);
    EXPECT_TRUE(builder->insert_term(std::string_view(name)));
    EXPECT_TRUE(store.write_term_info(TermInfo{static_cast<std::uint32_t>(i + 1), postings, postings + i % 7, 0, 0}));
    postings += i % 7;
  }
  EXPECT_TRUE(builder->finish());
  // The type word goes last, as four little-endian bytes after everything finish() wrote.
  for (int i = 0; i < 4; ++i) out.bytes().push_back(static_cast<std::uint8_t>(type >> (8 * i)));
  return out.take();
}

common::IoResult<TermDictionary> open(std::vector<std::uint8_t> bytes) {
  return TermDictionary::open(common::file_slice_from_bytes(common::OwnedBytes(std::move(bytes))));
}

TEST(TermDictionaryTest, LookupsAcrossStoreBlocks) {
  // 300 terms fill one block of 256 and leave 44 in a second.
  auto dictionary = open(section(300));
  ASSERT_TRUE(dictionary) << dictionary.error().message;
  EXPECT_EQ(dictionary->num_terms(), 300u);
  auto info = dictionary->get(key("k00256"));  // the second block's reference entry
  ASSERT_TRUE(info && *info);
  EXPECT_EQ((*info)->doc_freq, 257u);
  auto ord = dictionary->term_ord(key("k00299"));
  ASSERT_TRUE(ord && *ord);
  EXPECT_EQ(**ord, 299u);
  EXPECT_EQ(*dictionary->term_info_from_ord(299), **dictionary->get(key("k00299")));
  // An absent key is a successful read holding an empty optional, so the dereference here tests
  // absence, not failure.
  EXPECT_FALSE(*dictionary->get(key("k00300")));
  EXPECT_FALSE(*dictionary->get(key("")));

  fst::StreamOptions range;
  // The lower bound is included and the upper one left out, which gives exactly ordinals 100 to
  // 102.
  range.ge("k00100").lt("k00103");
  auto stream = dictionary->stream(range);
  ASSERT_TRUE(stream);
  std::vector<std::uint64_t> ords;
  while (*stream->advance()) {
    ords.push_back(stream->term_ordinal());
    EXPECT_EQ(stream->term_info().doc_freq, stream->term_ordinal() + 1);
  }
  EXPECT_EQ(ords, (std::vector<std::uint64_t>{100, 101, 102}));
}

TEST(TermDictionaryTest, LookupsSideBySideMatchLookupsOneByOne) {
  // Ten dictionaries (more than are walked side by side at once), the empty one among them:
  // every key, present, absent, a prefix or longer than every key, finds what get() finds.
  std::vector<TermDictionary> opened;
  // The sizes cover a one-entry second block (257), three blocks (600) and sections of a single
  // block.
  for (const std::size_t n : {300u, 0u, 1u, 257u, 5u, 600u, 2u, 40u, 299u, 3u}) {
    auto dictionary = open(section(n));
    ASSERT_TRUE(dictionary) << dictionary.error().message;
    opened.push_back(std::move(*dictionary));
  }
  std::vector<const TermDictionary*> dictionaries;
  // Pointers are taken only after the vector has stopped growing, since a reallocation would leave
  // them dangling.
  for (const auto& d : opened) dictionaries.push_back(&d);
  dictionaries.push_back(TermDictionary::empty().get());
  for (const std::string k : {"k00000", "k00001", "k00004", "k00256", "k00299", "k00599", "k00600", "k0000",
                              "k000000", "", "k", "z"}) {
    // Slot i receives the result for dictionaries[i], so both lists must have the same length.
    std::vector<common::IoResult<std::optional<TermInfo>>> found(dictionaries.size());
    TermDictionary::get_in_each(dictionaries, key(k), found);
    for (std::size_t i = 0; i < dictionaries.size(); ++i) {
      auto one = dictionaries[i]->get(key(k));
      ASSERT_TRUE(one && found[i]) << k << " in dictionary " << i;
      EXPECT_EQ(*found[i], *one) << k << " in dictionary " << i;
    }
  }
  // A key of its own for each walk: dictionary i looks up the i-th key of the list.
  const std::string keys[] = {"k00299", "k00000", "k00000", "k00256", "k", "k00599", "k00001", "k00039", "",
                              "k00002", "k00003"};
  // The list pairs up with the eleven dictionaries: k00299 is the last key of the first (300
  // terms), k00256 the last of the fourth (257 terms), while "k" and "" miss in dictionaries that
  // hold other keys.
  std::vector<std::span<const std::uint8_t>> spans;
  for (const std::string& k : keys) spans.push_back(key(k));
  std::vector<common::IoResult<std::optional<TermInfo>>> found(dictionaries.size());
  TermDictionary::get_in_each(dictionaries, spans, found);
  for (std::size_t i = 0; i < dictionaries.size(); ++i) {
    auto one = dictionaries[i]->get(spans[i]);
    ASSERT_TRUE(one && found[i]) << keys[i];
    EXPECT_EQ(*found[i], *one) << keys[i] << " in dictionary " << i;
  }
}

TEST(TermDictionaryTest, RefusedSections) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  auto version2 = section(3);
  version2[version2.size() - 8] = 2;  // the version word before the type word
  auto long_store = section(3);
  // The eight bytes before the version word are the store length. Raising its low byte to 255
  // claims more bytes than this small section has.
  long_store[long_store.size() - 16] = 0xFF;
  auto bad_fst = section(3);
  bad_fst[0] ^= 0xFF;  // FST format version
  // Three bytes are too few for the type word. Four bytes make a valid type 1 but leave nothing
  // for the version word.
  const Case cases[] = {
      {section(3, 2), "Unsupported dictionary type, compiled obrinda with Fst, but got SSTable"},
      {section(3, 7), "Unsupported dictionary type, found 7"},
      {version2, "Unsupported fst version, expected 1, found 2"},
      {{1, 0, 0}, "failed to fill whole buffer"},
      {{1, 0, 0, 0}, "failed to fill whole buffer"},
      {long_store, "exceeds the term dictionary"},
      {bad_fst, "Fst data is corrupted: "},
  };
  for (const Case& c : cases) {
    auto dictionary = open(c.bytes);
    ASSERT_FALSE(dictionary) << c.message;
    // Only a part of the message is compared, so the expected text may stop before a variable
    // ending.
    EXPECT_NE(dictionary.error().message.find(c.message), std::string::npos) << dictionary.error().message;
  }
}

TEST(TermDictionaryTest, EmptyDictionaryIsSharedAndEmpty) {
  auto a = TermDictionary::empty();
  auto b = TermDictionary::empty();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->num_terms(), 0u);
  EXPECT_FALSE(*a->get(key("x")));
  auto stream = a->stream();
  ASSERT_TRUE(stream);
  EXPECT_FALSE(*stream->advance());
  EXPECT_EQ(a->fst().key_count(), 0u);
  // Its bytes end with the empty store, the store length 16 and the version 1.
  auto bytes = empty_term_dictionary_bytes();
  // 28 bytes are the 16-byte store header (table length 0, term count 0), the 8-byte store length
  // and the 4-byte version. No type word follows here, unlike in section().
  ASSERT_GE(bytes.size(), 28u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 28, bytes.end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
}

}  // namespace
}  // namespace obrinda::termdict
