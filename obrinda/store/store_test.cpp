/*
 * Tests the document store from writer to reader: exact bytes and block limits, skip index layers,
 * footer checks, caching, sequential fetching, stacking, raw iteration and damaged input. Most
 * tests write a store into a temporary folder through the StoreFiles fixture, close the writer,
 * then open the file as a slice and compare what comes back with the source documents. Damage is
 * made by changing bytes of a finished store in memory, by building a skip index by hand or by
 * truncating the file. Cache miss counts serve as the measure of how many blocks were read.
 */
#include "obrinda/store/store_writer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "obrinda/core/damage_note.hpp"
#include "obrinda/directory/mmap_directory.hpp"
#include "obrinda/schema/document/value_codec.hpp"
#include "obrinda/store/fetch.hpp"
#include "obrinda/store/sequential_fetch.hpp"
#include "obrinda/store/store_reader.hpp"
#include "testing/temp_dir.hpp"

namespace obrinda::store {
namespace {

using Bytes = std::vector<std::uint8_t>;
using nolvo::testing::TempDir;

// A repeatable pattern: each byte is 7 more than the one before, modulo 256, so doc_bytes(3, 1) is
// 1, 8, 15. Different seeds give different first bytes, which exposes a mix-up of two non-empty
// documents.
Bytes doc_bytes(std::size_t len, std::uint8_t seed) {
  Bytes out(len);
  for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// A folder of store files written through the engine's directory.
class StoreFiles : public ::testing::Test {
 protected:
  StoreFiles() : dir_(*directory::MmapDirectory::open(tmp_.path())) {}

  std::unique_ptr<StoreWriter> writer(const std::string& name, StoreWriterOptions options) {
    auto out = dir_.open_write(name);
    EXPECT_TRUE(out);
    auto w = StoreWriter::create(std::move(*out), options);
    EXPECT_TRUE(w);
    return std::move(*w);
  }

  // Documents get ids 0, 1, 2 and so on in the order of `docs`. The writer is closed before the
  // slice is taken, since closing is what ends the last block and adds the skip index and footer.
  common::FileSlice write(const std::string& name, const std::vector<Bytes>& docs,
                          StoreWriterOptions options) {
    auto w = writer(name, options);
    for (const Bytes& d : docs) EXPECT_TRUE(w->store_bytes(d));
    EXPECT_TRUE(w->close());
    return slice(name);
  }

  common::FileSlice slice(const std::string& name) { return *dir_.open_read(name); }

  // Returns a copy, so a test can alter the bytes and open them as a damaged store while the file
  // stays as written.
  Bytes file_bytes(const std::string& name) {
    auto bytes = common::read_file_slice_bytes(slice(name));
    return {bytes->span().begin(), bytes->span().end()};
  }

  static std::shared_ptr<const StoreReader> open(const common::FileSlice& file, std::size_t cache = 100) {
    auto reader = StoreReader::open(file, cache);
    EXPECT_TRUE(reader) << reader.error().message;
    return *reader;
  }

  // Declared before dir_, which opens this folder's path in its initializer; the reverse order
  // would use the path before it exists.
  TempDir tmp_;
  directory::MmapDirectory dir_;
};

// By default the writer works inline with LZ4. `block_size` is the limit a block must exceed to be
// closed, so tests pick it to decide how many documents share a block.
StoreWriterOptions opts(std::size_t block_size, bool thread = false,
                        Compressor compressor = Compressor::kLz4) {
  return {compressor, block_size, thread};
}

TEST_F(StoreFiles, EmptyStoreIsTheSkipIndexAndTheFooter) {
  Bytes expected{0x80, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // One byte of skip index and 28 bytes of footer; the bytes not listed above are zero.
  expected.resize(29, 0);
  write("empty.store", {}, opts(16384));
  EXPECT_EQ(file_bytes("empty.store"), expected);
  auto reader = open(slice("empty.store"));
  // With no layers at all, seek(0) still yields a checkpoint, for document 0 over an empty byte
  // range, and not nullopt.
  EXPECT_EQ(reader->seek_checkpoint(0).value(), (StoreCheckpoint{0, 1, 0, 0}));
  EXPECT_EQ(reader->skip_index().layer_count(), 0u);
}

TEST_F(StoreFiles, BlocksCloseOnLengthPlusEightBytesPerDocument) {
  // 60+8 stays; 90+16 > 100 closes; the 500-byte document closes a block of its own.
  auto reader = open(write("blocks.store", {doc_bytes(60, 1), doc_bytes(30, 2), doc_bytes(500, 3),
                                            doc_bytes(5, 4)},
                           opts(100)));
  auto cps = reader->checkpoints();
  ASSERT_EQ(cps.size(), 3u);
  EXPECT_EQ(cps[0].doc_start, 0u);
  // The document that passes the limit stays in the block it closes: 60 + 30 bytes plus 2 * 8 is
  // 106, so documents 0 and 1 are together.
  EXPECT_EQ(cps[0].doc_end, 2u);
  EXPECT_EQ(cps[1].doc_start, 2u);
  EXPECT_EQ(cps[1].doc_end, 3u);
  // The last document counts 5 + 8 = 13 and is far below the limit; closing the writer ends its
  // block.
  EXPECT_EQ(cps[2].doc_end, 4u);
  EXPECT_TRUE(cps[1].follows(cps[0]));
  EXPECT_TRUE(cps[2].follows(cps[1]));
}

// A checkpoint block holds up to 8 checkpoints, so the ninth store block needs a second one in
// layer 0, and two blocks there need a layer above them.
TEST_F(StoreFiles, NineBlocksMakeTwoLayers) {
  std::vector<Bytes> docs;
  for (int i = 0; i < 9; ++i) docs.push_back(doc_bytes(20, static_cast<std::uint8_t>(i)));
  auto reader = open(write("nine.store", docs, opts(1)));  // one document a block
  const SkipIndex& index = reader->skip_index();
  ASSERT_EQ(index.layer_count(), 2u);
  // Layer 1 is listed first: one block of 2 checkpoints.
  common::ByteCursor top = index.layers()[0].span();
  auto top_block = read_checkpoint_block(top);
  ASSERT_TRUE(top_block);
  EXPECT_EQ(top_block->size(), 2u);
  EXPECT_TRUE(top.empty());
  common::ByteCursor bottom = index.layers()[1].span();
  // Each read moves the cursor past one checkpoint block, so these two calls see consecutive
  // blocks of 8 and 1 and must run in this order.
  EXPECT_EQ(read_checkpoint_block(bottom)->size(), 8u);
  EXPECT_EQ(read_checkpoint_block(bottom)->size(), 1u);
  EXPECT_TRUE(bottom.empty());
  // A checkpoint of the upper layer covers all documents of one checkpoint block below: 0 to 7 for
  // the first, 8 alone for the second.
  EXPECT_EQ((*top_block)[0].doc_end, 8u);
  EXPECT_EQ((*top_block)[1].doc_end, 9u);
  for (std::uint32_t d = 0; d < 9; ++d) {
    auto cp = reader->seek_checkpoint(d);
    ASSERT_TRUE(cp && *cp);
    EXPECT_EQ((*cp)->doc_start, d);
    EXPECT_EQ((*cp)->doc_end, d + 1);
    EXPECT_EQ(fetch_document_bytes(*reader, d)->as_string_view(),
              std::string_view(reinterpret_cast<const char*>(docs[d].data()), docs[d].size()));
  }
  // The two levels differ past the end: seeking succeeds with nothing, while fetching turns that
  // into an invalid argument error naming the document.
  EXPECT_EQ(reader->seek_checkpoint(9).value(), std::nullopt);
  auto past = fetch_document_bytes(*reader, 9);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind(), core::IndexEngineErrorKind::kInvalidArgument);
  EXPECT_EQ(past.error().text(), "Failed to lookup Doc #9.");
}

TEST_F(StoreFiles, FetchGivesExactRangesSharingTheBlock) {
  std::vector<Bytes> docs{doc_bytes(3, 1), doc_bytes(11, 2), doc_bytes(7, 3)};
  auto reader = open(write("fetch.store", docs, opts(16384)));
  auto first = fetch_document_bytes(*reader, 0);
  auto last = fetch_document_bytes(*reader, 2);
  ASSERT_TRUE(first && last);
  EXPECT_EQ(Bytes(first->span().begin(), first->span().end()), docs[0]);
  EXPECT_EQ(Bytes(last->span().begin(), last->span().end()), docs[2]);
  // The two fetches above left this block in the cache, so read_block returns the same storage and
  // the pointer comparisons below make sense. With capacity 0 it would be decompressed anew.
  auto block = reader->read_block(reader->checkpoints()[0]);
  EXPECT_TRUE(first->shares_storage_with(*block));
  EXPECT_EQ(first->data(), block->data());
  // The three documents take 3 + 11 + 7 = 21 bytes.
  EXPECT_EQ(last->data() + last->size(), block->data() + 21);  // the offset table follows

  // Positions at and past the block's count.
  auto at_count = read_stored_doc(block->span(), 3);
  // A position equal to the count and one beyond it fail with different error kinds, so both are
  // checked: 3 and 4 in a block of three documents.
  ASSERT_FALSE(at_count);
  EXPECT_EQ(at_count.error().kind(), core::IndexEngineErrorKind::kIoError);
  EXPECT_EQ((*at_count.error().payload<core::SharedIoError>())->message, "failed to fill whole buffer");
  auto past_count = read_stored_doc(block->span(), 4);
  ASSERT_FALSE(past_count);
  EXPECT_EQ(past_count.error().kind(), core::IndexEngineErrorKind::kInternalError);
  EXPECT_EQ(past_count.error().text(), "Attempted to read doc from wrong block");
}

TEST_F(StoreFiles, FetchDocumentDecodesAndReportsEmptyBytes) {
  schema::document::CompactDocument doc;
  doc.add_field(0, {std::string("/home/a.txt")});
  doc.add_field(4, {std::uint64_t{1234}});
  doc.add_field(5, {true});
  auto w = writer("docs.store", opts(16384, true));
  // The predicate picks the fields to store. Field 5 is refused, so two of the three values come
  // back.
  ASSERT_TRUE(w->store_document(doc, [](std::uint32_t f) { return f != 5; }));
  // Zero bytes can be stored as a document. The failure appears when it is decoded, since even its
  // first number is missing.
  ASSERT_TRUE(w->store_bytes({}));
  ASSERT_TRUE(w->close());
  auto reader = open(slice("docs.store"));
  auto back = fetch_document(*reader, 0);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->field_values().size(), 2u);
  EXPECT_EQ(schema::document::compact_to_owned(*back, *back->find_field(4)).value(),
            schema::document::OwnedValue{std::uint64_t{1234}});
  auto empty = fetch_document(*reader, 1);
  ASSERT_FALSE(empty);
  EXPECT_EQ(core::format_index_error(empty.error()),
            "Deserialize error: The value could not be read: Reach end of buffer while reading VInt");
}

TEST_F(StoreFiles, FooterChecks) {
  write("ok.store", {doc_bytes(4, 1)}, opts(16384));
  Bytes good = file_bytes("ok.store");
  // Copies the good store with one byte replaced; `at` counts from the start of the 28-byte
  // footer. Version is at 0, the skip index offset at 4 to 11, and the compressor id at 12.
  auto with = [&](std::size_t at, std::uint8_t byte) {
    Bytes b = good;
    b[b.size() - 28 + at] = byte;
    return common::file_slice_from_bytes(common::OwnedBytes(std::move(b)));
  };
  auto v3 = StoreReader::open(with(0, 3), 1);
  ASSERT_FALSE(v3);
  EXPECT_EQ(v3.error().message, "Invalid doc store version 3");
  EXPECT_EQ(v3.error().kind, common::IoErrorKind::kInvalidData);
  auto c7 = StoreReader::open(with(12, 7), 1);
  ASSERT_FALSE(c7);
  EXPECT_EQ(c7.error().message, "unknown compressor id 7");
  auto v1 = StoreReader::open(with(0, 1), 1);
  ASSERT_TRUE(v1);
  EXPECT_EQ((*v1)->version(), 1u);
  // One byte less than a footer, so the size check has to fail before any field is read.
  auto short_file = StoreReader::open(common::file_slice_from_bytes(common::OwnedBytes(Bytes(27))), 1);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().message,
            "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=27).");
  // Byte 11 is the highest byte of the little-endian offset, so 0x10 there adds 2^60 to it.
  auto far_offset = StoreReader::open(with(11, 0x10), 1);  // skip index beyond the file
  EXPECT_FALSE(far_offset);
}

TEST_F(StoreFiles, VersionOneStoresReadDatesAsMicroseconds) {
  schema::document::CompactDocument doc;
  doc.add_field(1, {schema::document::DateTime{1'000'000}});
  auto w = writer("dates.store", opts(16384));
  ASSERT_TRUE(w->store_document(doc, [](std::uint32_t) { return true; }));
  ASSERT_TRUE(w->close());
  Bytes b = file_bytes("dates.store");
  // Only the version changes from 2 to 1; the stored number is the same. Taken as microseconds,
  // 1'000'000 becomes 1'000'000 * 1000 in the value read back.
  b[b.size() - 28] = 1;
  auto reader = open(common::file_slice_from_bytes(common::OwnedBytes(std::move(b))));
  auto back = fetch_document(*reader, 0);
  ASSERT_TRUE(back);
  EXPECT_EQ(schema::document::compact_to_owned(*back, *back->find_field(1)).value(),
            schema::document::OwnedValue{schema::document::DateTime{1'000'000'000}});
}

TEST_F(StoreFiles, CacheCapacityDecidesHowOftenBlocksAreDecompressed) {
  std::vector<Bytes> docs{doc_bytes(200, 1), doc_bytes(200, 2)};
  // Each document counts 208 against a limit of 100 and so fills a block of its own.
  auto file = write("cache.store", docs, opts(100));  // two blocks
  auto small = open(file, 1);
  auto large = open(file, 100);
  for (int i = 0; i < 10; ++i) {
    for (std::uint32_t d = 0; d < 2; ++d) {
      ASSERT_TRUE(fetch_document_bytes(*small, d));
      ASSERT_TRUE(fetch_document_bytes(*large, d));
    }
  }
  // Asking for 0, 1, 0, 1 with room for one block evicts the block needed next, so all 2 * 10
  // fetches miss. With room for both, the first round misses twice and the other 18 fetches hit.
  EXPECT_EQ(small->cache_stats().misses, 20u);
  EXPECT_EQ(small->cache_stats().hits, 0u);
  EXPECT_EQ(large->cache_stats().misses, 2u);
  EXPECT_EQ(large->cache_stats().hits, 18u);
}

// Documents of several blocks, an undecodable one among them, asked for in rising order, out of
// order and past the end: every answer and error is fetch_document's, and rising ids read each
// block once.
TEST_F(StoreFiles, SequentialFetcherAnswersAsFetchDocumentAndReadsEachBlockOnce) {
  auto w = writer("seq.store", opts(120));
  constexpr std::uint32_t kDocs = 40;
  for (std::uint32_t i = 0; i < kDocs; ++i) {
    // A document without bytes makes decoding fail in the middle of the run, so the ids after it
    // show that the fetcher and the reused document recover from an error.
    if (i == 17) {
      ASSERT_TRUE(w->store_bytes({}));
      continue;
    }
    schema::document::CompactDocument doc;
    doc.add_field(0, {std::string("/home/ana/file-") + std::to_string(i) + ".txt"});
    doc.add_field(3, {std::uint64_t{i} * 1000});
    ASSERT_TRUE(w->store_document(doc, [](std::uint32_t) { return true; }));
  }
  ASSERT_TRUE(w->close());
  auto file = slice("seq.store");
  // Expected answers come from a reader of their own, so those fetches leave the counters of
  // `counted` alone. Its capacity of 1000 exceeds the number of blocks, so a miss there can't come
  // from eviction.
  auto plain = open(file);
  auto counted = open(file, 1000);
  const std::size_t blocks = counted->checkpoints().size();
  ASSERT_GT(blocks, 3u);

  // Decodes each field into an owned value, so two documents are compared by content whatever
  // their internal layout.
  auto owned = [](const schema::document::CompactDocument& d) {
    std::vector<std::pair<std::uint16_t, schema::document::OwnedValue>> out;
    for (const auto& fv : d.field_values()) out.emplace_back(fv.field, *schema::document::compact_to_owned(d, fv.value));
    return out;
  };
  schema::document::CompactDocument doc;  // reused, as a reader of many candidates does
  // Compares success first, then either the decoded fields or the formatted error. SCOPED_TRACE
  // adds the id to a failure message, since many ids run through the same lines.
  auto same_as_fetch = [&](SequentialDocFetcher& fetcher, std::uint32_t id) {
    SCOPED_TRACE(id);
    auto got = fetcher.fetch(id, doc);
    auto want = fetch_document(*plain, id);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(owned(doc), owned(*want));
    } else {
      EXPECT_EQ(core::format_index_error(got.error()), core::format_index_error(want.error()));
    }
  };
  SequentialDocFetcher rising(*counted);
  // The range includes kDocs itself, the first id past the end. Neither it nor the undecodable
  // document may add a block read, or the miss count would exceed `blocks`.
  for (std::uint32_t id = 0; id <= kDocs; ++id) same_as_fetch(rising, id);
  EXPECT_EQ(counted->cache_stats().misses, blocks);
  EXPECT_EQ(counted->cache_stats().hits, 0u);
  // The blocks it read were not cached: a second pass reads each again, except the one that
  // read_block read (and cached) in between.
  ASSERT_TRUE(counted->read_block(counted->checkpoints()[0]));
  SequentialDocFetcher again(*counted);
  for (std::uint32_t id = 0; id < kDocs; ++id) same_as_fetch(again, id);
  // The first pass missed `blocks` times, read_block once, and the second pass blocks - 1 times,
  // which makes 2 * blocks. The one hit is the second pass finding block 0 in the cache.
  EXPECT_EQ(counted->cache_stats().misses, 2 * blocks);
  EXPECT_EQ(counted->cache_stats().hits, 1u);
  SequentialDocFetcher shuffled(*counted);
  // Jumps back and forth between blocks, including the undecodable document 17 and its neighbour,
  // the first id past the end, one far past it, and valid ids after those errors.
  for (std::uint32_t id : {39u, 0u, 17u, 18u, 5u, 40u, 1000u, 4u, 38u}) same_as_fetch(shuffled, id);
}

TEST_F(StoreFiles, ThreadedAndInlineWritersGiveIdenticalBytes) {
  std::vector<Bytes> source_docs;
  for (int i = 0; i < 60; ++i) source_docs.push_back(doc_bytes(50 + i, static_cast<std::uint8_t>(i)));
  auto source = open(write("source.store", source_docs, opts(300)), 1);
  ASSERT_GE(source->checkpoints().size(), 6u);
  constexpr int kOwn = 4000;
  // Both compressors are run, while the source store is LZ4 each time, so stacking also meets a
  // writer whose compressor differs from the source's.
  for (Compressor c : {Compressor::kLz4, Compressor::kNone}) {
    for (bool thread : {false, true}) {
      std::string name = std::string(thread ? "t" : "i") + std::to_string(static_cast<int>(c)) + ".store";
      // The block size of 500 differs from the source's 300. Lengths of i % 90 include empty
      // documents.
      auto w = writer(name, opts(500, thread, c));
      // Enough bytes for several hand-overs to the thread, each of many blocks.
      for (int i = 0; i < kOwn; ++i) ASSERT_TRUE(w->store_bytes(doc_bytes(i % 90, static_cast<std::uint8_t>(i))));
      // Stacked between documents of the writer's own, so the ids before, inside and after the
      // stacked part can be checked below.
      ASSERT_TRUE(w->stack(source));
      ASSERT_TRUE(w->store_bytes(doc_bytes(9, 9)));
      ASSERT_TRUE(w->close());
    }
    std::string suffix = std::to_string(static_cast<int>(c)) + ".store";
    Bytes inline_bytes = file_bytes("i" + suffix);
    // Whole files are compared, so the skip index and the footer must agree as well as the blocks.
    EXPECT_EQ(inline_bytes, file_bytes("t" + suffix));
  }
  // The stacked documents keep their bytes under shifted ids.
  auto merged = open(slice("i1.store"));
  // The source's document i follows the 4000 own documents and so has id 4000 + i.
  for (std::uint32_t i = 0; i < 60; ++i) {
    auto bytes = fetch_document_bytes(*merged, kOwn + i);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(Bytes(bytes->span().begin(), bytes->span().end()), source_docs[i]);
  }
  // The document stored after stacking is 4060, and the last one before it is 3999, whose length
  // is 3999 % 90 = 39.
  EXPECT_EQ(fetch_document_bytes(*merged, kOwn + 60)->size(), 9u);
  EXPECT_EQ(fetch_document_bytes(*merged, kOwn - 1)->size(), std::size_t{(kOwn - 1) % 90});
}

TEST_F(StoreFiles, StackingRefusesAStoreWhoseCheckpointsDoNotTileItsBlocks) {
  write("src.store", {doc_bytes(60, 1), doc_bytes(60, 2)}, opts(50));
  Bytes b = file_bytes("src.store");
  std::uint64_t index_at;
  // The skip index offset is 8 bytes at footer byte 4, which is 24 bytes before the end of the
  // file.
  std::memcpy(&index_at, b.data() + b.size() - 24, 8);
  ASSERT_EQ(b[index_at + 3], 0x80);  // layer count, layer end, block count, then its first doc
  // Moves the first document of the first checkpoint from 0 to 5. Opening the store still
  // succeeds, so the refusal has to come from stacking.
  b[index_at + 3] = 0x85;
  auto source = open(common::file_slice_from_bytes(common::OwnedBytes(std::move(b))));
  for (bool thread : {false, true}) {
    auto w = writer(thread ? "t.store" : "i.store", opts(50, thread));
    ASSERT_TRUE(w->store_bytes(doc_bytes(3, 3)));
    auto stacked = w->stack(source);
    // An inline writer returns the error from stack() itself. A threaded one may accept the
    // request and report the failure at close(), so either place counts.
    if (stacked) stacked = w->close();  // the thread reports it when it ends
    ASSERT_FALSE(stacked);
    EXPECT_EQ(stacked.error().message, "doc store to stack has checkpoints that do not follow one another");
  }
}

TEST_F(StoreFiles, RawIterationSkipsDeletedDocumentsButReadsEveryBlock) {
  std::vector<Bytes> docs;
  for (int i = 0; i < 6; ++i) docs.push_back(doc_bytes(60, static_cast<std::uint8_t>(i)));
  auto reader = open(write("raw.store", docs, opts(100)), 1);  // blocks of 2
  ASSERT_EQ(reader->checkpoints().size(), 3u);
  // Bit d stands for document d: bits 0, 1, 4 and 5 are set.
  const std::uint8_t alive[] = {0b110011};  // documents 2 and 3 (the middle block) deleted
  RawStoreIterator it(reader, alive);
  std::vector<std::uint32_t> seen;
  while (auto raw = it.next()) {
    ASSERT_TRUE(raw->block);
    // The position counts deleted documents too, so it can be used directly with the block's
    // offset table.
    auto range = read_stored_doc(raw->block->span(), raw->position);
    ASSERT_TRUE(range);
    EXPECT_EQ(Bytes(raw->block->span().begin() + range->first, raw->block->span().begin() + range->second),
              docs[raw->doc]);
    seen.push_back(raw->doc);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1, 4, 5}));
  // One miss per block, the middle one with no alive document included. The iterator holds a block
  // across its documents, so the second one causes no new lookup.
  EXPECT_EQ(reader->cache_stats().misses, 3u);
}

// A file sink that refuses every write.
class BrokenSink final : public directory::TerminatingWrite {
 public:
  // Flush and terminate succeed, so an error seen by a test must come from a write.
  common::IoResult<std::size_t> write(std::span<const std::uint8_t>) override {
    return common::io_fail(common::IoErrorKind::kOther, "disk on fire");
  }
  common::IoResult<void> flush() override { return {}; }
  common::IoResult<void> terminate() override { return {}; }
};

TEST(StoreWriterThread, ASendAfterTheThreadFailedReturnsItsError) {
  auto w = StoreWriter::create(directory::WriteHandle(std::make_unique<BrokenSink>()),
                               opts(100, true, Compressor::kNone));
  ASSERT_TRUE(w);
  common::IoResult<void> result;
  // The thread fails on its own time, so the first sends may still succeed. The loop goes on until
  // one reports the error, with 100 documents of 10000 bytes as its bound.
  for (int i = 0; i < 100 && result; ++i) result = (*w)->store_bytes(doc_bytes(10000, 1));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "disk on fire");
  // The failed send has already collected the thread's result, so closing can't return the disk
  // error a second time.
  auto closed = (*w)->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "Thread already joined.");
}

TEST(StoreCompression, AnnouncedSizesAreCheckedBeforeAllocating) {
  Bytes block = doc_bytes(5000, 3);
  Bytes stored;
  ASSERT_TRUE(compress_block(Compressor::kLz4, block, stored));
  auto back = decompress_block(Compressor::kLz4, stored);
  ASSERT_TRUE(back);
  EXPECT_EQ(Bytes(back->span().begin(), back->span().end()), block);

  Bytes lying = stored;
  const std::uint32_t huge = 0x7FFFFFFF;
  // The stored block begins with its decompressed size in 4 bytes. This one announces 2^31 - 1
  // bytes for data that holds 5000.
  std::memcpy(lying.data(), &huge, 4);
  auto refused = decompress_block(Compressor::kLz4, lying);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, common::IoErrorKind::kInvalidData);

  // Here the announced size is right but the data ends 3 bytes early, so it is decompression that
  // fails. The last case is shorter than the size field itself.
  Bytes cut(stored.begin(), stored.end() - 3);
  EXPECT_EQ(decompress_block(Compressor::kLz4, cut).error().message,
            "doc store block not completely decompressed, data corruption");
  EXPECT_FALSE(decompress_block(Compressor::kLz4, Bytes{1, 0}));
}

TEST(StoreSkipIndex, DamagedLayerTablesAndPointersAreRefused) {
  // Layer ends that decrease, or pass the end of the bytes.
  EXPECT_FALSE(SkipIndex::open(common::OwnedBytes(Bytes{0x82, 0x83, 0x81, 1, 2, 3})));
  EXPECT_FALSE(SkipIndex::open(common::OwnedBytes(Bytes{0x81, 0x85, 1})));
  // A top checkpoint pointing far beyond layer 0.
  Bytes top;
  // Its byte range, 1000 to 1010, lies outside a layer 0 that holds one small checkpoint block.
  StoreCheckpoint far{0, 5, 1000, 1010};
  serialize_checkpoint_block(std::span(&far, 1), top);
  Bytes bottom;
  StoreCheckpoint block{0, 5, 0, 10};
  serialize_checkpoint_block(std::span(&block, 1), bottom);
  // Two layers: the count, then each layer's end measured from the start of the first layer, then
  // the layers with the top one first.
  Bytes file{0x82};
  common::write_vint_bytes(top.size(), file);
  common::write_vint_bytes(top.size() + bottom.size(), file);
  file.insert(file.end(), top.begin(), top.end());
  file.insert(file.end(), bottom.begin(), bottom.end());
  auto index = SkipIndex::open(common::OwnedBytes(file));
  // Opening accepts the index, as its layer table is in order; the bad pointer comes out when a
  // seek follows it.
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->seek(0));
}

// Layers that nest are searched in memory: every document of a generated store of three skip
// layers, and ids past its end, get the checkpoint the walk down the stored layers gets.
TEST_F(StoreFiles, NestedSkipLayersAnswerEverySeekAsTheWalkDoes) {
  std::vector<Bytes> docs;
  for (int i = 0; i < 4000; ++i) docs.push_back(doc_bytes(static_cast<std::size_t>(i * 13 % 90), static_cast<std::uint8_t>(i)));
  write("nest.store", docs, opts(256));
  // No block is read in this test, so the reader needs no cache.
  auto reader = open(slice("nest.store"), 0);
  const SkipIndex& index = reader->skip_index();
  ASSERT_GT(index.layer_count(), 2u);
  EXPECT_TRUE(index.layers_nest());
  // Runs three ids past the end, where both ways must agree on finding nothing.
  for (std::uint32_t d = 0; d < docs.size() + 3; ++d) {
    auto fast = index.seek(d);
    auto walked = index.seek_through_layers(d);
    ASSERT_TRUE(fast && walked) << d;
    ASSERT_EQ(*fast, *walked) << d;
    EXPECT_EQ(fast->has_value(), d < docs.size()) << d;
  }
}

// Layers that do not nest (an upper checkpoint covering another block's documents) are walked
// as stored, errors included.
TEST(StoreSkipIndex, LayersThatDoNotNestAreWalked) {
  // Layer 0: two blocks of two checkpoints; the top layer's second checkpoint claims documents
  // its block does not hold.
  const StoreCheckpoint low[] = {{0, 5, 0, 10}, {5, 9, 10, 20}, {9, 12, 20, 30}, {12, 20, 30, 40}};
  Bytes bottom;
  serialize_checkpoint_block(std::span(low, 2), bottom);
  // Where the second checkpoint block starts within layer 0. The top checkpoints use it as the
  // border between their two byte ranges.
  const std::uint64_t first_end = bottom.size();
  serialize_checkpoint_block(std::span(low + 2, 2), bottom);
  // Builds the same index with a chosen end for the second top checkpoint. The block below it
  // covers documents 9 to 19, so the layers nest when the end is 20.
  auto index_with_top = [&](std::uint32_t second_doc_end) {
    const StoreCheckpoint top_cps[] = {{0, 9, 0, first_end}, {9, second_doc_end, first_end, bottom.size()}};
    Bytes top;
    serialize_checkpoint_block(std::span(top_cps, 2), top);
    Bytes file{0x82};
    common::write_vint_bytes(top.size(), file);
    common::write_vint_bytes(top.size() + bottom.size(), file);
    file.insert(file.end(), top.begin(), top.end());
    file.insert(file.end(), bottom.begin(), bottom.end());
    return SkipIndex::open(common::OwnedBytes(file));
  };
  auto nested = index_with_top(20);
  ASSERT_TRUE(nested);
  EXPECT_TRUE(nested->layers_nest());
  auto skewed = index_with_top(30);  // documents 20 to 29 are in no layer-0 checkpoint
  ASSERT_TRUE(skewed);
  EXPECT_FALSE(skewed->layers_nest());
  // Covers documents both layers hold, 20 to 29, which the skewed top layer alone claims, and 30
  // and 31, which lie past both.
  for (std::uint32_t d = 0; d < 32; ++d) {
    auto a = skewed->seek(d);
    auto b = skewed->seek_through_layers(d);
    ASSERT_EQ(a.has_value(), b.has_value()) << d;
    if (a) {
      EXPECT_EQ(*a, *b) << d;
    }
    // The nested index never fails: it finds a checkpoint below 20 and nothing from there on.
    auto c = nested->seek(d);
    ASSERT_TRUE(c) << d;
    EXPECT_EQ(c->has_value(), d < 20) << d;
  }
  // The walk of the skewed index finds no layer-0 checkpoint for document 25.
  EXPECT_EQ(*skewed->seek(25), std::nullopt);
}

// Stores are read with pread(), other index files through a mapping: a generated store of many
// blocks and two skip layers answers every document, and every error, the same way over both
// and over the bytes in memory.
TEST_F(StoreFiles, AStoreReadWithoutAMappingAnswersAsTheMappedOne) {
  std::vector<Bytes> docs;
  for (int i = 0; i < 3000; ++i) {
    docs.push_back(doc_bytes(static_cast<std::size_t>(i * 37 % 300), static_cast<std::uint8_t>(i)));
  }
  write("gen.store", docs, opts(1024));
  const Bytes file = file_bytes("gen.store");
  // The same bytes under another extension, because the directory picks pread() or a mapping by
  // the file's name.
  nolvo::testing::write_file(tmp_ / "gen.mapped", std::string(file.begin(), file.end()));
  // All three readers have the same capacity, so the same order of requests must give equal miss
  // counts.
  auto unmapped = open(slice("gen.store"), 10);
  auto mapped = open(slice("gen.mapped"), 10);
  auto in_memory = open(common::file_slice_from_bytes(common::OwnedBytes(file)), 10);
  ASSERT_GT(unmapped->checkpoints().size(), 64u);  // more than one skip layer
  ASSERT_GT(unmapped->skip_index().layer_count(), 1u);
  EXPECT_EQ(dir_.mapped_file_count(), 1u);  // "gen.mapped" only
  EXPECT_EQ(unmapped->checkpoints(), mapped->checkpoints());
  EXPECT_EQ(unmapped->checkpoints(), in_memory->checkpoints());
  // Every document, in an order that leaves and comes back to blocks, and one past the end.
  for (std::uint32_t k = 0; k <= docs.size(); ++k) {
    // 7919 shares no factor with 3000, so the products modulo 3000 visit each id exactly once, in
    // jumps. The last round asks for 3000 itself.
    const std::uint32_t d = k == docs.size() ? k : (k * 7919) % static_cast<std::uint32_t>(docs.size());
    auto a = fetch_document_bytes(*unmapped, d);
    auto b = fetch_document_bytes(*mapped, d);
    auto c = fetch_document_bytes(*in_memory, d);
    ASSERT_EQ(a.has_value(), b.has_value()) << d;
    ASSERT_EQ(a.has_value(), c.has_value()) << d;
    if (!a) {
      EXPECT_EQ(core::format_index_error(a.error()), core::format_index_error(b.error()));
      EXPECT_EQ(core::format_index_error(a.error()), core::format_index_error(c.error()));
      EXPECT_EQ(a.error().text(), "Failed to lookup Doc #3000.");
      continue;
    }
    EXPECT_EQ(Bytes(a->span().begin(), a->span().end()), docs[d]) << d;
    EXPECT_EQ(Bytes(b->span().begin(), b->span().end()), docs[d]) << d;
    EXPECT_EQ(Bytes(c->span().begin(), c->span().end()), docs[d]) << d;
  }
  EXPECT_EQ(unmapped->cache_stats().misses, mapped->cache_stats().misses);
  EXPECT_EQ(dir_.mapped_read_faults(), 0u);
}

// A store cut by another program while it is open: a block not yet read fails with a clear
// error and is counted as damage, like a read of a cut mapping; reopened, it is refused.
TEST_F(StoreFiles, AStoreCutWhileOpenFailsItsReadsAndIsCountedAsDamage) {
  std::vector<Bytes> docs;
  for (int i = 0; i < 400; ++i) docs.push_back(doc_bytes(100, static_cast<std::uint8_t>(i)));
  write("cut.store", docs, opts(1024));
  // Capacity 0 matters: with a cache, the second fetch of document 0 would be answered from memory
  // and would not show that the cut file can still be read.
  auto reader = open(slice("cut.store"), 0);
  ASSERT_TRUE(fetch_document_bytes(*reader, 0));
  // Blocks hold ten documents (10 * 108 exceeds 1024), so 2000 bytes keep the first one and lose
  // the last, along with the skip index and footer. The open reader already has those two in
  // memory.
  ASSERT_EQ(::truncate((tmp_ / "cut.store").c_str(), 2000), 0);
  core::DamageScope scope;
  auto first = fetch_document_bytes(*reader, 0);  // its block lies before the cut
  ASSERT_TRUE(first);
  EXPECT_EQ(Bytes(first->span().begin(), first->span().end()), docs[0]);
  // A read before the cut must not be noted as damage.
  EXPECT_EQ(scope.take(), std::nullopt);
  auto last = fetch_document_bytes(*reader, 399);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().kind(), core::IndexEngineErrorKind::kIoError);
  const std::string text = core::format_index_error(last.error());
  EXPECT_NE(text.find("failed to fill whole buffer"), std::string::npos) << text;
  EXPECT_EQ(dir_.mapped_read_faults(), 1u);
  // The caller gets an I/O error, while the scope separately records data corruption for the same
  // read.
  auto damage = scope.take();
  ASSERT_TRUE(damage);
  EXPECT_EQ(damage->kind(), core::IndexEngineErrorKind::kDataCorruption);
  // The file no longer ends in its footer, so a fresh open has nothing valid to start from.
  EXPECT_FALSE(StoreReader::open(slice("cut.store"), 0));
}

}  // namespace
}  // namespace obrinda::store
