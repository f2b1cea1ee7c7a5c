/*
 * Checks how typed values become term bytes, how term entries are put in order, and how a JSON
 * value turns into terms of the indexing memory. Expected bytes are built by hand with two
 * big-endian helpers, so the tests pin the exact layout. The sorting tests number their entries or
 * keep a reference order from std::sort, shuffle or reverse them, and compare after the sort. The
 * JSON tests share a fixture that runs one value through the indexing call and then reads the keys
 * and posting lists back out of the same memory.
 */
#include "obrinda/postings/indexing_term.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "obrinda/common/json_path_writer.hpp"
#include "obrinda/postings/postings_writer.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/tokenizer/tokenizer_manager.hpp"

namespace obrinda::postings {
namespace {

using schema::document::CompactDocument;
using schema::document::ObjectEntry;
using schema::document::OwnedArray;
using schema::document::OwnedObject;
using schema::document::OwnedValue;

// Most significant byte first, so comparing two results as bytes gives the same order as comparing
// the numbers. The cast keeps the low 8 bits of each shifted value: be64(7) is seven zero bytes
// and then 7.
std::string be64(std::uint64_t v) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  return out;
}
// Widening to 64 bits puts four zero bytes in front, and substr(4) drops them again.
std::string be32(std::uint32_t v) { return be64(v).substr(4); }

TEST(IndexingTerm, SetOperationsReplaceTheValueAndKeepTheField) {
  IndexingTerm term;
  // A new term already holds a four-byte field prefix of zeros.
  EXPECT_EQ(term.bytes(), std::string(4, '\0'));
  term.clear_with_field(3);
  term.append("hello");
  term.set_u64(7);
  // Nothing of "hello" may be left: a set call replaces the whole value after the prefix, giving 4
  // + 8 = 12 bytes here.
  EXPECT_EQ(term.bytes(), be32(3) + be64(7));
  // Signed values have their sign bit flipped, so that negative numbers come first in byte order:
  // -1 is all ones and becomes 0x7FFF..., 0 becomes 0x8000....
  term.set_i64(-1);
  EXPECT_EQ(term.value_bytes(), be64(0x7FFFFFFFFFFFFFFF));
  term.set_i64(0);
  EXPECT_EQ(term.value_bytes(), be64(0x8000000000000000));
  // A negative double has all its bits inverted, a positive one just its sign bit set. The two
  // zeros therefore give different, neighbouring terms, -0.0 right before 0.0.
  term.set_f64(-0.0);
  EXPECT_EQ(term.value_bytes(), be64(0x7FFFFFFFFFFFFFFF));
  term.set_f64(0.0);
  EXPECT_EQ(term.value_bytes(), be64(0x8000000000000000));
  EXPECT_EQ(term.field(), 3u);
  // Dates are cut to whole seconds toward zero, so -1.9 s becomes -1 s and not -2 s.
  EXPECT_EQ(date_term_nanos(-1'900'000'000), -1'000'000'000);
  EXPECT_EQ(date_term_nanos(1'900'000'000), 1'000'000'000);
}

// Long shared prefixes, terms that are prefixes of others, zero bytes and ties in the first
// eight bytes after the prefix, over several fields and path ids: the order is plain byte order.
TEST(SortTermEntries, OrdersByFieldPathIdThenBytes) {
  std::vector<std::string> texts;
  using namespace std::string_literals;
  // The s suffix keeps the full length of each literal. As plain C strings, "b\0" and "b" would
  // both end at the first zero byte and be the same text.
  for (const std::string& prefix : {"/home/user/photos/2024/"s, "/home/user/photos/2024/x"s, ""s, "a"s}) {
    for (const std::string& tail : {""s, "b"s, "b\0"s, "b\0\0"s, "12345678"s, "12345678a"s, "123456789"s,
                                   "12345678\0"s, "2"s, "\0"s, "\xFF"s, "zzzzzzzzzzzzzzzzz"s}) {
      texts.push_back(prefix + tail);
    }
  }
  std::vector<TermEntry> entries;
  std::uint32_t n = 0;
  for (const std::string& text : texts) {
    // Pointers into the texts are taken after the vector has stopped growing. A reallocation would
    // move short strings, which hold their bytes inside the object, and leave such pointers
    // dangling.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::uint32_t field : {2u, 0u}) {
      // The two fields take turns, so field 2 gets the even n and field 0 the odd ones. Path id 1
      // goes to each third n (0 in field 2, 3 in field 0, and so on), which puts both path ids
      // into both fields.
      entries.push_back({field, n % 3 == 0 ? 1u : 0u, {bytes, text.size()}, n});
      ++n;
    }
  }
  std::vector<TermEntry> expected = entries;
  std::sort(expected.begin(), expected.end(), [](const TermEntry& a, const TermEntry& b) {
    if (a.field != b.field) return a.field < b.field;
    if (a.ordered_path_id != b.ordered_path_id) return a.ordered_path_id < b.ordered_path_id;
    // The bytes compare as unsigned, so 0xFF comes after every other byte, and a term that is a
    // prefix of another comes first.
    return std::lexicographical_compare(a.term.begin(), a.term.end(), b.term.begin(), b.term.end());
  });
  std::reverse(entries.begin(), entries.end());
  sort_term_entries(entries);
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].field, expected[i].field) << i;
    EXPECT_EQ(entries[i].ordered_path_id, expected[i].ordered_path_id) << i;
    EXPECT_TRUE(std::ranges::equal(entries[i].term, expected[i].term)) << i;
  }
}

// Many terms per group, as a scan gives: long shared prefixes, bytes 0 and 0xFF, prefixes of
// other terms, lengths around the 8 and 16 bytes held beside each entry.
TEST(SortTermEntries, ManyPathLikeTermsOrderAsBytes) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(3);
  // A list of characters keeps the leading zero byte, where a string literal would be read as
  // empty.
  const std::string alphabet = {'\0', '/', 'a', 'b', '.', '\xFF', '9', 'z'};
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    std::string text = i % 2 == 0 ? "/home/u/tree/a" : "/home/u/tree/b";
    // The tail has 0 to 23 bytes after a stem of 14, so the terms are 14 to 37 bytes long.
    for (std::size_t n = rng() % 24; n > 0; --n) text.push_back(alphabet[rng() % alphabet.size()]);
    texts.push_back(std::move(text));
  }
  std::sort(texts.begin(), texts.end());
  // Duplicates must go: equal terms could come out in either order, and the check by number at the
  // end needs one right place for each entry.
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  std::vector<TermEntry> entries;
  std::uint32_t n = 0;
  for (const std::string& text : texts) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // Two fields and two path ids make four groups: n = 0 falls into (1, 2), n = 5 into (1, 0), n
    // = 7 into (4, 2) and n = 1 into (4, 0).
    entries.push_back({n % 5 == 0 ? 1u : 4u, n % 7 == 0 ? 2u : 0u, {bytes, text.size()}, n});
    ++n;
  }
  std::vector<TermEntry> expected = entries;
  std::sort(expected.begin(), expected.end(), [](const TermEntry& a, const TermEntry& b) {
    if (a.field != b.field) return a.field < b.field;
    if (a.ordered_path_id != b.ordered_path_id) return a.ordered_path_id < b.ordered_path_id;
    return std::lexicographical_compare(a.term.begin(), a.term.end(), b.term.begin(), b.term.end());
  });
  std::shuffle(entries.begin(), entries.end(), rng);
  sort_term_entries(entries);
  ASSERT_EQ(entries.size(), expected.size());
  // The number n is unique to an entry, so comparing it alone also proves field, path id and
  // bytes.
  for (std::size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(entries[i].recorder, expected[i].recorder) << i;
}

// Large groups of terms that agree far beyond the bytes held beside each entry: folders with long
// shared names, differences only near the end, and terms that differ only in trailing zero bytes.
TEST(SortTermEntries, TermsAgreeingFarIntoTheirBytesOrderAsBytes) {
  std::mt19937_64 rng(11);
  const std::string alphabet = {'\0', '/', 'a', '.', '\xFF', '9'};
  const std::string middle = "/a folder name that is shared by many entries, longer than 32 bytes/";
  std::vector<std::string> texts;
  for (int i = 0; i < 6000; ++i) {
    std::string text = "/r/" + std::to_string(i % 3) + middle;
    // Four of five texts carry the long middle twice, so they can agree for 72 bytes before the
    // second digit tells them apart. The fifth ends after the first middle and a short tail.
    if (i % 5 != 0) text += std::to_string(i % 11) + middle;
    for (std::size_t n = rng() % 6; n > 0; --n) text.push_back(alphabet[rng() % alphabet.size()]);
    texts.push_back(std::move(text));
  }
  // Each of these is a prefix of the next and differs from it by one zero byte. A comparison that
  // fills short terms up with zeros would find them equal, so the length has to decide.
  for (int zeros = 0; zeros < 60; ++zeros) texts.push_back("/r/0" + middle + std::string(zeros, '\0'));
  // The same with nothing in front, starting from the empty term.
  for (int zeros = 0; zeros < 60; ++zeros) texts.push_back(std::string(zeros, '\0'));
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  std::vector<TermEntry> entries;
  for (std::uint32_t n = 0; n < texts.size(); ++n) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(texts[n].data());
    // With one field, one path id and sorted distinct texts, n is the index at which the entry has
    // to end up.
    entries.push_back({3u, 0u, {bytes, texts[n].size()}, n});
  }
  std::shuffle(entries.begin(), entries.end(), rng);
  sort_term_entries(entries);
  ASSERT_EQ(entries.size(), texts.size());
  for (std::size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(entries[i].recorder, i) << i;
}

// A reader may take the front of the entries while the sort goes on: each count told is final
// there, at that moment, and the counts grow by at least the step up to the end.
TEST(SortTermEntries, TellsEachSortedFrontAsItGoes) {
  std::mt19937_64 rng(5);
  const std::string alphabet = {'\0', '/', 'a', '.', '\xFF', '9'};
  const std::string middle = "/a folder name that is shared by many entries, longer than 32 bytes/";
  std::vector<std::string> texts;
  for (int i = 0; i < 30000; ++i) {
    std::string text = "/r/" + std::to_string(i % 13) + (i % 3 == 0 ? middle : "/");
    for (std::size_t n = 1 + rng() % 12; n > 0; --n) text.push_back(alphabet[rng() % alphabet.size()]);
    texts.push_back(std::move(text));
  }
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  // Step 1 allows a call for each bit of progress, 500 forces entries to be gathered up, and 2^40
  // is beyond the number of entries, so the one permitted call is the last.
  for (std::size_t step : {std::size_t{1}, std::size_t{500}, std::size_t{1} << 40}) {
    std::vector<TermEntry> entries;
    for (std::uint32_t n = 0; n < texts.size(); ++n) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(texts[n].data());
      entries.push_back({3u, 0u, {bytes, texts[n].size()}, n});
    }
    std::shuffle(entries.begin(), entries.end(), rng);
    std::vector<std::size_t> told;
    // Each call checks the front from index 0 again, which also catches an entry that moved after
    // it had been told as final. A failed ASSERT leaves just the lambda, so the sort itself
    // carries on.
    sort_term_entries(entries, step, [&](std::size_t count) {
      ASSERT_LE(count, entries.size());
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(entries[i].recorder, i) << "step " << step << " count " << count;
      told.push_back(count);
    });
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), entries.size());
    std::size_t before = 0;
    for (std::size_t i = 0; i < told.size(); ++i) {
      // The last call tells what remains, which may be less than a step but not nothing. With step
      // 500, counts of 700, 1300 and 1301 would pass.
      if (i + 1 == told.size()) {
        EXPECT_GT(told[i], before) << "step " << step;
      } else {
        EXPECT_GE(told[i] - before, step) << "step " << step << " call " << i;
      }
      before = told[i];
    }
    if (step == 1) {
      EXPECT_GT(told.size(), 100u);  // the front grows bucket by bucket, not once
    }
    for (std::size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(entries[i].recorder, i);
  }
  // An empty input still gives one call, with count 0, so a waiting reader learns that the sort is
  // over.
  std::vector<TermEntry> none;
  std::vector<std::size_t> told;
  sort_term_entries(none, 10, [&](std::size_t count) { told.push_back(count); });
  EXPECT_EQ(told, std::vector<std::size_t>{0});
}

// Ids follow first use, so "b" gets 0 and "a" gets 1, and asking again returns the same id. The
// map is indexed by that id and gives the place in the sorted paths: entry 0 ("b") is 1, entry 1
// ("a") is 0.
TEST(PathToUnorderedId, IdsByFirstUseAndOrderedIdsByPath) {
  PathToUnorderedId paths;
  EXPECT_EQ(paths.get_or_allocate("b"), 0u);
  EXPECT_EQ(paths.get_or_allocate("a"), 1u);
  EXPECT_EQ(paths.get_or_allocate("b"), 0u);
  EXPECT_EQ(paths.sorted_paths(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(paths.unordered_to_ordered(), (std::vector<std::uint32_t>{1, 0}));
}

// Indexes one JSON value of field 0 and lists the term table's keys without the field prefix,
// sorted, with the recorded document count of each.
class JsonIndexing : public ::testing::Test {
 protected:
  // Text is indexed with frequencies and positions, which the tests that read posting lists back
  // depend on.
  JsonIndexing()
      : writer_(postings::PostingsWriter::for_field(schema::FieldEntry(
            "j", schema::FieldType::kJsonObject,
            schema::JsonObjectOptions{false,
                                      schema::TextFieldIndexing{schema::IndexRecordOption::kWithFreqsAndPositions, true, "default"},
                                      false, expand_dots_}))),
        pipeline_(*tokenizer::register_default_tokenizers().get("default")) {}

  // Term, path and positions start afresh on each call, but memory_ does not: a second call adds
  // to the terms and paths of the first unless the test replaces memory_. The document id is
  // always 0.
  core::EngineResult<void> index(OwnedValue value) {
    CompactDocument doc;
    const auto ref = doc.add_value(value);
    term_.clear_with_field(0);
    path_.clear();
    path_.set_expand_dots(expand_dots_);
    positions_.clear();
    return index_json_value_at_path(0, doc, ref, pipeline_, term_, path_, writer_, memory_, positions_);
  }
  // What is left of a key is a four-byte path id, a type letter and the value. Sorting makes the
  // result independent of the order in which the table visits its keys.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    memory_.term_table.for_each(memory_.term_arena, [&](std::span<const std::uint8_t> key, stacker::Addr) {
      out.emplace_back(reinterpret_cast<const char*>(key.data()) + 4, key.size() - 4);
    });
    std::sort(out.begin(), out.end());
    return out;
  }
  // Takes a key in the form keys() returns, puts the prefix of field 0 back in front to find it in
  // the table, and returns the raw bytes of its posting list.
  std::vector<std::uint8_t> list_of(const std::string& key) const {
    const std::string full = be32(0) + key;
    auto addr = memory_.term_table.find(memory_.term_arena, stacker::SharedArenaHashMap::as_bytes(full));
    EXPECT_TRUE(addr);
    std::vector<std::uint8_t> out;
    postings::recorder_list_bytes(memory_.term_arena, *addr, memory_.postings_arena, out);
    return out;
  }

  // Has to stay above writer_: members are initialized in order of declaration, and the
  // initializer of writer_ reads this one.
  bool expand_dots_ = false;
  postings::PostingsWriter writer_;
  tokenizer::TokenizerPipeline pipeline_;
  postings::IndexingMemory memory_{1024};
  IndexingTerm term_;
  common::JsonPathWriter path_;
  JsonPositions positions_;
};

// The double 1.0 is whole and fits a signed integer, so it gives the same "i" value as the
// unsigned 1. Only the path id, 0 for "a" and 1 for "b", separates the two terms.
TEST_F(JsonIndexing, NumbersBecomeIntegerTermsWhenTheyCan) {
  ASSERT_TRUE(index(OwnedValue{OwnedObject{{"a", {std::uint64_t{1}}}, {"b", {1.0}}}}));
  EXPECT_EQ(keys(), (std::vector<std::string>{be32(0) + "i" + be64(0x8000000000000001),
                                              be32(1) + "i" + be64(0x8000000000000001)}));
  EXPECT_EQ(memory_.paths.unordered_to_ordered(), (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(JsonIndexing, LeafEncodingsByValue) {
  struct Case {
    OwnedValue value;
    std::vector<std::string> keys;  // after the path id
  };
  // Integers prefer the signed form and turn to "u" from 2^63 on. Whole doubles follow the same
  // path but saturate: 2^63 becomes the largest signed value, 2^64 the largest unsigned one.
  // Others stay doubles, as 2.5 with bits 0x4004... and the sign bit set gives 0xC004.... NaN,
  // infinity and null leave no term.
  const std::vector<Case> cases = {
      {{std::uint64_t{1} << 63}, {"u" + be64(std::uint64_t{1} << 63)}},
      {{(std::uint64_t{1} << 63) - 1}, {"i" + be64(0xFFFFFFFFFFFFFFFF)}},
      {{std::numeric_limits<double>::quiet_NaN()}, {}},
      {{std::numeric_limits<double>::infinity()}, {}},
      {{2.5}, {"f" + be64(0xC004000000000000)}},
      {{1e300}, {"f" + be64(std::bit_cast<std::uint64_t>(1e300) | (std::uint64_t{1} << 63))}},
      {{9223372036854775808.0}, {"i" + be64(0xFFFFFFFFFFFFFFFF)}},
      {{18446744073709551616.0}, {"u" + be64(0xFFFFFFFFFFFFFFFF)}},
      {{-3.0}, {"i" + be64(i64_term_bits(-3))}},
      {{true}, {"o" + be64(1)}},
      {{schema::document::DateTime{-1'900'000'000}}, {"d" + be64(i64_term_bits(-1'000'000'000))}},
      {{schema::document::NullValue{}}, {}},
  };
  for (const Case& c : cases) {
    // A new memory drops the keys of the case before and lets "x" start at path id 0 again, which
    // the expected keys assume.
    memory_ = postings::IndexingMemory(1024);
    ASSERT_TRUE(index(OwnedValue{OwnedObject{{"x", c.value}}}));
    std::vector<std::string> expected;
    for (const auto& k : c.keys) expected.push_back(be32(0) + k);
    EXPECT_EQ(keys(), expected);
  }
}

// Array elements add no step to the path, so both words are filed under the empty root path. "x"
// stands at position 0 and "y" at 2; the skipped position keeps them from counting as adjacent
// words.
TEST_F(JsonIndexing, ArrayElementsShareThePathAndPositionsGapByOne) {
  ASSERT_TRUE(index(OwnedValue{OwnedArray{{std::string("x")}, {std::string("y")}}}));
  EXPECT_EQ(memory_.paths.sorted_paths(), std::vector<std::string>{""});
  std::vector<std::uint8_t> x, y;
  common::write_vint_bytes(0, x);  // doc 0
  common::write_vint_bytes(1, x);  // position 0 + 1
  common::write_vint_bytes(0, y);
  common::write_vint_bytes(3, y);  // position 2 + 1
  EXPECT_EQ(list_of(be32(0) + "sx"), x);
  EXPECT_EQ(list_of(be32(0) + "sy"), y);
}

// The length 3 is passed because the key holds a zero byte in its middle. Neither a path nor a
// term may come from below it, while its sibling "ok" is indexed as usual.
TEST_F(JsonIndexing, KeysWithANulByteDropTheirSubtree) {
  ASSERT_TRUE(index(OwnedValue{OwnedObject{
      {std::string("b\0d", 3), {OwnedObject{{"deep", {std::uint64_t{1}}}}}}, {"ok", {true}}}}));
  EXPECT_EQ(memory_.paths.sorted_paths(), std::vector<std::string>{"ok"});
  EXPECT_EQ(keys().size(), 1u);
}

// These types end the call with an error, unlike null or NaN, which are passed over silently.
TEST_F(JsonIndexing, UnsupportedLeavesFail) {
  auto failed = index(OwnedValue{OwnedObject{{"f", {schema::document::Facet{"a"}}}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Facet support in dynamic fields is not yet implemented");
  failed = index(OwnedValue{OwnedObject{{"b", {schema::document::Bytes{1, 2}}}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Bytes support in dynamic fields is not yet implemented");
}

TEST_F(JsonIndexing, DeepNestingIsWalkedWithoutRecursion) {
  CompactDocument doc;
  auto ref = doc.add_len_prefixed(schema::document::NodeType::kString, std::string_view("leaf"));
  // Built from the inside out, as an array needs the reference of its child first. At 100,000
  // levels, a walk with one call frame per level could exhaust the stack.
  for (int i = 0; i < 100'000; ++i) ref = doc.add_array(std::span(&ref, 1));
  term_.clear_with_field(0);
  // Called without the index() helper, as the document is already built. The path and positions
  // need no reset, because gtest makes a new fixture for each test.
  ASSERT_TRUE(index_json_value_at_path(0, doc, ref, pipeline_, term_, path_, writer_, memory_, positions_));
  EXPECT_EQ(keys(), std::vector<std::string>{be32(0) + "sleaf"});
}

}  // namespace
}  // namespace obrinda::postings
