/*
 * Checks the prefix walk on an index of two segments where some keys of the first are deleted. The
 * keys cover a term held only by a deleted document, one deleted and added again, one live in both
 * segments, and neighbours just outside the prefix. A helper collects the visited keys in order,
 * so the comparisons check order and duplicates too.
 */
#include "obrinda/reader/live_terms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrinda/indexer/index_writer.hpp"
#include "obrinda/indexer/index_writer_test_support.hpp"
#include "obrinda/reader/index_reader.hpp"
#include "testing/temp_dir.hpp"

namespace obrinda::reader {
namespace {

using indexer::testing::keyed_document;
using indexer::testing::kKeyField;

schema::Term key_prefix(std::string_view text) { return schema::Term::from_field_text(kKeyField, text); }

TEST(LiveTerms, EachLiveKeyOnceAcrossSegmentsWithinThePrefix) {
  nolvo::testing::TempDir dir;
  auto index = index::create_index_with_schema(dir.path(), indexer::testing::keyed_schema());
  ASSERT_TRUE(index);
  {
    // Merging is off so that the two commits stay two segments, as the size check below expects.
    auto writer = indexer::IndexWriter::create(*index, 1, 20'000'000, std::make_shared<indexer::NoMergePolicy>());
    ASSERT_TRUE(writer);
    for (const char* key : {"p/again", "p/dead", "p/kept", "p", "q/other", "o/before"}) {
      ASSERT_TRUE((*writer)->add_document(keyed_document(key)));
    }
    ASSERT_TRUE((*writer)->commit());
    // "p/again" is deleted in the first segment and added again in the second; "p/dead" is
    // held by deleted documents only.
    (*writer)->delete_term_documents(schema::Term::from_field_text(kKeyField, "p/again"));
    (*writer)->delete_term_documents(schema::Term::from_field_text(kKeyField, "p/dead"));
    // These documents come after the deletes, so the new "p/again" survives them. "p/kept" is now
    // live in both segments and must still be visited once.
    for (const char* key : {"p/again", "p/kept", "p/new"}) ASSERT_TRUE((*writer)->add_document(keyed_document(key)));
    ASSERT_TRUE((*writer)->commit());
  }
  auto reader = build_manual_reader(*index);
  ASSERT_TRUE(reader);
  const SharedSearcher searcher = reader->searcher();
  ASSERT_EQ(searcher->segment_readers().size(), 2u);

  auto keys_with = [&](std::string_view prefix, std::size_t stop_after = SIZE_MAX) {
    std::vector<std::string> keys;
    auto walked = visit_live_terms_with_prefix(*searcher, key_prefix(prefix), [&](std::string_view key) {
      keys.emplace_back(key);
      // The key is stored before the answer, so a limit of 2 yields two keys and not one.
      return keys.size() < stop_after;
    });
    EXPECT_TRUE(walked) << core::format_index_error(walked.error());
    return keys;
  };
  EXPECT_EQ(keys_with("p/"), (std::vector<std::string>{"p/again", "p/kept", "p/new"}));
  // The range starts at the prefix itself, so the key "p" is included; "q/other" lies past its
  // end, "q".
  EXPECT_EQ(keys_with("p"), (std::vector<std::string>{"p", "p/again", "p/kept", "p/new"}));
  EXPECT_EQ(keys_with("p/", 2), (std::vector<std::string>{"p/again", "p/kept"})) << "false ends the walk";
  EXPECT_EQ(keys_with("p/dead"), std::vector<std::string>{});
  EXPECT_EQ(keys_with("r"), std::vector<std::string>{});
  // An empty prefix has no upper bound: "o/before", "p", "p/again", "p/kept", "p/new" and
  // "q/other" are left, without "p/dead".
  EXPECT_EQ(keys_with("").size(), 6u);
}

}  // namespace
}  // namespace obrinda::reader
