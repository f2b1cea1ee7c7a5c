/*
 * Checks the identity and bookkeeping layer of segments: ids and their text forms, component file
 * names, the inventory of held meta records and the opstamp counter. Records are built by hand
 * from an id, a document count and an optional delete record, so no index or directory is
 * involved. The meta tests create an inventory first, register records in it and read its count to
 * see which records are still held. State changes go through finish_segment_meta and
 * with_delete_meta, which give new records instead of editing the one passed in.
 */
#include "obrinda/index/segment_meta.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace obrinda::index {
namespace {

SegmentId id_of(std::string_view text) { return SegmentId::parse(text).value(); }

TEST(SegmentIdTest, RandomIdsAreVersionFourAndDistinct) {
  std::unordered_set<SegmentId, SegmentIdHash> seen;
  for (int i = 0; i < 200; ++i) {
    SegmentId id = SegmentId::generate_random();
    std::string text = id.uuid_string();
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    // Of the 32 hex digits, index 12 is the UUID version and index 16 holds the variant in its top
    // bits, binary 10xx, which leaves 8, 9, a or b.
    EXPECT_EQ(text[12], '4') << text;
    EXPECT_NE(std::string_view("89ab").find(text[16]), std::string_view::npos) << text;
    EXPECT_TRUE(seen.insert(id).second) << text;
  }
}

TEST(SegmentIdTest, TextForms) {
  SegmentId id = id_of("0123456789abcdef0f1e2d3c4b5a6978");
  EXPECT_EQ(id.bytes()[0], 0x01);
  EXPECT_EQ(id.bytes()[15], 0x78);
  EXPECT_EQ(id.uuid_string(), "0123456789abcdef0f1e2d3c4b5a6978");
  EXPECT_EQ(id.hyphenated(), "01234567-89ab-cdef-0f1e-2d3c4b5a6978");
  EXPECT_EQ(id.short_uuid_string(), "01234567");
  // Upper case, braces and the urn prefix are accepted on input only; the output above is always
  // lower case, so the comparison is between ids and not between texts.
  for (std::string_view form : {"01234567-89AB-CDEF-0F1E-2D3C4B5A6978", "{01234567-89ab-cdef-0f1e-2d3c4b5a6978}",
                                "urn:uuid:01234567-89ab-cdef-0f1e-2d3c4b5a6978", "0123456789ABCDEF0F1E2D3C4B5A6978"}) {
    auto parsed = SegmentId::parse(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(*parsed, id) << form;
  }
}

TEST(SegmentIdTest, ParseFailures) {
  // Each text breaks one rule. The last is 30 hex digits plus the two bytes of one non-ASCII
  // character, so its byte length is the right 32 and only a check of the characters can refuse
  // it.
  for (std::string_view bad : {"", "0123", "0123456789abcdef0f1e2d3c4b5a697g", "01234567-89ab-cdef-0f1e_2d3c4b5a6978",
                               "{01234567-89ab-cdef-0f1e-2d3c4b5a6978", "urn:uuid:0123456789abcdef0f1e2d3c4b5a6978",
                               "0123456789abcdef0f1e2d3c4b5a69\xc3\xa9"}) {
    EXPECT_FALSE(SegmentId::parse(bad)) << bad;
  }
  EXPECT_EQ(SegmentId::parse("abc").error(), "invalid length: expected length 32 for simple format, found 3");
}

TEST(SegmentComponentTest, FileNames) {
  InnerSegmentMeta segment{id_of("0123456789abcdef0f1e2d3c4b5a6978"), 10, std::nullopt};
  const std::string stem = "0123456789abcdef0f1e2d3c4b5a6978";
  const std::pair<SegmentComponent, std::string> cases[] = {
      {SegmentComponent::kPostings, stem + ".idx"},       {SegmentComponent::kPositions, stem + ".pos"},
      {SegmentComponent::kFastFields, stem + ".fast"},    {SegmentComponent::kFieldNorms, stem + ".fieldnorm"},
      {SegmentComponent::kTerms, stem + ".term"},         {SegmentComponent::kStore, stem + ".store"},
      {SegmentComponent::kDelete, stem + ".0.del"},
  };
  for (const auto& [component, name] : cases) EXPECT_EQ(segment_component_file_name(segment, component), name);
  // The number in the name is the opstamp, not the count of deleted documents: {3, 42} gives
  // ".42.del". Without a delete record it is 0, as in the last row above.
  segment.deletes = DeleteMeta{3, 42};
  EXPECT_EQ(segment_component_file_name(segment, SegmentComponent::kDelete), stem + ".42.del");
  segment.deletes = DeleteMeta{4, 57};
  EXPECT_EQ(segment_component_file_name(segment, SegmentComponent::kDelete), stem + ".57.del");
}

TEST(SegmentMetaTest, InventoryListsARecordExactlyWhileHeld) {
  SegmentMetaInventory inventory;
  std::optional<SegmentMeta> first(std::in_place, inventory, InnerSegmentMeta{SegmentId::generate_random(), 5, std::nullopt});
  EXPECT_EQ(inventory.count(), 1u);
  std::optional<SegmentMeta> copy = first;  // a second holder shares the record
  EXPECT_EQ(inventory.count(), 1u);
  first.reset();
  ASSERT_EQ(inventory.list().size(), 1u);
  EXPECT_EQ(inventory.list().front()->max_doc, 5u);
  copy.reset();
  EXPECT_EQ(inventory.count(), 0u);
  EXPECT_TRUE(inventory.list().empty());
}

TEST(SegmentMetaTest, FinishAndDeleteRecordsMakeNewRecords) {
  SegmentMetaInventory inventory;
  SegmentId id = SegmentId::generate_random();
  SegmentMeta fresh(inventory, InnerSegmentMeta{id, 0, std::nullopt});
  // The handle is moved in so that nothing holds the record with max_doc 0 afterwards. Passing a
  // copy would keep it listed and make the count below 2.
  SegmentMeta finished = finish_segment_meta(std::move(fresh), 10);
  EXPECT_EQ(finished.id(), id);
  EXPECT_EQ(finished.max_doc(), 10u);
  EXPECT_EQ(finished.num_deleted_docs(), 0u);
  EXPECT_EQ(finished.num_docs(), 10u);
  EXPECT_FALSE(finished.has_deletes());
  EXPECT_EQ(inventory.count(), 1u);  // the unfinished record was released

  // Deleting 10 of 10 documents is the upper limit that is still allowed; num_docs is then 10 - 10
  // = 0.
  SegmentMeta all_deleted = with_delete_meta(finished, 10, 42);
  EXPECT_EQ(all_deleted.num_docs(), 0u);
  EXPECT_EQ(all_deleted.delete_opstamp(), 42u);
  EXPECT_FALSE(finished.has_deletes());  // the old record is untouched
  EXPECT_EQ(inventory.count(), 2u);
}

TEST(SegmentMetaDeathTest, BrokenPreconditionsStop) {
  SegmentMetaInventory inventory;
  SegmentMeta meta(inventory, InnerSegmentMeta{SegmentId::generate_random(), 3, std::nullopt});
  // A record can be finished only once, while its max_doc is 0; this one already has 3. Below, 4
  // deletes exceed those 3 documents.
  EXPECT_DEATH(finish_segment_meta(meta, 4), "max_doc == 0");
  EXPECT_DEATH(with_delete_meta(meta, 4, 1), "There cannot be more deleted docs than there are docs.");
}

TEST(OpstampCounterTest, FirstStampIsTheStartValue) {
  // A stamp is handed out before the counter advances: 7 first, then stamps(3) reserves 8, 9 and
  // 10 and answers the first of them, so the next is 11.
  OpstampCounter counter(7);
  EXPECT_EQ(counter.stamp(), 7u);
  EXPECT_EQ(counter.stamps(3), 8u);
  EXPECT_EQ(counter.stamp(), 11u);
}

}  // namespace
}  // namespace obrinda::index
