/*
 * Checks opening, lookups and streams on tables from the writer helpers, and on tables patched or
 * built byte by byte for version 2 indexes, compressed frames and damage. The offsets used here
 * rest on one layout: blocks of a u32 length, a flag byte and content, then a zero u32, the index
 * and a 20-byte footer. Damage to the footer or index has to show when the table opens. Damage
 * inside a block shows once a stream or lookup reads that block.
 */
#include "obrinda/sstable/dictionary.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include "obrinda/fst/fst_map.hpp"
#include "obrinda/sstable/streamer.hpp"
#include "obrinda/sstable/test_util.hpp"
#include "obrinda/sstable/internal/varint.hpp"

namespace obrinda::sstable {
namespace {

using testing::Bytes;
using testing::StreamedKey;

// Hands back the result unopened, so that a test can inspect the error of a refused table.
common::IoResult<SstableDictionary> open_bytes(const Bytes& bytes) {
  return SstableDictionary::open_sstable_dictionary_from_bytes(common::OwnedBytes::copy_of(bytes));
}

// Little-endian, like the footer fields; the eight bytes from `at` must exist.
std::uint64_t get_u64(const Bytes& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
  return v;
}

// `bytes` with a little-endian integer of `width` bytes written at `at`.
Bytes patched(Bytes bytes, std::size_t at, std::uint64_t v, int width = 8) {
  // Writes the low `width` bytes of v and drops the rest: 4 with width 4 becomes 04 00 00 00. The
  // vector came in by value, so one good table can serve as the source of many damaged ones.
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return bytes;
}

// Keys key000000, key000001, ... over several blocks.
std::vector<std::string> numbered_keys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    char buf[16];
    // Zero padding makes byte order equal numeric order up to 999999, so the key at index i also
    // has ordinal i in a table built from this list. The tests below compare ordinals with indexes
    // on that ground.
    std::snprintf(buf, sizeof buf, "key%06d", i);
    keys.push_back(buf);
  }
  return keys;
}

// A table without keys still has a single-block index, so a lookup reads the empty block and
// reports absence, not an error. Ordinal 0 is already past the key count of 0.
TEST(SstableDictionary, EmptyTableOpens) {
  auto dict = testing::open_table(testing::void_table({}));
  EXPECT_EQ(dict.num_terms(), 0u);
  EXPECT_TRUE(dict.index().is_single_block());
  EXPECT_TRUE(testing::stream_keys(dict.range()).empty());
  EXPECT_EQ(*dict.term_ord("a"), std::nullopt);
  Bytes key;
  EXPECT_FALSE(*dict.ord_to_term(0, key));
}

TEST(SstableDictionary, OneBlockMapsEverythingToBlockZero) {
  const Bytes table = testing::void_table({"b", "d"});
  auto dict = testing::open_table(table);
  ASSERT_TRUE(dict.index().is_single_block());
  // The 28 bytes taken off are the footer (20) and the FST length field (8), so the address runs
  // through the end marker.
  const SstableBlockAddress whole{0, table.size() - 28, 0};
  // With one block the index does not filter: even zzz, beyond both keys, is sent to block 0, and
  // its absence shows when the block is scanned.
  for (const char* key : {"", "a", "d", "zzz"}) {
    EXPECT_EQ(*dict.index().sstable_index_find_block_ord(testing::bytes_of(key)), 0u);
    EXPECT_EQ(*dict.index().sstable_index_locate_block(testing::bytes_of(key)), whole);
  }
  // Ordinal 5 is past the two keys and still gets block 0; the bound on ordinals is kept by
  // ord_to_term, not by the index.
  for (std::uint64_t ordinal : {0ull, 1ull, 5ull}) {
    EXPECT_EQ(*dict.index().sstable_index_block_ord_for_ordinal(ordinal), 0u);
    EXPECT_EQ(dict.index().sstable_index_block_addr(ordinal), whole);
  }
  EXPECT_EQ(*dict.term_ord("d"), 1u);
  EXPECT_EQ(*dict.term_ord("c"), std::nullopt);
}

// The first key alone passes the block threshold: two blocks, two separators, one group.
TEST(SstableDictionary, TwoBlocksIndex) {
  const std::string first(4001, 'a');
  const Bytes table = testing::void_table({first, "b"});
  const std::size_t footer = table.size() - 20;
  // The FST length is the last field of the index, just before the footer, whose first field is
  // the index offset. The FST itself starts at that offset.
  const std::uint64_t fst_len = get_u64(table, footer - 8);
  const std::uint64_t index_offset = get_u64(table, footer);
  auto fst = fst::FstMap::open(common::OwnedBytes::copy_of(
      std::span(table).subspan(index_offset, fst_len)));
  ASSERT_TRUE(fst);
  EXPECT_EQ(fst->key_count(), 2u);
  // "aaa...a" against "b" shortens to "ab": byte 1 raised, the rest cut.
  EXPECT_EQ(*fst->get("ab"), 0u);
  EXPECT_EQ(*fst->get("b"), 1u);
  // Behind the FST stands a u64 with the byte length of the group records; one record here means
  // one group.
  EXPECT_EQ(get_u64(table, index_offset + fst_len), kGroupRecordLen);
  const auto meta = BlockAddrGroupMeta::decode(
      std::span(table).subspan(index_offset + fst_len + 8, kGroupRecordLen));
  // The stored count is one less than the number of blocks, so two blocks read as 1.
  EXPECT_EQ(meta.num_blocks_minus_1, 1);

  auto dict = testing::open_table(table);
  EXPECT_EQ(*dict.term_ord("b"), 1u);
  EXPECT_EQ(*dict.term_ord(first), 0u);
  // A separator is an inclusive upper bound for its block. So ab still belongs to block 0, ab0
  // sorts just above it and goes to block 1, and c lies above the last separator b and gets no
  // block.
  EXPECT_EQ(*dict.index().sstable_index_find_block_ord(testing::bytes_of("ab")), 0u);
  EXPECT_EQ(*dict.index().sstable_index_find_block_ord(testing::bytes_of("ab0")), 1u);
  EXPECT_EQ(*dict.index().sstable_index_find_block_ord(testing::bytes_of("c")), std::nullopt);
}

// Present keys answer their own ordinal; absent ones the next larger key's, across blocks.
TEST(SstableDictionary, OrdinalOrNextAcrossBlocks) {
  const auto keys = numbered_keys(2000);
  auto dict = testing::open_table(testing::void_table(keys));
  ASSERT_FALSE(dict.index().is_single_block());
  for (std::uint64_t i = 0; i < keys.size(); ++i) {
    auto exact = dict.term_ord_or_next(testing::bytes_of(keys[i]));
    ASSERT_TRUE(exact);
    ASSERT_TRUE(exact->exact);
    ASSERT_EQ(exact->ordinal, i);
    // The added x sorts after keys[i] and before keys[i + 1]: key000000x lies below key000001.
    // When keys[i] ends a block, the answer must be i + 1 whether the index picks that block, with
    // all its keys counted, or the next one, with none counted.
    auto between = dict.term_ord_or_next(testing::bytes_of(keys[i] + "x"));
    ASSERT_TRUE(between);
    ASSERT_FALSE(between->exact);
    ASSERT_GE(between->ordinal, i + 1);  // past the last key: at least the key count
    if (i + 1 < keys.size()) {
      ASSERT_EQ(between->ordinal, i + 1) << i;
    }
  }
  // The key a sorts before the whole table, so block 0 is scanned and no smaller key is counted.
  EXPECT_EQ(dict.term_ord_or_next(testing::bytes_of("a"))->ordinal, 0u);
  EXPECT_FALSE(dict.term_ord_or_next(testing::bytes_of("a"))->exact);
  // kz sorts above the last separator, so no block is located and the all-ones ordinal comes back.
  EXPECT_EQ(dict.term_ord_or_next(testing::bytes_of("kz"))->ordinal, ~std::uint64_t{0});
}

TEST(SstableDictionary, OpeningRefusesBadFooters) {
  // The empty table is 32 bytes: end marker at 0, FST length at 4, index offset at 12, key count
  // at 20, version at 28. Dropping 13 bytes leaves 19, one short of a footer. Offset 13 passes the
  // limit of 32 - 20 = 12, while offset 8 leaves 4 index bytes where 8 are needed.
  const Bytes empty = testing::void_table({});
  const Bytes multi = testing::void_table(numbered_keys(2000));
  // 28 bytes from the end is the FST length field; the index offset follows 8 bytes later, as the
  // footer's first field.
  const std::size_t fst_len_at = multi.size() - 28;
  const std::uint64_t fst_len = get_u64(multi, fst_len_at);
  const std::uint64_t index_offset = get_u64(multi, fst_len_at + 8);
  const struct {
    Bytes bytes;
    common::IoErrorKind kind;
    std::string message;
  } cases[] = {
      {{}, common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"},
      {Bytes(empty.begin() + 13, empty.end()), common::IoErrorKind::kUnexpectedEof,
       "failed to fill whole buffer"},
      {patched(empty, 28, 4, 4), common::IoErrorKind::kOther,
       "Unsupported sstable version, expected one of [2, 3], found 4"},
      {patched(empty, 28, 0x01000003, 4), common::IoErrorKind::kOther,
       "Unsupported sstable version, expected one of [2, 3], found 16777219"},
      // Index offset inside the footer.
      {patched(empty, 12, 13), common::IoErrorKind::kInvalidData, "SSTable corruption"},
      // A version 3 index shorter than its FST length field.
      {patched(empty, 12, 8), common::IoErrorKind::kInvalidData, "SSTable corruption"},
      // An FST length beyond the index.
      {patched(multi, fst_len_at, 1u << 30), common::IoErrorKind::kInvalidData,
       "SSTable corruption"},
      // FST bytes that are no FST (version 9).
      {patched(multi, index_offset, 9), common::IoErrorKind::kInvalidData, "SSTable corruption"},
      // Group records longer than the store.
      {patched(multi, index_offset + fst_len, 1u << 20), common::IoErrorKind::kInvalidData,
       "SSTable corruption"},
  };
  for (const auto& c : cases) {
    auto dict = open_bytes(c.bytes);
    ASSERT_FALSE(dict) << c.message;
    EXPECT_EQ(dict.error().kind, c.kind);
    EXPECT_EQ(dict.error().message, c.message);
  }
}

TEST(SstableDictionary, BlockWithUnknownFlagIsRaw) {
  Bytes table = testing::void_table({"abc"});
  // Byte 4 is the block's flag, right after its u32 length. A value of 2 must leave the content to
  // be read as it stands.
  table[4] = 2;
  auto dict = testing::open_table(table);
  EXPECT_EQ(testing::stream_keys(dict.range()), (std::vector<StreamedKey>{{"abc", 0}}));
}

TEST(SstableDictionary, FindKeyCounts) {
  auto dict = testing::open_table(testing::void_table({"a", "abc"}));
  // count is the number of keys smaller than the target, found or not: ab lies between the two
  // keys and gives 1, abcd lies beyond both and gives 2.
  const struct {
    std::string target;
    bool found;
    std::uint64_t count;
  } cases[] = {
      {"ab", false, 1}, {"abc", true, 1},   {"b", false, 2}, {"", false, 0},
      {"a", true, 0},   {"abcd", false, 2}, {"0", false, 0},
  };
  for (const auto& c : cases) {
    // The search reads forward through its reader, so each target gets a new one. Without a last
    // address just the start of the first one is used, so the other two zeros do not matter.
    auto reader = dict.delta_reader_for_blocks({0, 0, 0}, std::nullopt);
    ASSERT_TRUE(reader);
    auto result = sstable_block_find_key(testing::bytes_of(c.target), *reader);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->found, c.found) << c.target;
    EXPECT_EQ(result->count, c.count) << c.target;
  }
}

TEST(SstableDictionary, OrdinalsAcrossBlocks) {
  const auto keys = numbered_keys(3000);
  auto dict = testing::open_table(testing::void_table(keys));
  EXPECT_FALSE(dict.index().is_single_block());
  Bytes key;
  for (std::size_t i = 0; i < keys.size(); i += 97) {
    EXPECT_EQ(*dict.term_ord(keys[i]), i);
    ASSERT_TRUE(*dict.ord_to_term(i, key));
    EXPECT_EQ(testing::text_of(key), keys[i]);
  }
  // This key is key000000 with a 5 appended, so it falls inside the first block's range and is
  // missed by the scan. The next one, kez, sorts above the last separator and is missed by the
  // index.
  EXPECT_EQ(*dict.term_ord("key0000005"), std::nullopt);
  EXPECT_EQ(*dict.term_ord("kez"), std::nullopt);
  EXPECT_FALSE(*dict.ord_to_term(keys.size(), key));
}

// A version 2 table: the same blocks, then index blocks whose values are block addresses.
Bytes as_version_2(const Bytes& v3_table, const std::vector<std::string>& keys) {
  auto dict = testing::open_table(v3_table);
  const std::uint64_t index_offset = common::file_slice_len(dict.blocks());
  std::vector<SstableBlockAddress> addresses;
  // The walk ends when the index has no address for b. The source table must therefore have
  // several blocks: a single-block index answers every block number checked above with the same
  // address, and the loop would not end.
  for (std::uint64_t b = 0;; ++b) {
    auto a = dict.index().sstable_index_block_addr(b);
    if (!a) break;
    addresses.push_back(*a);
  }
  // Blocks and end marker are copied unchanged from offset 0, so the addresses collected above
  // stay valid in the new table.
  Bytes table(v3_table.begin(), v3_table.begin() + static_cast<std::ptrdiff_t>(index_offset));
  Bytes content;
  sstable_write_varint(addresses.size(), content);
  sstable_write_varint(addresses[0].start, content);
  std::uint64_t previous_ordinal = 0;
  for (const auto& a : addresses) {
    // Sizes and ordinal steps are stored, not absolute values. First ordinals 0, 300 and 610 are
    // written as 0, 300 and 310, and a block's start follows from the sizes before it.
    sstable_write_varint(a.end - a.start, content);
    sstable_write_varint(a.first_ordinal - previous_ordinal, content);
    previous_ordinal = a.first_ordinal;
  }
  // Separators: the last key of each block, whole (no shared prefix kept).
  for (std::size_t b = 0; b < addresses.size(); ++b) {
    // A block's last key comes one before the next block's first ordinal: if that is 300, the key
    // is 299. The last block has no successor, so the key count stands in.
    const std::uint64_t last =
        b + 1 < addresses.size() ? addresses[b + 1].first_ordinal - 1 : keys.size() - 1;
    const std::string& sep = keys[last];
    // The byte 0x01 announces the long header: kept length and suffix length follow as varints
    // instead of sharing one byte.
    content.push_back(0x01);
    sstable_write_varint(0, content);
    sstable_write_varint(sep.size(), content);
    content.insert(content.end(), sep.begin(), sep.end());
  }
  // The block length counts the flag byte too, hence the + 1. The zero flag means raw content, and
  // the zero u32 further down ends the index blocks.
  testing::put_u32(table, static_cast<std::uint32_t>(content.size() + 1));
  table.push_back(0);
  table.insert(table.end(), content.begin(), content.end());
  testing::put_u32(table, 0);
  testing::put_u64(table, index_offset);
  testing::put_u64(table, keys.size());
  testing::put_u32(table, 2);
  return table;
}

TEST(SstableDictionary, ReadsVersion2Indexes) {
  const auto keys = numbered_keys(2500);
  const Bytes table = as_version_2(testing::void_table(keys), keys);
  auto dict = testing::open_table(table);
  ASSERT_TRUE(dict.index().is_v2());
  Bytes key;
  for (std::size_t i = 0; i < keys.size(); i += 111) {
    EXPECT_EQ(*dict.term_ord(keys[i]), i);
    ASSERT_TRUE(*dict.ord_to_term(i, key));
    EXPECT_EQ(testing::text_of(key), keys[i]);
  }
  // The bounds take in 1234 and leave out 1240, so six keys come back, and the first must carry
  // its ordinal in the whole table, not in the range.
  auto from = testing::stream_keys(dict.range()
                                       .key_range_set_lower_inclusive(keys[1234])
                                       .key_range_set_upper_exclusive(keys[1240]));
  ASSERT_EQ(from.size(), 6u);
  EXPECT_EQ(from.front(), (StreamedKey{keys[1234], 1234}));
  EXPECT_EQ(testing::stream_keys(dict.range()).size(), keys.size());
  EXPECT_EQ(*dict.term_ord("zzz"), std::nullopt);

  // Cut anywhere inside the index block, or with a key left without an address.
  const std::size_t index_start = common::file_slice_len(dict.blocks());
  // The original footer is put back behind each cut, so the index offset stays right and just the
  // index is short. The last 24 bytes are the end marker and the footer; stopping before them
  // makes every cut remove part of the index content.
  for (std::size_t cut = index_start + 1; cut + 20 < table.size() - 4; cut += 7) {
    Bytes damaged(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(cut));
    damaged.insert(damaged.end(), table.end() - 20, table.end());
    auto opened = open_bytes(damaged);
    ASSERT_FALSE(opened) << cut;
    EXPECT_EQ(opened.error().message, "SSTable corruption");
  }
  Bytes fewer = table;
  // Offset 5 skips the u32 length and the flag byte of the index block and lands on the number of
  // addresses.
  fewer[index_start + 5] = static_cast<std::uint8_t>(fewer[index_start + 5] - 1);  // n - 1
  EXPECT_FALSE(open_bytes(fewer));
}

// A table of one raw block with the given content.
Bytes table_with_block(const Bytes& content, std::uint8_t flag = 0, std::uint64_t keys = 1) {
  Bytes table;
  testing::put_u32(table, static_cast<std::uint32_t>(content.size() + 1));
  table.push_back(flag);
  table.insert(table.end(), content.begin(), content.end());
  testing::put_u32(table, 0);
  const std::uint64_t index_offset = table.size();
  // An FST length of zero makes the dictionary treat the table as one block, so no real index has
  // to be built. The key count written below is not compared with the content when the table
  // opens.
  testing::put_u64(table, 0);
  testing::put_u64(table, index_offset);
  testing::put_u64(table, keys);
  testing::put_u32(table, 3);
  return table;
}

Bytes compress(const Bytes& content, bool declare_size, bool checksum = false) {
  Bytes out(ZSTD_compressBound(content.size()));
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  // This decides whether the frame header states the unpacked size, which the block reader can or
  // cannot use to size its buffer.
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_inBuffer i{content.data(), content.size(), 0};
  // With ZSTD_e_end a return of 0 means the frame is complete and flushed; stopping earlier could
  // leave it without its end.
  while (ZSTD_compressStream2(ctx, &o, &i, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(ctx);
  out.resize(o.pos);
  return out;
}

// Damaged blocks end the stream with an error; nothing is read outside the bytes.
TEST(SstableDictionary, DamagedBlocksEndStreamsWithAnError) {
  // Two MiB of content, packed without a stated size, to go past the 1 MiB that the case below
  // names.
  Bytes big(2 << 20, 0x20);
  big[0] = 0x01;  // long header, keep 0, then a huge add
  Bytes frame_big_undeclared = compress(big, false);
  // The header 0x30 holds the suffix length 3 in its high half and the kept length 0 in its low
  // half, so this content is the single key abc.
  Bytes small_frame = compress(Bytes{0x30, 'a', 'b', 'c'}, true);
  Bytes truncated_frame(small_frame.begin(), small_frame.end() - 2);
  Bytes lying_frame = small_frame;  // declares 4 bytes; give it 2 more after it
  const Bytes extra = compress(Bytes{0x00, 0x00}, true);
  lying_frame.insert(lying_frame.end(), extra.begin(), extra.end());

  // In the raw cases 0x83 promises another varint byte that is not there, 0x50 asks for 5 suffix
  // bytes where 3 remain, and 0x14 keeps 4 bytes of a 3-byte key.
  const struct {
    const char* name;
    Bytes table;
    common::IoErrorKind kind;
    std::string message;
  } cases[] = {
      {"truncated long header", table_with_block({0x30, 'a', 'b', 'c', 0x01, 0x83}),
       common::IoErrorKind::kInvalidData, "truncated varint"},
      {"suffix past the block", table_with_block({0x50, 'a', 'b', 'c'}),
       common::IoErrorKind::kInvalidData, "key suffix past the block"},
      {"keep past the key", table_with_block({0x30, 'a', 'b', 'c', 0x14, 'x'}),
       common::IoErrorKind::kInvalidData, "key delta keeps more than the key"},
      {"block length past the data",
       [] {
         Bytes t = table_with_block({0x30, 'a', 'b', 'c'});
         t[0] = 40;
         return t;
       }(),
       common::IoErrorKind::kUnexpectedEof, "failed to read block content"},
      {"undeclared size above 1 MiB", table_with_block(frame_big_undeclared, 1),
       common::IoErrorKind::kOther, "Destination buffer is too small"},
      {"frame cut short", table_with_block(truncated_frame, 1), common::IoErrorKind::kOther,
       "Src size is incorrect"},
      {"not a frame", table_with_block({1, 2, 3, 4, 5, 6}, 1), common::IoErrorKind::kOther,
       "Unknown frame descriptor"},
      {"more than declared", table_with_block(lying_frame, 1), common::IoErrorKind::kOther,
       "Destination buffer is too small"},
  };
  for (const auto& c : cases) {
    auto dict = testing::open_table(c.table);
    auto stream = dict.range().sstable_dictionary_open_range_stream();
    ASSERT_TRUE(stream) << c.name;
    common::IoResult<bool> more = true;
    int keys = 0;
    // Some cases yield a good key before the damage, so the loop runs on to the error. The limit
    // of 10 turns a stream that reports none into a failed assertion, not an endless loop.
    while (more && *more && keys < 10) {
      more = stream->sstable_streamer_advance();
      ++keys;
    }
    ASSERT_FALSE(more) << c.name;
    EXPECT_EQ(more.error().kind, c.kind) << c.name;
    EXPECT_EQ(more.error().message, c.message) << c.name;
    // The comparison holds just for a successful result with the value false, so the error must
    // not be repeated.
    EXPECT_EQ(stream->sstable_streamer_advance(), false) << c.name;  // ended for good
    // zzz sorts after the keys in these blocks, so the scan cannot stop before the damage. The
    // check wants an error, not an empty answer.
    EXPECT_FALSE(dict.term_ord("zzz")) << c.name;
  }
}

TEST(SstableDictionary, CompressedBlocksRead) {
  // A suffix of 3000 does not fit the half byte of a short header, so the long form is used: 0x01,
  // keep 0, then the length as a varint.
  Bytes content = {0x01, 0x00};
  sstable_write_varint(3000, content);
  content.resize(content.size() + 3000, 'q');
  const std::vector<StreamedKey> one_key = {{std::string(3000, 'q'), 0}};
  const struct {
    const char* name;
    Bytes frame;
    std::vector<StreamedKey> keys;
  } cases[] = {
      {"declared size", compress(content, true), one_key},
      {"declared size and checksum", compress(content, true, true), one_key},
      {"no declared size", compress(content, false), one_key},
      {"empty content", compress({}, true), {}},
  };
  // The empty frame must stream no keys although its footer claims one.
  for (const auto& c : cases) {
    auto dict = testing::open_table(table_with_block(c.frame, 1));
    EXPECT_EQ(testing::stream_keys(dict.range()), c.keys) << c.name;
  }
}

TEST(SstableDictionary, RangeValuesWithoutKeysOrKeysWithoutValues) {
  // Two keys but one range.
  auto few = testing::open_table(table_with_block({0x02, 0x00, 0x05, 0x10, 'a', 0x10, 'b'}),
                                 SstableValueKind::kRange);
  auto stream = few.range().sstable_dictionary_open_range_stream();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(*stream->sstable_streamer_advance());
  EXPECT_EQ(stream->range_value(), (ByteRange{0, 5}));
  // The first key has its range and is delivered; the missing value is reported when the stream
  // reaches the second key.
  auto second = stream->sstable_streamer_advance();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "key without a value");

  // A count larger than the block can hold is refused before anything is reserved.
  Bytes huge;
  sstable_write_varint(1ull << 60, huge);
  huge.insert(huge.end(), {0x00, 0x10, 'a'});
  auto counted = testing::open_table(table_with_block(huge), SstableValueKind::kRange);
  auto s = counted.range().sstable_dictionary_open_range_stream();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->sstable_streamer_advance());
}

}  // namespace
}  // namespace obrinda::sstable
