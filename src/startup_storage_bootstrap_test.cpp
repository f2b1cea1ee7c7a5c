/*
 * Checks repair and status reading against real files in temporary directories, one directory per
 * test or per damaged case. The repair tests compare the returned recovery with what is left on
 * disk and, through Records, with the exact log lines. The status tests go through to_json, so
 * they pin the form the interface receives as well as the parsing rules.
 */
#include "src/startup_storage_bootstrap.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::startup_storage_bootstrap {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Asks the system directly, so the checks don't depend on the platform layer that the tested code
// uses.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Log records of the module, as "level|message".
class Records {
 public:
  // The sink holds a pointer to this object, so the destructor has to remove it before lines goes
  // away. Records of other targets are dropped, which lets the tests compare the whole list.
  Records() {
    log::set_sink([this](const log::Record& r) {
      if (r.target == kLogTarget) lines.push_back(std::to_string(static_cast<int>(r.level)) + "|" + std::string(r.message));
    });
  }
  ~Records() { log::set_sink(nullptr); }
  std::vector<std::string> lines;
};

TEST(StorageRepairTest, WellFormedFileIsBackedUp) {
  TempDir dir;
  std::string file = dir / "user-settings.json";
  write_file(file, "{\"b\": 1,\n \"a\": [true]}");
  Records records;
  EXPECT_EQ(repair_storage_file(file), std::nullopt);
  // The odd spacing and key order must come back unchanged: the backup is a copy of the bytes, not
  // the parsed object written out again.
  EXPECT_EQ(read_file(file + ".backup"), "{\"b\": 1,\n \"a\": [true]}");
  EXPECT_TRUE(records.lines.empty());
  // Nothing there: nothing to do.
  EXPECT_EQ(repair_storage_file(dir / "none.json"), std::nullopt);
  // A missing file must not leave an empty backup behind.
  EXPECT_FALSE(exists(dir / "none.json.backup"));
}

TEST(StorageRepairTest, DamagedFiles) {
  struct Case {
    std::string content;
    std::optional<std::string> backup;
    StorageRecovery recovery;
  };
  // Each row gives the file's content, its backup if there is one, and the expected recovery.
  // Several contents are valid JSON but not objects, such as null and [1]. A backup is held to the
  // same rules: a byte-order mark, an array, or 300 nested arrays, which is past the 256-level
  // limit, makes it unusable. The row with an explicit length of 7 keeps the zero byte inside the
  // string, where a plain literal would end at it.
  const Case cases[] = {
      {"", std::string("{\"a\":1}"), StorageRecovery::kRestoredFromBackup},
      {"null", std::nullopt, StorageRecovery::kResetToDefaults},
      {"[1]", std::string("{\"a\":1}"), StorageRecovery::kRestoredFromBackup},
      {"\xEF\xBB\xBF{\"a\":2}", std::string("{\"a\":1}"), StorageRecovery::kRestoredFromBackup},
      {"{\"a\":1,}", std::string("[2]"), StorageRecovery::kResetToDefaults},  // damaged back-up unused
      {"{\"a\":\"\xff\"}", std::string("\xEF\xBB\xBF{}"), StorageRecovery::kResetToDefaults},
      // Nesting past the parser's limit is damage; the good back-up is kept and restored.
      {"{\"a\":" + std::string(50000, '[') + std::string(50000, ']') + "}", std::string("{\"a\":1}"),
       StorageRecovery::kRestoredFromBackup},
      {std::string("{}\0\x01junk", 7), std::string("{\"a\":1}"), StorageRecovery::kRestoredFromBackup},
      {"", "{\"b\":" + std::string(300, '[') + std::string(300, ']') + "}", StorageRecovery::kResetToDefaults},
  };
  for (const auto& c : cases) {
    // A fresh directory for each row, so that a backup from one row can't rescue the next.
    TempDir dir;
    std::string file = dir / "user-settings.json";
    write_file(file, c.content);
    // An older ".corrupt" is already there, so the later comparison shows that it is replaced and
    // doesn't block the move.
    write_file(file + ".corrupt", "older damage");
    if (c.backup) write_file(file + ".backup", *c.backup);
    Records records;
    EXPECT_EQ(repair_storage_file(file), c.recovery) << c.content;
    EXPECT_EQ(read_file(file + ".corrupt"), c.content);
    if (c.backup) {
      EXPECT_EQ(read_file(file + ".backup"), *c.backup);  // never changed
    }
    if (c.recovery == StorageRecovery::kRestoredFromBackup) {
      EXPECT_EQ(read_file(file), *c.backup);
      // Comparing the whole vector also proves that nothing else was logged. The leading 2 is the
      // numeric level of a warning.
      EXPECT_EQ(records.lines, std::vector<std::string>{"2|Storage file '" + file +
                                                        "' was damaged and was restored from its backup"});
    } else {
      // After a reset no file is left at the path; repair does not write a default one.
      EXPECT_FALSE(exists(file));
      EXPECT_EQ(records.lines, std::vector<std::string>{"2|Storage file '" + file +
                                                        "' was damaged and had no usable backup, so it was reset"});
    }
  }
}

TEST(StorageRepairTest, RepairsFourFilesInOrder) {
  TempDir dir;
  std::array<std::string, 4> paths{dir / "a.json", dir / "b.json", dir / "c.json", dir / "d.json"};
  write_file(paths[0], "{}");
  write_file(paths[1], "");
  // "1" is valid JSON but not an object, so it counts as damaged and its backup is used.
  write_file(paths[2], "1");
  write_file(paths[2] + ".backup", "{\"x\":1}");
  auto outcome = repair_storage_files(paths);
  EXPECT_EQ(outcome[0], std::nullopt);
  EXPECT_EQ(outcome[1], StorageRecovery::kResetToDefaults);
  EXPECT_EQ(outcome[2], StorageRecovery::kRestoredFromBackup);
  // The fourth file was never created: missing gives the same empty result as healthy.
  EXPECT_EQ(outcome[3], std::nullopt);
}

TEST(StorageStatusTest, StatusAndSchemaVersion) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string status;
    OrderedJson schema;
  };
  // A null schema means that no version was taken. The two large numbers sit on either side of the
  // int64_t limit: 9223372036854775807 is its maximum and is kept, while the larger one is dropped
  // without changing "ready". Bad UTF-8 is the one row with "error"; the byte-order mark is valid
  // UTF-8 and fails only in the parser.
  const Case cases[] = {
      {R"({"__schemaVersion": 3, "b": {"y": 1, "x": 2}, "a": 0})", "ready", 3},
      {R"({"__schemaVersion": -7})", "ready", -7},
      {R"({"__schemaVersion": 3.0})", "ready", nullptr},
      {R"({"__schemaVersion": "3"})", "ready", nullptr},
      {R"({"__schemaVersion": 18446744073709551615})", "ready", nullptr},
      {R"({"__schemaVersion": 9223372036854775807})", "ready", 9223372036854775807LL},
      {R"({"a": 1})", "ready", nullptr},
      {"[1]", "invalid", nullptr},
      {"", "invalid", nullptr},
      {"\xEF\xBB\xBF{}", "invalid", nullptr},
      {"{} x", "invalid", nullptr},
      {"{\"a\":\"\xff\"}", "error", nullptr},
  };
  for (const auto& c : cases) {
    std::string file = dir / "user-settings.json";
    write_file(file, c.content);
    OrderedJson entry = to_json(read_storage_file_status(file, "__schemaVersion"));
    EXPECT_EQ(entry.at("status"), c.status) << c.content;
    EXPECT_EQ(entry.at("schemaVersion"), c.schema) << c.content;
    EXPECT_EQ(entry.at("path"), file);
    // Reading a file never sets a recovery; that is added later, from the repair outcome.
    EXPECT_EQ(entry.at("recovery"), nullptr);
    // An error text and a data object exclude each other: "ready" has data and no error, and the
    // other statuses here have the reverse.
    EXPECT_EQ(entry.at("error").is_null(), c.status == "ready") << c.content;
    EXPECT_EQ(entry.at("data").is_object(), c.status == "ready") << c.content;
  }
  // Keys of the data come out sorted at every depth; the last of a doubled key wins.
  write_file(dir / "s.json", R"({"b": {"y": 1, "x": 2}, "a": 0, "a": 5})");
  OrderedJson entry = to_json(read_storage_file_status(dir / "s.json", std::nullopt));
  EXPECT_EQ(dump_compact(entry.at("data")), R"({"a":5,"b":{"x":2,"y":1}})");
  EXPECT_EQ(to_json(read_storage_file_status(dir / "none.json", std::nullopt)).at("status"), "missing");
  write_file(dir / "n.json", "5");
  EXPECT_EQ(to_json(read_storage_file_status(dir / "n.json", std::nullopt)).at("error"), "Expected a JSON object");
  // Far past the nesting limit, so the parser has to stop with an error instead of exhausting the
  // stack.
  write_file(dir / "deep.json", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
  OrderedJson deep = to_json(read_storage_file_status(dir / "deep.json", std::nullopt));
  EXPECT_EQ(deep.at("status"), "invalid");
  EXPECT_EQ(deep.at("error"), "JSON nested deeper than 256 levels");
  // Without a schema key the version is never read.
  write_file(dir / "v.json", R"({"__schemaVersion": 3})");
  EXPECT_EQ(to_json(read_storage_file_status(dir / "v.json", std::nullopt)).at("schemaVersion"), nullptr);
}

}  // namespace
}  // namespace nolvo::startup_storage_bootstrap
