#pragma once
// Test support for readers: an index in a temporary folder whose "meta.json" watcher runs on a
// manual clock, segments written with the segment writer (deletions as ".del" files) and
// commits made by saving "meta.json".

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "obrinda/core/poll_clock.hpp"
#include "obrinda/directory/mmap_directory.hpp"
#include "obrinda/index/index.hpp"
#include "obrinda/indexer/segment_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace obrinda::reader::testing {

using schema::document::CompactDocument;

class DiskIndex {
 public:
  explicit DiskIndex(schema::SharedSchema schema)
      : clock_(std::make_shared<core::ManualPollClock>()), index_(create(std::move(schema))) {}
  ~DiskIndex() {
    index_.reset();
    clock_->release_all();
  }

  const index::Index& index() const { return *index_; }
  core::ManualPollClock& clock() { return *clock_; }
  const std::string& path() const { return dir_.path(); }

  // Another handle on the folder with a watcher of its own.
  std::unique_ptr<directory::MmapDirectory> open_directory(std::shared_ptr<core::PollClock> clock) const {
    auto dir = directory::MmapDirectory::open(dir_.path(), std::move(clock));
    EXPECT_TRUE(dir);
    return std::make_unique<directory::MmapDirectory>(std::move(*dir));
  }

  // A new segment; `deleted` documents are marked in a ".del" file of `delete_opstamp`.
  index::SegmentMeta segment(std::vector<CompactDocument> docs, const std::vector<DocId>& deleted = {},
                             index::Opstamp delete_opstamp = 1) {
    auto handle = indexer::testing::write_segment(*index_, std::move(docs));
    EXPECT_TRUE(handle) << core::format_index_error(handle.error());
    if (deleted.empty()) return handle->meta;
    auto bits = common::BitSet::full(handle->meta.max_doc());
    for (DocId d : deleted) EXPECT_TRUE(bits.remove(d));
    common::VecWriter bytes;
    EXPECT_TRUE(bits.serialize(bytes));
    index::SegmentMeta meta =
        index::with_delete_meta(handle->meta, static_cast<std::uint32_t>(deleted.size()), delete_opstamp);
    auto file = index_->directory().open_write(
        index::segment_component_file_name(meta.record(), index::SegmentComponent::kDelete));
    EXPECT_TRUE(file);
    EXPECT_TRUE(file->write_all(bytes.bytes()));
    EXPECT_TRUE(file->terminate());
    return meta;
  }

  // Saves "meta.json" listing `segments`.
  void commit(std::vector<index::SegmentMeta> segments) {
    index::IndexMeta meta{index_->settings(), std::move(segments), index_->schema(), ++opstamp_, std::nullopt};
    ASSERT_TRUE(index::save_metas(meta, index_->directory()));
  }

 private:
  std::unique_ptr<index::Index> create(schema::SharedSchema schema) {
    index::IndexBuilder builder;
    builder.schema = std::move(schema);
    builder.settings.docstore_compress_dedicated_thread = false;
    auto created = index::create_index_in_directory(builder, open_directory(clock_));
    EXPECT_TRUE(created) << core::format_index_error(created.error());
    return std::make_unique<index::Index>(std::move(*created));
  }

  nolvo::testing::TempDir dir_;
  std::shared_ptr<core::ManualPollClock> clock_;
  std::unique_ptr<index::Index> index_;
  index::Opstamp opstamp_ = 0;
};

}  // namespace obrinda::reader::testing
