/*
 * Exercises read_store_file against real files in a temporary folder and against a device:
 * missing, well formed, damaged, oversized and special ones. `shown` flattens a result to text, so
 * one comparison covers entries or an error, while `Warnings` captures what the store logs on the
 * side. Where both ways of handling damage run on one file, kFail goes first, because kSetAside
 * renames the file away.
 */
#include "host/core/services/internal/store_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::host::services {
namespace {

using nolvo::testing::read_file;
using nolvo::testing::TempDir;
using nolvo::testing::write_file;

// The store's warnings.
class Warnings {
 public:
  // The sink captures `this`, so the object must stay where it is while the sink is installed.
  Warnings() {
    log::set_sink([this](const log::Record& r) {
      if (r.target == kStoreLogTarget && r.level == log::Level::Warn) lines.emplace_back(r.message);
    });
  }
  // Runs before `lines` is destroyed, so no later log record can reach a dead vector.
  ~Warnings() { log::set_sink(nullptr); }
  std::vector<std::string> lines;
};

std::string shown(const Result<OrderedJson>& r) { return r ? r->dump() : "error: " + r.error().message; }

TEST(StoreFile, MissingAndWellFormedFiles) {
  TempDir dir;
  const OrderedJson defaults = {{"theme", "dark"}};
  EXPECT_EQ(shown(read_store_file(dir / "none.json", defaults, DamagedStoreFile::kSetAside)), R"({"theme":"dark"})");
  // A missing parent folder counts as a missing file, so even kFail answers the defaults.
  EXPECT_EQ(shown(read_store_file(dir / "no/such/folder.json", defaults, DamagedStoreFile::kFail)), R"({"theme":"dark"})");
  // "b" stands before "a" to show that the file's key order is kept, not sorted.
  write_file(dir / "s.json", R"({"b": 1, "a": [true]})");
  EXPECT_EQ(shown(read_store_file(dir / "s.json", defaults, DamagedStoreFile::kSetAside)), R"({"b":1,"a":[true]})");
}

// A damaged file fails a reload but is set aside by a load, which says so once.
TEST(StoreFile, DamagedFilesAreSetAsideOnceOrFail) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::string why;
  };
  // Only text that fails to parse has a parser message after the colon; "[1, 2]" parses but is no
  // object. The checks compare prefixes, so the parser's wording stays open.
  const Case cases[] = {
      {"array.json", "[1, 2]", "is not a JSON object"},
      {"text.json", "not json", "is not a JSON object: "},
      {"empty.json", "", "is not a JSON object"},
  };
  for (const Case& c : cases) {
    const std::string file = dir / c.name;
    write_file(file, c.content);
    Warnings warnings;
    auto kept = read_store_file(file, OrderedJson::object(), DamagedStoreFile::kFail);
    ASSERT_FALSE(kept) << c.name;
    EXPECT_TRUE(kept.error().message.starts_with("store file " + file + " " + c.why)) << kept.error().message;
    EXPECT_EQ(read_file(file), c.content);

    EXPECT_EQ(shown(read_store_file(file, {{"d", 1}}, DamagedStoreFile::kSetAside)), R"({"d":1})") << c.name;
    EXPECT_FALSE(nolvo::testing::entry_exists(file)) << c.name;
    EXPECT_EQ(read_file(file + ".corrupt"), c.content) << c.name;
    // The file is gone by now, so this read takes the missing-file path and adds no second
    // warning.
    EXPECT_EQ(shown(read_store_file(file, {{"d", 1}}, DamagedStoreFile::kSetAside)), R"({"d":1})") << c.name;
    ASSERT_EQ(warnings.lines.size(), 1u) << c.name;
    EXPECT_TRUE(warnings.lines[0].starts_with("Store file '" + file + "' " + c.why)) << warnings.lines[0];
    EXPECT_TRUE(warnings.lines[0].ends_with("it was moved to '" + file + ".corrupt' and the store starts from its defaults"))
        << warnings.lines[0];
  }
}

TEST(StoreFile, OversizedFilesAreDamaged) {
  TempDir dir;
  const std::string file = dir / "big.json";
  write_file(file, "{}");
  // Growing the file by truncate avoids writing 64 MiB; one byte over the limit is the smallest
  // size that is refused.
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kMaxStoreBytes + 1)), 0);
  EXPECT_EQ(shown(read_store_file(file, OrderedJson::object(), DamagedStoreFile::kFail)),
            "error: store file " + file + " is larger than 64 MiB");
  EXPECT_EQ(shown(read_store_file(file, OrderedJson::object(), DamagedStoreFile::kSetAside)), "{}");
  EXPECT_TRUE(nolvo::testing::entry_exists(file + ".corrupt"));
}

// Pipes and devices are refused unopened, never waited on, and left where they are.
TEST(StoreFile, PipesAndDevicesAreRefusedAtOnce) {
  TempDir dir;
  const std::string pipe = dir / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  for (const std::string& special : {pipe, std::string("/dev/zero")}) {
    // Even kSetAside reports an error here: the read fails before `damaged` is looked at.
    EXPECT_EQ(shown(read_store_file(special, OrderedJson::object(), DamagedStoreFile::kSetAside)),
              "error: store file " + special + " cannot be read: Access is denied. (os error 5)");
  }
  EXPECT_TRUE(nolvo::testing::entry_exists(pipe));
  EXPECT_FALSE(nolvo::testing::entry_exists(pipe + ".corrupt"));
}

}  // namespace
}  // namespace nolvo::host::services
