// A live index damaged under the running program: the query answers an error instead of ending
// the process or spinning, the index is reported not valid and dropped, and the next scan swaps
// a rebuilt one in.

#include "src/global_search/internal/damaged_index.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "obrinda/obrinda_test_support.hpp"
#include "src/global_search/query.hpp"
#include "src/global_search/scan.hpp"
#include "src/global_search/test_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::global_search {
namespace {

namespace stdfs = std::filesystem;
namespace ob = obrinda;

GlobalSearchQueryOptions exact_options() {
  GlobalSearchQueryOptions o;
  o.limit = 1000;
  o.include_files = true;
  o.include_directories = true;
  o.exact_match = true;
  return o;
}

// Adds `delta` to the byte at `offset` of the file at `path`.
void change_byte(const std::string& path, uint64_t offset, int delta) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file);
  file.seekg(static_cast<std::streamoff>(offset));
  char byte = 0;
  file.read(&byte, 1);
  byte = static_cast<char>(byte + delta);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(&byte, 1);
}

class DamagedIndexTest : public ::testing::Test {
 public:
  void SetUp() override {
    for (const auto& part : stdfs::path(dir_.path())) ASSERT_FALSE(fixture::on_skip_list(part.string()));
    app_ = dir_ / "app";
    stdfs::create_directories(app_);
    // 300 names holding both "alpha" and "beta": their postings have full blocks and skip data.
    root_ = dir_ / "tree";
    for (int i = 0; i < 300; ++i) testing::write_file(root_ + "/alpha beta " + std::to_string(i), "x");
  }

  void scan() {
    GlobalSearchSettings settings;
    settings.drive_roots = {root_};
    settings.scan_depth = 2;
    auto run = [&](FullScanJob job) -> Result<void> {
      run_global_search_full_scan(state_, job, fixture::kFast);
      return {};
    };
    ASSERT_TRUE(start_search_scan(state_, settings, Result<std::string>(app_), run));
    ASSERT_EQ(state_.status().last_scan_outcome, ScanOutcome::kCompleted);
  }

  Result<std::vector<GlobalSearchHit>> query(std::string_view text) {
    return run_global_search_query(state_, app_, text, exact_options(), fixture::kFast);
  }

  std::string live() const { return global_search_dir(app_) + "/index"; }

  // The live files of the installed index with extension `ext`.
  std::vector<std::string> live_files(std::string_view ext) const {
    std::vector<std::string> out;
    for (const auto& segment : state_.handles().reader->searcher()->segment_readers()) {
      out.push_back(live() + "/" + segment->segment_id().uuid_string() + std::string(ext));
    }
    return out;
  }

  // Skip entry 0 of term `word` in every segment now says block 0 ends 256 documents later.
  void push_first_skip_entry_past_its_block(std::string_view word) {
    const GlobalSearchFields fields;
    const auto term = ob::schema::make_text_term(ob::schema::Field{fields.name}, word);
    auto searcher = state_.handles().reader->searcher();
    size_t changed = 0;
    for (const auto& segment : searcher->segment_readers()) {
      auto at = ob::index::testing::postings_offset(*state_.handles().index, *segment, term, 128);
      if (!at) continue;
      // The postings: skip length (one VInt byte here), then the entries, each starting with the
      // block's last document (LE32).
      change_byte(live() + "/" + at->file, at->offset + 1 + 1, 1);
      ++changed;
    }
    ASSERT_GT(changed, 0u);
  }

  testing::TempDir dir_{fixture::fixture_base()};
  std::string app_;
  std::string root_;
  GlobalSearchState state_;
};

TEST_F(DamagedIndexTest, AQueryOverDamageAnswersAnErrorAndTheNextScanSwapsIn) {
  struct Case {
    std::string name;
    std::function<void(DamagedIndexTest&)> damage;
  };
  const Case cases[] = {
      {"store truncated",
       [](DamagedIndexTest& t) {
         for (const auto& f : t.live_files(".store")) stdfs::resize_file(f, 0);
       }},
      {"term dictionary truncated",
       [](DamagedIndexTest& t) {
         for (const auto& f : t.live_files(".term")) stdfs::resize_file(f, 0);
       }},
      {"postings truncated",
       [](DamagedIndexTest& t) {
         for (const auto& f : t.live_files(".idx")) stdfs::resize_file(f, 0);
       }},
      {"skip entry past its block", [](DamagedIndexTest& t) { t.push_first_skip_entry_past_its_block("alpha"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scan();
    auto before = query("alpha beta");
    ASSERT_TRUE(before) << before.error().message;
    ASSERT_EQ(before->size(), 300u);
    ASSERT_TRUE(state_.status().is_index_valid);

    c.damage(*this);
    auto damaged = query("alpha beta");
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().message.starts_with("Data corrupted: ")) << damaged.error().message;
    // Reported and dropped: the status says so, and queries meet an empty index, not the damage.
    GlobalSearchStatus status = state_.status();
    EXPECT_FALSE(status.is_index_valid);
    EXPECT_EQ(status.indexed_item_count, 0u);
    auto after = query("alpha beta");
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_TRUE(after->empty());

    // The rebuild: a scan swaps in and queries answer from it.
    scan();
    EXPECT_TRUE(state_.status().is_index_valid);
    auto rebuilt = query("alpha beta");
    ASSERT_TRUE(rebuilt) << rebuilt.error().message;
    EXPECT_EQ(rebuilt->size(), 300u);
  }
}

}  // namespace
}  // namespace nolvo::global_search
