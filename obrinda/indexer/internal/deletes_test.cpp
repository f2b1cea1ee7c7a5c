/*
 * Checks how queued deletes reach a segment, both while it is being finished and later, when an
 * existing segment is advanced to a target opstamp. The fixture writes small segments into a RAM
 * directory and pushes deletes by key onto one queue. A test that pushes deletes takes its cursor
 * first, so the cursor sees them. Results are read back from the alive set, the delete metadata,
 * the file names and a reopened reader.
 */
#include "obrinda/indexer/internal/deletes.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "obrinda/indexer/index_writer_test_support.hpp"
#include "obrinda/indexer/segment_test_support.hpp"

namespace obrinda::indexer {
namespace {

using testing::key_query;
using testing::keyed_document;

class DeletesTest : public ::testing::Test {
 protected:
  // A segment of documents "k0".."k{n-1}" written with opstamps 0..n-1.
  index::SegmentHandle segment(int n) {
    std::vector<schema::document::CompactDocument> docs;
    for (int i = 0; i < n; ++i) docs.push_back(keyed_document("k" + std::to_string(i)));
    auto written = testing::write_segment(index_, std::move(docs));
    // The ASSERT macros only work in functions returning void, so a failed write is reported
    // through fatal here.
    if (!written) common::fatal(core::format_index_error(written.error()));
    return std::move(*written);
  }
  void delete_key(const std::string& key, index::Opstamp opstamp) {
    queue_->push({opstamp, key_query(*index_.schema(), key)});
  }
  bool exists(const std::string& name) { return *index_.directory().exists(name); }

  directory::RamDirectory ram_;
  // Must stay declared after ram_: members are initialised in declaration order, and this
  // initialiser uses ram_.
  index::Index index_ = testing::make_ram_index(testing::keyed_schema(), ram_);
  std::shared_ptr<DeleteQueue> queue_ = DeleteQueue::create();
};

TEST_F(DeletesTest, ANewSegmentLosesOnlyDocumentsOlderThanTheDelete) {
  // Documents k1 (opstamp 0), k1 (1); delete k1 at 1; k0 (2).
  index::SegmentHandle handle = index::new_index_segment(index_);
  auto writer = SegmentWriter::create(20'000'000, handle);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->add_document({0, keyed_document("k1")}));
  // Both documents carry the key k1, so only the opstamps tell them apart: document 0 has opstamp
  // 0 and document 1 has opstamp 2, one on each side of the delete at 1.
  ASSERT_TRUE((*writer)->add_document({2, keyed_document("k1")}));
  auto opstamps = std::move(**writer).finalize();
  ASSERT_TRUE(opstamps);
  auto finished = index::clone_reader_handles(index_, index::finish_segment_meta(handle.meta, 2));

  DeleteQueueCursor cursor = queue_->cursor();
  EXPECT_FALSE(*apply_deletes_in_segment_writer(finished, cursor, *opstamps));  // nothing queued
  delete_key("k1", 1);
  delete_key("k1", 5);  // newer than every document: left for later
  auto alive = apply_deletes_in_segment_writer(finished, cursor, *opstamps);
  ASSERT_TRUE(alive) << core::format_index_error(alive.error());
  ASSERT_TRUE(*alive);
  EXPECT_FALSE((*alive)->contains(0));
  EXPECT_TRUE((*alive)->contains(1));
  // The delete at 1 was consumed and the cursor rests on the one at 5, so a later advance from
  // this cursor starts there.
  ASSERT_TRUE(cursor.has_current());
  EXPECT_EQ(cursor.current().opstamp, 5u);
}

TEST_F(DeletesTest, ADeleteThatMatchesNothingWritesNoFile) {
  auto seg = segment(3);
  SegmentRecord record{seg.meta, queue_->cursor(), nullptr};
  delete_key("absent", 10);
  ASSERT_TRUE(advance_deletes_to_opstamp(index_, record, 11));
  EXPECT_FALSE(record.meta.has_deletes());
  EXPECT_EQ(record.meta.record(), seg.meta.record());
  // The delete at 10 lies below the target 11 and was consumed, although it matched nothing and
  // left the metadata alone.
  EXPECT_FALSE(record.delete_cursor.has_current());
}

TEST_F(DeletesTest, TwoAdvancesEachDeletingOneMoreWriteTwoFiles) {
  auto seg = segment(3);
  SegmentRecord record{seg.meta, queue_->cursor(), nullptr};
  delete_key("k0", 10);
  ASSERT_TRUE(advance_deletes_to_opstamp(index_, record, 11));
  // One document deleted, recorded under the target 11 rather than the delete's own opstamp 10.
  ASSERT_EQ(record.meta.deletes(), (index::DeleteMeta{1, 11}));
  const std::string first = index::segment_component_file_name(record.meta.record(), index::SegmentComponent::kDelete);

  delete_key("k2", 12);
  ASSERT_TRUE(advance_deletes_to_opstamp(index_, record, 13));
  // The count is cumulative: k0 from the first advance plus k2 from this one.
  ASSERT_EQ(record.meta.deletes(), (index::DeleteMeta{2, 13}));
  const std::string second = index::segment_component_file_name(record.meta.record(), index::SegmentComponent::kDelete);
  EXPECT_EQ(second, seg.id().uuid_string() + ".13.del");
  // The target opstamp is part of the file name, so the second advance adds a file and leaves the
  // first in place.
  EXPECT_TRUE(exists(first));
  EXPECT_TRUE(exists(second));

  const index::SegmentHandle advanced = index::clone_reader_handles(index_, record.meta);
  auto reader = index::SegmentReader::open(advanced, std::nullopt);
  ASSERT_TRUE(reader) << core::format_index_error(reader.error());
  EXPECT_EQ((*reader)->num_docs(), 1u);
  EXPECT_TRUE((*reader)->is_deleted(0));
  EXPECT_FALSE((*reader)->is_deleted(1));
  EXPECT_TRUE((*reader)->is_deleted(2));

  // Already at the target: nothing is opened or written.
  ASSERT_TRUE(advance_deletes_to_opstamp(index_, record, 13));
  EXPECT_EQ(record.meta.deletes(), (index::DeleteMeta{2, 13}));
}

TEST_F(DeletesTest, AnInMemoryAliveSetGetsItsFileAtTheNextAdvance) {
  auto seg = segment(2);
  auto alive = std::make_shared<common::BitSet>(common::BitSet::full(2));
  ASSERT_TRUE(alive->remove(1));
  SegmentRecord record{seg.meta, queue_->cursor(), alive};
  ASSERT_TRUE(advance_deletes_to_opstamp(index_, record, 4));
  // No delete is queued, yet the set already lacks document 1 of 2, so the advance records one
  // deletion at its target, 4.
  EXPECT_EQ(record.meta.deletes(), (index::DeleteMeta{1, 4}));
  EXPECT_TRUE(exists(seg.id().uuid_string() + ".4.del"));
  // Compares pointers, not contents: the record still holds the very same set.
  EXPECT_EQ(record.alive, alive);
}

}  // namespace
}  // namespace obrinda::indexer
