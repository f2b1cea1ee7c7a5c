/*
 * Checks that the facts kept per block of stored documents agree with those read from each
 * document directly, and that the cache respects its searcher, its stop callback and its byte
 * budget. The fixture commits paths to a temporary index and reloads the reader; a test then takes
 * a searcher and binds a cache to it, so the searcher has to be taken after the paths are added.
 * The last test fills a block by hand, without an index.
 */
#include "src/global_search/internal/candidate_facts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/global_search/internal/index_dirs.hpp"
#include "src/global_search/test_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::global_search {
namespace {

namespace ob = obrinda;

class CandidateFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_or_create_search_index(dir_.path() + "/index", fixture::kFast);
    ASSERT_TRUE(opened) << opened.error().message;
    handles_ = std::move(*opened);
  }

  // Stores one document per path (a trailing '/' marks a folder), in one commit.
  void add(const std::vector<std::string>& stored) {
    auto writer = create_search_index_writer(*handles_.index);
    ASSERT_TRUE(writer) << writer.error().message;
    for (std::string path : stored) {
      const bool is_dir = path.ends_with('/');
      // The slash goes before the name is cut: "/home/ana/Folder 1/" must give "Folder 1", and
      // with the slash left on, the text after the last '/' would be empty.
      if (is_dir) path.pop_back();
      const std::string name = path.substr(path.rfind('/') + 1);
      EntryDocumentValues values{path, name, is_dir, 1'700'000'000'000, 7};
      ASSERT_TRUE((*writer)->add_document(entry_document(handles_.fields, values)));
    }
    ASSERT_TRUE((*writer)->commit());
    ASSERT_TRUE(handles_.reader->reload());
  }

  // Every document of `searcher`: the kept facts equal those read from the document itself.
  void expect_facts_of_every_document(CandidateFactsCache& cache, const ob::reader::SharedSearcher& searcher) {
    const IgnoreMatcher ignore = build_ignore_matcher_with_fixed({});
    size_t documents = 0;
    for (uint32_t ord = 0; ord < searcher->segment_readers().size(); ++ord) {
      const uint32_t max_doc = searcher->segment_readers()[ord]->max_doc();
      for (uint32_t d = 0; d < max_doc; ++d, ++documents) {
        const ob::HitAddress address{ord, d};
        const BlockFacts* block = cache.block_of(*searcher, address);
        ASSERT_NE(block, nullptr) << d;
        auto doc = searcher->doc(address);
        ASSERT_TRUE(doc) << d;
        std::string root;
        const DocumentFacts direct = read_document_facts(*doc, handles_.fields, ignore, root);
        const DocumentFacts kept = block->at(d);
        EXPECT_EQ(kept.usable, direct.usable) << d;
        EXPECT_EQ(kept.is_file, direct.is_file) << d;
        EXPECT_EQ(kept.is_dir, direct.is_dir) << d;
        EXPECT_EQ(kept.name, direct.name) << d;
        EXPECT_EQ(kept.root, direct.root) << d;
      }
      EXPECT_EQ(cache.block_of(*searcher, {ord, max_doc}), nullptr);  // past the last document
    }
    // block_of ran once per document although documents share blocks; equality shows that each
    // block was counted once and that the budget left none out.
    EXPECT_EQ(cache.kept_documents(), documents);
  }

  // Declared before handles_, so it is destroyed after them and the folder outlives the open
  // index.
  testing::TempDir dir_{fixture::fixture_base()};
  SearchIndexHandles handles_;
};

TEST_F(CandidateFactsTest, KeptFactsAreThoseOfTheDocuments) {
  std::vector<std::string> paths;
  // 500 paths of each kind, in one commit. The checks below count on document id i being path i:
  // id 3 is "C:/Users/ana/Ärger 3.txt".
  for (int i = 0; i < 3000; ++i) {
    switch (i % 6) {
      case 0: paths.push_back("/home/ana/report_" + std::to_string(i) + ".pdf"); break;
      case 1: paths.push_back("/home/ana/Folder " + std::to_string(i) + "/"); break;
      case 2: paths.push_back("/home/ana/node_modules/pkg" + std::to_string(i)); break;  // on the skip list
      case 3: paths.push_back("C:/Users/ana/Ärger " + std::to_string(i) + ".txt"); break;
      case 4: paths.push_back("d:/backup/" + std::to_string(i) + "/"); break;
      default: paths.push_back("/$Recycle.Bin/old" + std::to_string(i)); break;  // on the skip list
    }
  }
  add(paths);
  const ob::reader::SharedSearcher searcher = handles_.reader->searcher();
  ASSERT_GT(searcher->store_readers().front()->checkpoints().size(), 8u);  // many blocks, two skip layers
  CandidateFactsCache cache(searcher, handles_.fields);
  ASSERT_TRUE(cache.serves(searcher, handles_.fields));
  expect_facts_of_every_document(cache, searcher);
  // Read once: asked again, the same kept block.
  EXPECT_EQ(cache.block_of(*searcher, {0, 5}), cache.block_of(*searcher, {0, 6}));
  EXPECT_EQ(cache.block_of(*searcher, {0, 1})->at(1).name, "Folder 1");
  // Ids 5 and 2 are "/$Recycle.Bin/old5" and "/home/ana/node_modules/pkg2": a skipped document
  // still has its entry in the block, marked not usable.
  EXPECT_FALSE(cache.block_of(*searcher, {0, 5})->at(5).usable);
  EXPECT_FALSE(cache.block_of(*searcher, {0, 2})->at(2).usable);
  // The drive letter keeps its stored case, "C:/" for id 3 and "d:/" for id 4; a path without a
  // drive has the root "/".
  EXPECT_EQ(cache.block_of(*searcher, {0, 3})->at(3).root, "C:/");
  EXPECT_EQ(cache.block_of(*searcher, {0, 4})->at(4).root, "d:/");
  EXPECT_EQ(cache.block_of(*searcher, {0, 0})->at(0).root, "/");
  EXPECT_EQ(cache.block_of(*searcher, {7, 0}), nullptr);  // no such segment
}

// All blocks read ahead, over several segments, hold what each document holds; a read told to
// stop keeps nothing more, and the next one goes on.
TEST_F(CandidateFactsTest, AllBlocksReadAhead) {
  for (int commit = 0; commit < 3; ++commit) {
    std::vector<std::string> paths;
    for (int i = 0; i < 1500; ++i) {
      // Where i % 3 is 0 the path lies under node_modules, so 500 of each 1500 are on the skip
      // list. The 4500 expected below, 3 * 1500, shows that those are kept and counted too.
      paths.push_back(i % 3 ? "/home/ana/notes " + std::to_string(commit) + "-" + std::to_string(i) + ".md"
                            : "/home/ana/node_modules/m" + std::to_string(i));
    }
    add(paths);
  }
  const ob::reader::SharedSearcher searcher = handles_.reader->searcher();
  ASSERT_EQ(searcher->segment_readers().size(), 3u);
  CandidateFactsCache cache(searcher, handles_.fields);
  // The callback asks to stop from the start, so the read returns false with nothing kept; the
  // same cache then serves for the full read.
  EXPECT_FALSE(cache.read_all_blocks(*searcher, [] { return true; }));
  EXPECT_EQ(cache.kept_documents(), 0u);
  EXPECT_TRUE(cache.read_all_blocks(*searcher, [] { return false; }));
  EXPECT_EQ(cache.kept_documents(), 4500u);
  const size_t bytes = cache.kept_bytes();
  EXPECT_TRUE(cache.read_all_blocks(*searcher, [] { return false; }));  // nothing read twice
  EXPECT_EQ(cache.kept_bytes(), bytes);
  expect_facts_of_every_document(cache, searcher);
}

TEST_F(CandidateFactsTest, ANewSearcherGetsNewFacts) {
  add({"/data/first.txt"});
  CandidateFactsSlot slot;
  const ob::reader::SharedSearcher before = handles_.reader->searcher();
  // A lone query keeps nothing; the second on the same searcher starts the cache.
  EXPECT_EQ(slot.for_searcher(before, handles_.fields), nullptr);
  const auto cache = slot.for_searcher(before, handles_.fields);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(slot.for_searcher(before, handles_.fields), cache);
  ASSERT_NE(cache->block_of(*before, {0, 0}), nullptr);

  add({"/data/second/"});
  const ob::reader::SharedSearcher after = handles_.reader->searcher();
  ASSERT_NE(after, before);
  EXPECT_FALSE(cache->serves(after, handles_.fields));
  // The count starts again with a new searcher: the earlier calls made with the old one do not
  // help it to a cache.
  EXPECT_EQ(slot.for_searcher(after, handles_.fields), nullptr);
  const auto renewed = slot.for_searcher(after, handles_.fields);
  ASSERT_NE(renewed, nullptr);
  EXPECT_NE(renewed, cache);
  EXPECT_EQ(renewed->kept_documents(), 0u);
  expect_facts_of_every_document(*renewed, after);

  // Other fields, or a cleared slot: read again.
  GlobalSearchFields other = handles_.fields;
  // A single differing field is enough for serves to refuse, since the kept facts were read
  // through the original fields.
  other.name = other.path;
  EXPECT_FALSE(renewed->serves(after, other));
  slot.clear();
  EXPECT_EQ(slot.for_searcher(after, handles_.fields), nullptr);
  const auto again = slot.for_searcher(after, handles_.fields);
  EXPECT_NE(again, nullptr);
  EXPECT_NE(again, renewed);
}

TEST_F(CandidateFactsTest, PastTheBudgetBlocksAreNotKept) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3000; ++i) paths.push_back("/home/ana/notes " + std::to_string(i) + ".txt");
  add(paths);
  const ob::reader::SharedSearcher searcher = handles_.reader->searcher();
  const auto& blocks = searcher->store_readers().front()->checkpoints();
  ASSERT_GT(blocks.size(), 4u);
  // Room for about one block: the first is kept, then nothing more.
  CandidateFactsCache probe(searcher, handles_.fields);
  // The budget is measured, not guessed: a probe cache under the default budget reads the first
  // block, whose size becomes the limit below.
  const BlockFacts* first = probe.block_of(*searcher, {0, 0});
  ASSERT_NE(first, nullptr);
  // The limit equals the first block's size exactly, so keeping that block shows that reaching the
  // limit is still allowed. The probe must stay alive, as first points to a block it keeps.
  CandidateFactsCache cache(searcher, handles_.fields, first->bytes());
  ASSERT_NE(cache.block_of(*searcher, {0, 0}), nullptr);
  EXPECT_EQ(cache.kept_bytes(), first->bytes());
  // With more than 4 blocks the last document cannot share the first block, so it needs a second
  // one, which no longer fits.
  const uint32_t last = searcher->segment_readers().front()->max_doc() - 1;
  EXPECT_EQ(cache.block_of(*searcher, {0, last}), nullptr);
  EXPECT_EQ(cache.kept_documents(), first->doc_end() - first->doc_start());
  // What was kept is still served.
  EXPECT_EQ(cache.block_of(*searcher, {0, 1})->at(1).name, "notes 1.txt");
}

// A block keeps each ASCII name's lower-cased text for scoring (the name itself where it has no
// capitals), and the name as stored; a name beyond ASCII has none.
TEST(BlockFactsTest, AsciiNamesCarryTheirLoweredText) {
  // C3 84 is one letter beyond ASCII, so that name expects no lowered text, while the empty name
  // expects an empty one. In the last name '@', '[', '`' and '{' sit directly beside the ranges
  // A-Z and a-z, so a range test off by one would change them.
  const std::vector<std::string> names{"Report.PDF", "notes 1.txt", "\xC3\x84rger.txt", "", "MiXeD_[Z]@`{}.md"};
  // The block covers ids 10 to 14. Starting above 0 exposes a mix-up between a document's id and
  // its position in the block.
  BlockFacts block(10, static_cast<uint32_t>(10 + names.size()));
  for (const std::string& name : names) ASSERT_TRUE(block.add(DocumentFacts{true, true, false, name, "/", std::nullopt}));
  block.finish();
  const std::vector<std::optional<std::string>> lowered{"report.pdf", "notes 1.txt", std::nullopt, "",
                                                        "mixed_[z]@`{}.md"};
  for (uint32_t i = 0; i < names.size(); ++i) {
    const DocumentFacts facts = block.at(10 + i);
    EXPECT_EQ(facts.name, names[i]) << i;
    EXPECT_EQ(facts.root, "/") << i;
    // Stops on a mismatch, so that a value in lowered[i] guarantees one in facts for the
    // dereference below.
    ASSERT_EQ(facts.lowered_ascii_name.has_value(), lowered[i].has_value()) << i;
    if (lowered[i]) {
      EXPECT_EQ(*facts.lowered_ascii_name, *lowered[i]) << i;
    }
  }
}

}  // namespace
}  // namespace nolvo::global_search
