#include "src/global_search/internal/answer_cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/global_search/commands.hpp"
#include "src/global_search/internal/index_dirs.hpp"
#include "src/global_search/test_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::global_search {
namespace {

namespace ob = obrinda;

GlobalSearchQueryOptions all_kinds(uint64_t limit) {
  GlobalSearchQueryOptions o;
  o.limit = limit;
  o.include_files = o.include_directories = true;
  return o;
}

constexpr uint64_t kStamp = 7;

std::vector<ob::HitAddress> addresses(uint32_t n) {
  std::vector<ob::HitAddress> out;
  for (uint32_t d = 0; d < n; ++d) out.push_back({0, d});
  return out;
}

class AnswerCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_or_create_search_index(dir_.path() + "/index", fixture::kFast);
    ASSERT_TRUE(opened) << opened.error().message;
    handles_ = std::move(*opened);
  }

  // A searcher of a new commit (one more document).
  ob::reader::SharedSearcher next_searcher() {
    auto writer = create_search_index_writer(*handles_.index);
    EXPECT_TRUE(writer);
    EntryDocumentValues values{"/data/x" + std::to_string(++commits_), "x", false, 1, 1};
    EXPECT_TRUE((*writer)->add_document(entry_document(handles_.fields, values)));
    EXPECT_TRUE((*writer)->commit());
    EXPECT_TRUE(handles_.reader->reload());
    return handles_.reader->searcher();
  }

  testing::TempDir dir_{fixture::fixture_base()};
  SearchIndexHandles handles_;
  int commits_ = 0;
  AnswerCache cache_;
};

TEST_F(AnswerCacheTest, AnswersOnlyTheSameKeyOnTheSameSearcher) {
  const ob::reader::SharedSearcher searcher = handles_.reader->searcher();
  const AnswerKey key = AnswerKey::of("re", all_kinds(50), 0.9f);
  cache_.keep(searcher, kStamp, key, addresses(3));
  ASSERT_EQ(cache_.find(searcher, kStamp, key), addresses(3));

  // Every option and the threshold tell answers apart; so does the text as given.
  GlobalSearchQueryOptions o = all_kinds(50);
  std::vector<AnswerKey> others{AnswerKey::of("Re", o, 0.9f), AnswerKey::of("re ", o, 0.9f),
                                AnswerKey::of("re", all_kinds(51), 0.9f), AnswerKey::of("re", o, 0.65f)};
  for (bool GlobalSearchQueryOptions::*flag :
       {&GlobalSearchQueryOptions::include_files, &GlobalSearchQueryOptions::include_directories,
        &GlobalSearchQueryOptions::exact_match, &GlobalSearchQueryOptions::typo_tolerance}) {
    GlobalSearchQueryOptions changed = o;
    changed.*flag = !(changed.*flag);
    others.push_back(AnswerKey::of("re", changed, 0.9f));
  }
  for (const AnswerKey& other : others) EXPECT_FALSE(cache_.find(searcher, kStamp, other)) << other.query;

  // Another searcher: nothing of the one before is answered, and it stays dropped.
  const ob::reader::SharedSearcher next = next_searcher();
  EXPECT_FALSE(cache_.find(next, kStamp, key));
  EXPECT_FALSE(cache_.find(searcher, kStamp, key));
  EXPECT_EQ(cache_.size(), 0u);

  // Other index files: dropped too; an unknown stamp keeps and answers nothing.
  cache_.keep(next, kStamp, key, addresses(1));
  EXPECT_FALSE(cache_.find(next, kStamp + 1, key));
  EXPECT_FALSE(cache_.find(next, kStamp, key));
  cache_.keep(next, 0, key, addresses(1));
  EXPECT_FALSE(cache_.find(next, 0, key));
  EXPECT_EQ(cache_.size(), 0u);
}

// The stamp of the index folder follows a file cut or written in place, added or removed.
TEST_F(AnswerCacheTest, TheStampFollowsTheIndexFiles) {
  const std::string folder = dir_.path() + "/index";
  const uint64_t first = index_files_stamp(folder);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(index_files_stamp(folder), first);
  next_searcher();
  const uint64_t committed = index_files_stamp(folder);
  EXPECT_NE(committed, first);
  std::string store;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().extension() == ".store") store = e.path().string();
  }
  ASSERT_FALSE(store.empty());
  const auto size = std::filesystem::file_size(store);
  std::filesystem::resize_file(store, size - 1);
  const uint64_t cut = index_files_stamp(folder);
  EXPECT_NE(cut, committed);
  std::filesystem::resize_file(store, size);
  EXPECT_NE(index_files_stamp(folder), cut);
  EXPECT_EQ(index_files_stamp(folder + "/none"), 0u);
}

TEST_F(AnswerCacheTest, KeepsTheLastUsedWithinItsBounds) {
  const ob::reader::SharedSearcher searcher = handles_.reader->searcher();
  auto key = [](size_t i) { return AnswerKey::of("q" + std::to_string(i), all_kinds(10), 0.5f); };
  for (size_t i = 0; i < AnswerCache::kMaxAnswers; ++i) cache_.keep(searcher, kStamp, key(i), addresses(1));
  ASSERT_TRUE(cache_.find(searcher, kStamp, key(0)));  // used: the least recently used is now q1
  cache_.keep(searcher, kStamp, key(AnswerCache::kMaxAnswers), addresses(2));
  EXPECT_EQ(cache_.size(), AnswerCache::kMaxAnswers);
  EXPECT_TRUE(cache_.find(searcher, kStamp, key(0)));
  EXPECT_FALSE(cache_.find(searcher, kStamp, key(1)));
  EXPECT_EQ(cache_.find(searcher, kStamp, key(AnswerCache::kMaxAnswers)), addresses(2));

  // Kept again under one key: the later answer stands, once.
  cache_.keep(searcher, kStamp, key(0), addresses(4));
  EXPECT_EQ(cache_.find(searcher, kStamp, key(0)), addresses(4));
  EXPECT_EQ(cache_.size(), AnswerCache::kMaxAnswers);

  // Past the addresses' bound the least recently used answers go, as many as it takes.
  cache_.clear();
  const size_t big = AnswerCache::kMaxKeptHits;
  const size_t fit = AnswerCache::kMaxKeptAddresses / big;
  for (size_t i = 0; i < fit; ++i) cache_.keep(searcher, kStamp, key(i), addresses(static_cast<uint32_t>(big)));
  EXPECT_EQ(cache_.size(), fit);
  cache_.keep(searcher, kStamp, key(fit), addresses(static_cast<uint32_t>(big) / 2 + 1));
  EXPECT_EQ(cache_.size(), fit);
  EXPECT_FALSE(cache_.find(searcher, kStamp, key(0)));
  EXPECT_TRUE(cache_.find(searcher, kStamp, key(1)));
  // Kept again under one key does not count it twice.
  for (int n = 0; n < 3; ++n) cache_.keep(searcher, kStamp, key(1), addresses(static_cast<uint32_t>(big)));
  EXPECT_EQ(cache_.size(), fit);
  EXPECT_TRUE(cache_.find(searcher, kStamp, key(fit)));

  // An answer past the bound is not kept; clear drops all.
  cache_.keep(searcher, kStamp, key(99), addresses(AnswerCache::kMaxKeptHits + 1));
  EXPECT_FALSE(cache_.find(searcher, kStamp, key(99)));
  cache_.clear();
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_FALSE(cache_.find(searcher, kStamp, key(0)));
}

}  // namespace
}  // namespace nolvo::global_search
