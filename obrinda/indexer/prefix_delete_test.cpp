// Deletes by term prefix and by query, through the writer's entry, on an index folder that is
// reopened after the commits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrinda/indexer/index_writer.hpp"
#include "obrinda/indexer/index_writer_test_support.hpp"
#include "obrinda/query/range_query.hpp"
#include "obrinda/query/term_query.hpp"
#include "obrinda/reader/index_reader.hpp"
#include "obrinda/reader/live_terms.hpp"
#include "testing/temp_dir.hpp"

namespace obrinda::indexer {
namespace {

using testing::keyed_document;
using testing::kKeyField;

schema::Term key_term(std::string_view text) { return schema::Term::from_field_text(kKeyField, text); }

class PrefixDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = index::create_index_with_schema(dir_.path(), testing::keyed_schema());
    ASSERT_TRUE(created) << core::format_index_error(created.error());
    open_writer(*created);
  }

  void open_writer(const index::Index& index) {
    auto created = IndexWriter::create(index, 1, 20'000'000, std::make_shared<NoMergePolicy>());
    ASSERT_TRUE(created) << core::format_index_error(created.error());
    writer_ = std::move(*created);
  }

  // One committed segment of these keys.
  void commit_keys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) ASSERT_TRUE(writer_->add_document(keyed_document(key)));
    commit();
  }

  void commit() {
    auto committed = writer_->commit();
    ASSERT_TRUE(committed) << core::format_index_error(committed.error());
  }

  // The live keys and the segment count of the folder as a fresh process opens it.
  std::vector<std::string> reopened_keys(std::size_t* segments = nullptr) {
    writer_.reset();
    auto index = index::open_index_in_directory(dir_.path());
    EXPECT_TRUE(index) << core::format_index_error(index.error());
    if (!index) return {};
    auto reader = reader::build_manual_reader(*index);
    EXPECT_TRUE(reader);
    if (!reader) return {};
    auto searcher = reader->searcher();
    if (segments) *segments = searcher->segment_readers().size();
    std::vector<std::string> keys;
    auto walked = reader::visit_live_terms_with_prefix(*searcher, key_term(""), [&](std::string_view key) {
      keys.emplace_back(key);
      return true;
    });
    EXPECT_TRUE(walked) << core::format_index_error(walked.error());
    open_writer(*index);
    return keys;
  }

  nolvo::testing::TempDir dir_;
  std::unique_ptr<IndexWriter> writer_;
};

TEST_F(PrefixDeleteTest, ReachesThePrefixAndItsExtensionsInEverySegmentAndNothingBeside) {
  commit_keys({"/a", "/a/b", "/a/b/x", "/a/bc", "/a/b-c", "/a/b.txt"});
  commit_keys({"/a/b/y/z", "/a/bc/d", "/a/c", "/z"});
  // The folder's subtree only: "/a/b/" spares the folder "/a/b" and its siblings.
  writer_->delete_term_prefix_documents(key_term("/a/b/"));
  ASSERT_TRUE(writer_->add_document(keyed_document("/a/b/new")));  // after the delete: kept
  commit();
  std::size_t segments = 0;
  EXPECT_EQ(reopened_keys(&segments),
            (std::vector<std::string>{"/a", "/a/b", "/a/b-c", "/a/b.txt", "/a/b/new", "/a/bc", "/a/bc/d", "/a/c", "/z"}));
  EXPECT_EQ(segments, 3u);

  // A raw prefix reaches every key that starts with it, the siblings that share it included.
  writer_->delete_term_prefix_documents(key_term("/a/b"));
  commit();
  EXPECT_EQ(reopened_keys(), (std::vector<std::string>{"/a", "/a/c", "/z"}));

  // The empty prefix reaches every document with a value in the field; a document without one
  // is left.
  schema::document::CompactDocument keyless;
  keyless.add_field(testing::kBodyField.id, {std::string("alpha")});
  ASSERT_TRUE(writer_->add_document(std::move(keyless)));
  writer_->delete_term_prefix_documents(key_term(""));
  commit();
  EXPECT_TRUE(reopened_keys().empty());
  writer_.reset();
  auto index = index::open_index_in_directory(dir_.path());
  ASSERT_TRUE(index);
  auto reader = reader::build_manual_reader(*index);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader::count_searcher_docs(*reader->searcher()), 1u);
}

TEST_F(PrefixDeleteTest, AnUncommittedDeleteIsDroppedWithTheWriter) {
  commit_keys({"/a/b/x", "/a/b/y"});
  writer_->delete_term_prefix_documents(key_term("/a/b/"));
  EXPECT_EQ(reopened_keys(), (std::vector<std::string>{"/a/b/x", "/a/b/y"}));
}

TEST_F(PrefixDeleteTest, DeleteByQueryQueuesCompiledQueriesAndRefusesTheOthers) {
  commit_keys({"k1", "k2", "k3"});
  auto queued = writer_->delete_query_documents(query::TermQuery(key_term("k2"), schema::IndexRecordOption::kBasic));
  ASSERT_TRUE(queued) << core::format_index_error(queued.error());
  // A range without bounds does not compile: the error comes back and nothing is deleted.
  auto refused = writer_->delete_query_documents(
      query::RangeQuery(query::Bound<schema::Term>::unbounded(), query::Bound<schema::Term>::unbounded()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::format_index_error(refused.error()), "An invalid argument was passed: 'At least one bound must be set'");
  auto after = writer_->add_document(keyed_document("k4"));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *queued + 1) << "the refused delete took no stamp";
  commit();
  EXPECT_EQ(reopened_keys(), (std::vector<std::string>{"k1", "k3", "k4"}));
}

}  // namespace
}  // namespace obrinda::indexer
