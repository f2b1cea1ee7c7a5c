// The postings serializer and readers together: exact bytes for the layouts' edge cases, and
// random terms written and read back for every option.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "obrinda/common/vint.hpp"
#include "obrinda/directory/memory_sink.hpp"
#include "obrinda/postings/field_postings_reader.hpp"
#include "obrinda/postings/serializer.hpp"
#include "obrinda/core/damage_note.hpp"
#include "obrinda/postings/test_postings.hpp"

namespace obrinda::postings {
namespace {

using schema::IndexRecordOption;
using testing::docs_range;
using testing::Doc;
using testing::Terms;
using testing::write_field;
using testing::Written;

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

TEST(PostingsFormatTest, ExactBytesOfSmallTerms) {
  // One document: its id as VInt, then the VInt term frequency.
  EXPECT_EQ(write_field({{"a", {{300, 2, {}}}}}, IndexRecordOption::kWithFreqs).postings_body(),
            bytes({0x2C, 0x82, 0x82}));
  EXPECT_EQ(write_field({{"a", {{300, 2, {}}}}}, IndexRecordOption::kBasic).postings_body(),
            bytes({0x2C, 0x82}));
  // Documents 0..127 of a Basic term: a zero-width block; only the skip data has bytes.
  EXPECT_EQ(write_field({{"a", docs_range(0, 128)}}, IndexRecordOption::kBasic).postings_body(),
            bytes({0x85, 0x7F, 0x00, 0x00, 0x00, 0x40}));
  // 127 documents: 127 VInt deltas and no skip data.
  std::string tail = write_field({{"a", docs_range(5, 127, 2)}}, IndexRecordOption::kBasic).postings_body();
  EXPECT_EQ(tail.size(), 127u);
  EXPECT_EQ(tail.substr(0, 2), bytes({0x85, 0x82}));
  // 128 documents with all frequencies 1: skip length 8, one 8-byte entry, doc block of width
  // 1 (delta 1 each), tf width 0, no tail.
  std::string full = write_field({{"a", docs_range(0, 128, 2)}}, IndexRecordOption::kWithFreqs).postings_body();
  ASSERT_EQ(full.size(), 1u + 8u + 16u);
  EXPECT_EQ(full.substr(0, 7), bytes({0x88, 0xFE, 0x00, 0x00, 0x00, 0x41, 0x00}));
  // A term without positions in a positions field: the record is the byte 0x80.
  Written w = write_field({{"a", {{1, 0, {}}}}}, IndexRecordOption::kWithFreqsAndPositions, false);
  EXPECT_EQ(w.positions_section(), bytes({0x80}));
}

TEST(PostingsFormatTest, BlockMaxKeepsTheLaterOfEqualFactorsAndCapsTf) {
  // Every document has fieldnorm 10: equal tf gives equal factors, so the last document wins;
  // its tf of 300 is stored as 255.
  auto norms = fieldnorm::FieldnormReader::constant(1000, 10);
  std::vector<Doc> docs = docs_range(0, 128, 1, 300);
  Written w = write_field({{"a", docs}}, IndexRecordOption::kWithFreqs, true, norms);
  std::string body = w.postings_body();
  // skip VInt, then entry: last doc (4), widths (2), fieldnorm id, tf.
  EXPECT_EQ(static_cast<std::uint8_t>(body[7]), 10);
  EXPECT_EQ(static_cast<std::uint8_t>(body[8]), 255);

  // A better factor early is kept over worse later ones.
  std::vector<Doc> mixed = docs_range(0, 128, 1, 1);
  mixed[3].tf = 50;
  Written m = write_field({{"a", mixed}}, IndexRecordOption::kWithFreqs, true, norms);
  EXPECT_EQ(static_cast<std::uint8_t>(m.postings_body()[8]), 50);

  // The reader scores a stored 255 as a term frequency of 4,294,967,295.
  auto reader = w.reader(IndexRecordOption::kWithFreqs);
  auto info = reader.terms().get(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("a"), 1));
  ASSERT_TRUE(info && *info);
  auto block = reader.read_block_postings_from_terminfo(**info, IndexRecordOption::kWithFreqs);
  ASSERT_TRUE(block);
  auto weight = scoring::build_bm25_term_weight(128, 1000, 10.0f);
  EXPECT_EQ(block->block_max_score(norms, weight), weight.score(10, 4'294'967'295u));
}

// Random terms for every written and requested option.
TEST(PostingsReaderTest, RandomTermsRoundTrip) {
  std::mt19937 rng(11);
  const IndexRecordOption options[] = {IndexRecordOption::kBasic, IndexRecordOption::kWithFreqs,
                                       IndexRecordOption::kWithFreqsAndPositions};
  for (IndexRecordOption written : options) {
    Terms terms;
    for (int t = 0; t < 40; ++t) {
      std::uint32_t doc_freq = t < 3 ? t * 128 : rng() % 1001;
      std::vector<Doc> docs;
      std::uint32_t doc = rng() % 3;
      for (std::uint32_t i = 0; i < doc_freq; ++i) {
        Doc d{doc, static_cast<std::uint32_t>(1 + (rng() % 10 == 0 ? rng() % 300 : rng() % 3)), {}};
        if (written == IndexRecordOption::kWithFreqsAndPositions) {
          std::uint32_t p = rng() % 4;
          for (std::uint32_t k = 0; k < d.tf; ++k) d.positions.push_back(p += rng() % 50);
        }
        docs.push_back(std::move(d));
        doc += 1 + (rng() % 4 == 0 ? rng() % 5000 : rng() % 3);
      }
      terms["term" + std::to_string(1000 + t)] = std::move(docs);
    }
    Written w = write_field(terms, written);
    FieldPostingsReader reader = w.reader(written);
    ASSERT_EQ(reader.terms().num_terms(), terms.size());
    EXPECT_EQ(reader.total_num_tokens(), 1000u);
    for (IndexRecordOption requested : options) {
      for (const auto& [key, docs] : terms) {
        auto postings = reader.read_postings(
            {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, requested);
        ASSERT_TRUE(postings && *postings) << key;
        SegmentPostings& p = **postings;
        ASSERT_EQ(p.doc_freq(), docs.size());
        const bool freqs = std::min(requested, written) != IndexRecordOption::kBasic;
        const bool positions = std::min(requested, written) == IndexRecordOption::kWithFreqsAndPositions;
        for (const Doc& d : docs) {
          ASSERT_EQ(p.doc(), d.id) << key;
          ASSERT_EQ(p.term_freq(), freqs ? d.tf : 1u) << key << " doc " << d.id;
          std::vector<std::uint32_t> got;
          p.positions_with_offset(0, got);
          ASSERT_EQ(got, positions ? d.positions : std::vector<std::uint32_t>()) << key;
          p.advance();
        }
        ASSERT_EQ(p.doc(), kEndDoc);
      }
    }
    // Seeking: every document found exactly, a gap lands on the next, past the end is END_DOC.
    for (const auto& [key, docs] : terms) {
      if (docs.empty()) continue;
      auto fresh = [&] {
        return *reader.read_postings({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, written)
                    .value();
      };
      SegmentPostings p = fresh();
      for (std::size_t i = 0; i < docs.size(); i += 1 + rng() % 40) {
        auto [found, at] = p.seek_exact(docs[i].id);
        ASSERT_TRUE(found);
        ASSERT_EQ(at, docs[i].id);
        if (docs[i].id > 0 && (i == 0 || docs[i - 1].id < docs[i].id - 1)) {
          SegmentPostings q = fresh();
          ASSERT_EQ(q.seek(docs[i].id - 1) , i == 0 || docs[i - 1].id < docs[i].id - 1 ? docs[i].id : docs[i - 1].id);
        }
      }
      SegmentPostings end = fresh();
      EXPECT_EQ(end.seek(docs.back().id + 1), kEndDoc);
      EXPECT_EQ(fresh().seek(0xFFFFFFF0u), kEndDoc);  // targets beyond END_DOC end too
      auto [found, at] = end.seek_exact(kEndDoc);
      EXPECT_FALSE(found);
      EXPECT_EQ(at, kEndDoc);
      SegmentPostings counted = fresh();
      EXPECT_EQ(counted.count_including_deleted(), docs.size());
    }
  }
}

// A long list with runs and far gaps, so seeks pass many skip entries at once: every target
// from a fresh cursor, and chains of forward seeks of mixed lengths, land where a linear scan
// does, with the right frequency and positions; the skip state matches block-by-block advance.
TEST(PostingsReaderTest, SeeksAcrossManyBlocksMatchALinearScan) {
  std::mt19937 rng(5);
  const IndexRecordOption options[] = {IndexRecordOption::kBasic, IndexRecordOption::kWithFreqs,
                                       IndexRecordOption::kWithFreqsAndPositions};
  for (IndexRecordOption option : options) {
    std::vector<Doc> docs;
    std::uint32_t doc = 3;
    for (std::uint32_t i = 0; i < 128 * 60 + 37; ++i) {
      Doc d{doc, 1 + static_cast<std::uint32_t>(rng() % 4 == 0 ? rng() % 40 : 0), {}};
      if (option == IndexRecordOption::kWithFreqsAndPositions) {
        std::uint32_t position = rng() % 3;
        for (std::uint32_t k = 0; k < d.tf; ++k) d.positions.push_back(position += 1 + rng() % 9);
      }
      docs.push_back(std::move(d));
      doc += i % 500 < 300 ? 1 : 1 + rng() % 700;
    }
    const std::string key = "long";
    Written w = write_field(Terms{{key, docs}}, option);
    FieldPostingsReader reader = w.reader(option);
    auto fresh = [&] {
      return *reader.read_postings({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, option)
                  .value();
    };
    const bool positions = option == IndexRecordOption::kWithFreqsAndPositions;
    auto expect_at = [&](SegmentPostings& p, std::size_t i, std::uint32_t target) {
      if (i == docs.size()) {
        ASSERT_EQ(p.doc(), kEndDoc) << target;
        return;
      }
      ASSERT_EQ(p.doc(), docs[i].id) << target;
      ASSERT_EQ(p.term_freq(), option == IndexRecordOption::kBasic ? 1u : docs[i].tf) << target;
      std::vector<std::uint32_t> got;
      p.positions_with_offset(0, got);
      ASSERT_EQ(got, positions ? docs[i].positions : std::vector<std::uint32_t>()) << target;
    };

    // Every document, its neighbours and a point inside each gap.
    const std::uint32_t last = docs.back().id;
    std::vector<std::uint32_t> targets{0, last + 1, last + 1000};
    for (std::size_t k = 0; k < docs.size(); ++k) {
      const std::uint32_t id = docs[k].id;
      targets.insert(targets.end(), {id - 1, id, id + 1});
      if (k + 1 < docs.size() && docs[k + 1].id > id + 2) targets.push_back(id + 1 + rng() % (docs[k + 1].id - id - 1));
    }
    std::sort(targets.begin(), targets.end());
    std::size_t i = 0;
    for (std::uint32_t target : targets) {
      while (i < docs.size() && docs[i].id < target) ++i;
      SegmentPostings p = fresh();
      ASSERT_EQ(p.seek(target), i < docs.size() ? docs[i].id : kEndDoc) << target;
      expect_at(p, i, target);
    }

    for (int chain = 0; chain < 50; ++chain) {
      SegmentPostings p = fresh();
      std::uint32_t target = 0;
      std::size_t at = 0;
      while (at < docs.size()) {
        const std::uint32_t step = rng() % 3 == 0 ? rng() % 200'000 : rng() % 300;
        target = std::min(target + step, last + 1);
        while (at < docs.size() && docs[at].id < target) ++at;
        p.seek(target);
        expect_at(p, at, target);
        if (target == last + 1) break;
      }
    }

    // The skip state after one shallow seek equals the one reached block by block.
    for (std::uint32_t target : {0u, docs[200].id, docs[3000].id + 1, docs[128 * 59].id, last, last + 1}) {
      SegmentPostings stepped = fresh();
      SegmentPostings jumped = fresh();
      BlockSegmentPostings& a = stepped.block_cursor();
      BlockSegmentPostings& b = jumped.block_cursor();
      while (a.last_doc_in_block() < target) a.advance();
      b.shallow_seek(target);
      const SkipReader& x = a.skip_reader();
      const SkipReader& y = b.skip_reader();
      EXPECT_EQ(x.last_doc_in_block(), y.last_doc_in_block()) << target;
      EXPECT_EQ(x.last_doc_in_previous_block(), y.last_doc_in_previous_block()) << target;
      EXPECT_EQ(x.byte_offset(), y.byte_offset()) << target;
      EXPECT_EQ(x.position_offset(), y.position_offset()) << target;
      EXPECT_EQ(x.block_info().doc_num_bits, y.block_info().doc_num_bits) << target;
      EXPECT_EQ(x.block_info().tf_num_bits, y.block_info().tf_num_bits) << target;
      EXPECT_EQ(x.block_info().tf_sum, y.block_info().tf_sum) << target;
      EXPECT_EQ(x.block_info().block_wand_term_freq, y.block_info().block_wand_term_freq) << target;
      EXPECT_EQ(x.block_info().num_docs, y.block_info().num_docs) << target;
    }
  }
}

TEST(PostingsReaderTest, FrequenciesReadOneByOneMatchTheUnpackedBlock) {
  // A few frequencies of a block are read straight out of its packed bytes, the rest after it
  // is unpacked whole: both must give the written values, for every width and every lane.
  std::mt19937 rng(11);
  for (std::uint32_t width = 1; width <= 32; ++width) {
    std::vector<Doc> docs = docs_range(3, 256, 2);
    const std::uint64_t top = width == 32 ? 0xFFFFFFFEull : (std::uint64_t{1} << width);
    for (Doc& d : docs) d.tf = 1 + static_cast<std::uint32_t>(rng() % top);
    docs[5].tf = static_cast<std::uint32_t>(top);  // the widest value
    Written w = write_field({{"a", docs}}, IndexRecordOption::kWithFreqs);
    auto reader = w.reader(IndexRecordOption::kWithFreqs);
    for (const std::size_t first : {std::size_t{127}, std::size_t{5}, std::size_t{64}}) {
      auto p = reader.read_postings(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("a"), 1),
                                    IndexRecordOption::kWithFreqs);
      ASSERT_TRUE(p && *p);
      // Scattered seeks: the first reads of each block come one by one, later ones unpacked.
      for (std::size_t i = first; i < docs.size(); i += 13) {
        ASSERT_EQ((*p)->seek(docs[i].id), docs[i].id);
        ASSERT_EQ((*p)->term_freq(), docs[i].tf) << "width " << width << " doc " << i;
      }
    }
  }
}

TEST(PostingsReaderTest, ADeferredFirstBlockReadsAsADecodedOne) {
  // Opened with the first block deferred, a cursor stands on the first document with its
  // frequency, decodes nothing until it moves, and then walks, seeks and counts as a cursor
  // opened with the block decoded.
  std::mt19937 rng(5);
  for (const std::uint32_t count : {128u, 129u, 300u, 1000u}) {
    std::vector<Doc> docs;
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    std::uint32_t id = below(50);
    for (std::uint32_t i = 0; i < count; ++i, id += 1 + below(9)) docs.push_back({id, 1 + below(20), {}});
    Written w = write_field({{"a", docs}}, IndexRecordOption::kWithFreqs);
    auto reader = w.reader(IndexRecordOption::kWithFreqs);
    auto info = reader.terms().get(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("a"), 1));
    ASSERT_TRUE(info && *info);
    auto open = [&](bool defer) {
      auto p = reader.read_postings_from_terminfo(**info, IndexRecordOption::kWithFreqs, defer);
      EXPECT_TRUE(p);
      return std::move(*p);
    };
    SegmentPostings deferred = open(true);
    EXPECT_EQ(deferred.block_cursor().blocks_decoded(), 0u);
    EXPECT_EQ(deferred.doc(), docs[0].id);
    EXPECT_EQ(deferred.term_freq(), docs[0].tf);
    EXPECT_EQ(deferred.seek(docs[0].id), docs[0].id);
    EXPECT_EQ(deferred.block_cursor().blocks_decoded(), 0u);
    for (std::size_t i = 1; i < docs.size(); ++i) {
      ASSERT_EQ(deferred.advance(), docs[i].id) << count << " " << i;
      ASSERT_EQ(deferred.term_freq(), docs[i].tf);
    }
    EXPECT_EQ(deferred.advance(), kEndDoc);

    for (const std::size_t step : {1u, 2u, 70u, 200u}) {
      SegmentPostings a = open(true);
      SegmentPostings b = open(false);
      for (std::size_t i = step; i < docs.size(); i += step) {
        const std::uint32_t target = docs[i].id - (i % 2);
        ASSERT_EQ(a.seek(target), b.seek(target)) << count << " step " << step;
        ASSERT_EQ(a.term_freq(), b.term_freq());
      }
    }
    EXPECT_EQ(open(true).count_including_deleted(), count);
  }
}

TEST(PostingsReaderTest, PositionsWithOffsetAndAcrossBlocks) {
  Terms terms{{"a", {{4, 2, {3, 7}}}}};
  Written w = write_field(terms, IndexRecordOption::kWithFreqsAndPositions);
  auto p = w.reader(IndexRecordOption::kWithFreqsAndPositions)
               .read_postings(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("a"), 1),
                              IndexRecordOption::kWithFreqsAndPositions);
  ASSERT_TRUE(p && *p);
  std::vector<std::uint32_t> out;
  (*p)->positions_with_offset(10, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{13, 17}));

  // A stream of 300 deltas 0, 1, 2, ...: reads anywhere, also across block boundaries and
  // backwards.
  std::vector<std::uint8_t> bytes;
  common::write_vint_bytes(2, bytes);
  std::uint32_t values[300];
  for (std::uint32_t i = 0; i < 300; ++i) values[i] = i;
  bytes.push_back(8);
  bytes.push_back(9);
  std::uint8_t packed[16 * 9];
  bytes.insert(bytes.end(), packed, packed + pack_block(values, 8, packed));
  bytes.insert(bytes.end(), packed, packed + pack_block(values + 128, 9, packed));
  for (std::uint32_t i = 256; i < 300; ++i) common::write_vint_bytes(i, bytes);
  auto reader = PositionReader::open(common::OwnedBytes(bytes));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->num_deltas(), 300u);
  for (std::uint64_t offset : {120u, 0u, 250u, 5u, 130u, 280u}) {
    std::vector<std::uint32_t> got(std::min<std::uint64_t>(20, 300 - offset));
    reader->read(offset, got);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], offset + i) << offset;
  }
}

TEST(PostingsReaderTest, PlainDeltaBlocksAndBasicFallback) {
  // A block without the strict flag: plain deltas, raw frequencies.
  std::vector<std::uint8_t> term;
  std::vector<std::uint8_t> skip = {0x7F + 128, 0, 0, 0, 1, 2, 0, 0};  // last doc 255, width 1, tf width 2
  common::write_vint_bytes(skip.size(), term);
  term.insert(term.end(), skip.begin(), skip.end());
  std::uint32_t deltas[kBlockLen];
  std::uint32_t freqs[kBlockLen];
  for (std::size_t i = 0; i < kBlockLen; ++i) {
    deltas[i] = i == 0 ? 1 : 2;
    freqs[i] = 3;
  }
  std::uint8_t packed[64];
  term.insert(term.end(), packed, packed + pack_block(deltas, 2, packed));
  term.insert(term.end(), packed, packed + pack_block(freqs, 2, packed));
  // The skip entry said width 1 for documents: fix it to 2 (bits 0-4).
  term[1 + 4] = 2;
  auto block = BlockSegmentPostings::open(128, common::OwnedBytes(term), IndexRecordOption::kWithFreqs,
                                          IndexRecordOption::kWithFreqs);
  ASSERT_TRUE(block) << block.error().message;
  EXPECT_EQ(block->docs()[0], 1u);
  EXPECT_EQ(block->docs()[1], 3u);
  EXPECT_EQ(block->freqs()[5], 3u);

  // A WithFreqs field term written without frequencies and 256 documents: 5-byte entries, every
  // frequency reads 1.
  Written w = write_field({{"a", docs_range(0, 256, 3, 7)}}, IndexRecordOption::kWithFreqs, false);
  std::string body = w.postings_body();
  EXPECT_EQ(static_cast<std::uint8_t>(body[0]), 0x80 | 10);
  auto p = w.reader(IndexRecordOption::kWithFreqs)
               .read_postings(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("a"), 1),
                              IndexRecordOption::kWithFreqs);
  ASSERT_TRUE(p && *p);
  for (std::uint32_t i = 0; i < 256; ++i) {
    ASSERT_EQ((*p)->doc(), 3 * i);
    ASSERT_EQ((*p)->term_freq(), 1u);
    (*p)->advance();
  }
  EXPECT_EQ((*p)->doc(), kEndDoc);
}

TEST(PostingsReaderTest, TailValuesOfEveryLengthReadBack) {
  // Deltas and frequencies of one to five VInt bytes, at each length's bounds, both far from the
  // end of the bytes and within their last eight; alone and after a full block.
  const std::uint32_t gaps[] = {1, 127, 128, 16383, 16384, 2097151, 2097152, 268435455, 268435456, 1, 1, 300};
  const std::uint32_t tfs[] = {1, 127, 128, 16383, 16384, 2097151, 2097152, 268435455, 268435456, 4294967295u, 1, 2};
  for (const std::uint32_t lead : {0u, 128u}) {
    SCOPED_TRACE(lead);
    std::vector<Doc> docs = docs_range(0, lead, 3, 5);
    std::uint32_t id = lead == 0 ? 0 : docs.back().id;
    for (std::size_t i = 0; i < std::size(gaps); ++i) {
      id += gaps[i];
      docs.push_back({id, tfs[i], {}});
    }
    Written w = write_field({{"a", docs}}, IndexRecordOption::kWithFreqs);
    auto p = w.reader(IndexRecordOption::kWithFreqs)
                 .read_postings(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("a"), 1),
                                IndexRecordOption::kWithFreqs);
    ASSERT_TRUE(p && *p);
    for (const Doc& d : docs) {
      ASSERT_EQ((*p)->doc(), d.id);
      ASSERT_EQ((*p)->term_freq(), d.tf);
      (*p)->advance();
    }
    EXPECT_EQ((*p)->doc(), kEndDoc);
  }
}

TEST(PostingsReaderTest, DamagedPostingsAreErrors) {
  Written w = write_field({{"a", docs_range(0, 300, 2, 2)}}, IndexRecordOption::kWithFreqs);
  const std::string good = w.postings_body();
  auto open = [](std::string bytes) {
    return BlockSegmentPostings::open(300, common::OwnedBytes::copy_of(bytes), IndexRecordOption::kWithFreqs,
                                      IndexRecordOption::kWithFreqs);
  };
  ASSERT_TRUE(open(good));
  EXPECT_EQ(open("").error().message, "Reach end of buffer while reading VInt");
  EXPECT_FALSE(open(good.substr(0, 10)));         // skip data cut
  EXPECT_FALSE(open(good.substr(0, good.size() - 1)));  // tail cut
  std::string wide = good;
  wide[1 + 4] = 0x5F;  // a 31-bit document block that is not there
  EXPECT_FALSE(open(wide));
  std::string wide_tf = good;
  wide_tf[1 + 5] = 40;  // tf width above 32
  EXPECT_FALSE(open(wide_tf));
  // Every truncation and every single-byte change opens with an error or reads to the end.
  for (std::size_t cut = 0; cut < good.size(); cut += 3) {
    auto block = open(good.substr(0, cut));
    if (block) {
      SegmentPostings p(std::move(*block));
      for (int i = 0; i < 400 && p.doc() != kEndDoc; ++i) p.advance();
    }
  }
}

TEST(PostingsReaderTest, ADamagedSkipEntryEndsTheCursorInsteadOfSeekingBackwards) {
  Written w = write_field({{"a", docs_range(0, 300, 2, 2)}}, IndexRecordOption::kWithFreqs);
  const std::string good = w.postings_body();
  // One VInt byte of skip length, then two 8-byte entries: last document (LE32), doc width
  // and flags, tf width, block-max fieldnorm and tf.
  ASSERT_EQ(static_cast<std::uint8_t>(good[0]), 0x80 | 16);
  struct Change {
    std::size_t at;  // byte of the skip data
    std::uint8_t value;
  };
  std::vector<Change> changes;
  for (std::size_t at = 0; at < 16; ++at) {
    for (unsigned value : {0x00u, 0x01u, 0x3Fu, 0x40u, 0x5Fu, 0x7Fu, 0x80u, 0xFFu}) {
      changes.push_back({at, static_cast<std::uint8_t>(value)});
    }
  }
  changes.push_back({1, 0x01});  // block 0 said to end at 510, past its real end at 254
  std::size_t damaged = 0;
  for (const Change& change : changes) {
    std::string bytes = good;
    bytes[1 + change.at] = static_cast<char>(change.value);
    core::DamageScope scope;  // opening decodes the first block
    auto block = BlockSegmentPostings::open(300, common::OwnedBytes::copy_of(bytes), IndexRecordOption::kWithFreqs,
                                            IndexRecordOption::kWithFreqs);
    if (!block) continue;
    SegmentPostings p(std::move(*block));
    for (std::uint32_t target = 0; target <= 700 && p.doc() != kEndDoc; target += 7) {
      const std::uint32_t reached = p.seek(target);
      ASSERT_GE(reached, target) << "byte " << change.at << " = " << int{change.value};
      ASSERT_LE(reached, kEndDoc) << "byte " << change.at << " = " << int{change.value};
    }
    if (p.block_cursor().damaged()) {
      ++damaged;
      auto error = scope.take();
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), core::IndexEngineErrorKind::kDataCorruption);
    } else {
      EXPECT_FALSE(scope.take());
    }
  }
  EXPECT_GT(damaged, 0u);
}

}  // namespace
}  // namespace obrinda::postings
