/*
 * Pins the exact wording that format_index_error and index_error_debug give for engine errors,
 * with one test for each function. Each error is built through a static factory of
 * IndexEngineError and then formatted, so the tests cover the path from factory to stored payload
 * to text. The expected strings are complete literals, so a change in punctuation, quoting or
 * escaping fails a test.
 */
#include "obrinda/core/index_engine_error.hpp"

#include <gtest/gtest.h>

#include "obrinda/directory/lock.hpp"

namespace obrinda::core {
namespace {

using core::LockError;
using core::OpenReadError;
using core::OpenWriteError;

// Lock and open errors appear inside the outer text in debug form: an absent lock text prints as
// None and a present one as Some(...) with quotes. Quotes within a carried message are escaped
// there, while the plain I/O row shows its message as it is.
TEST(IndexEngineErrorTest, DisplayTexts) {
  struct Case {
    // The constructor that takes a kind and a payload is private, so the rows call factories.
    IndexEngineError error;
    std::string text;
  };
  const Case cases[] = {
      {IndexEngineError::index_already_exists(), "Index already exists"},
      {IndexEngineError::system_error("x"), "System error.'x'"},
      {IndexEngineError::lock_failure(LockError::busy(), std::nullopt),
       "Failed to acquire Lockfile: LockBusy. None"},
      {IndexEngineError::lock_failure(LockError::busy(), "held"),
       "Failed to acquire Lockfile: LockBusy. Some(\"held\")"},
      {IndexEngineError::lock_failure(LockError::busy(), std::string(directory::kWriterLockFailureText)),
       "Failed to acquire Lockfile: LockBusy. Some(\"Failed to acquire index lock. If you are using a "
       "regular directory, this means there is already an `IndexWriter` working on this "
       "`Directory`, in this process or in a different process.\")"},
      {IndexEngineError::data_corruption({std::nullopt, "bad"}), "Data corrupted: 'Data corruption: bad.'"},
      {IndexEngineError::data_corruption({".managed.json", "bad"}),
       "Data corrupted: 'Data corruption (in file `.managed.json`): bad.'"},
      {IndexEngineError::open_read(OpenReadError::file_does_not_exist("meta.json")),
       "Failed to open file for read: 'FileDoesNotExist(\"meta.json\")'"},
      {IndexEngineError::open_write(OpenWriteError::file_already_exists("x")),
       "Failed to open file for write: 'FileAlreadyExists(\"x\")'"},
      {IndexEngineError::open_read(OpenReadError::io({common::IoErrorKind::kInvalidData, "bad \"magic\""}, "a.idx")),
       "Failed to open file for read: 'IoError { io_error: Custom { kind: InvalidData, error: "
       "\"bad \\\"magic\\\"\" }, filepath: \"a.idx\" }'"},
      {IndexEngineError::io(common::IoError{common::IoErrorKind::kOther, "disk full"}),
       "An IO error occurred: 'disk full'"},
      {IndexEngineError::invalid_argument("a"), "An invalid argument was passed: 'a'"},
      {IndexEngineError::error_in_thread("a"), "An error occurred in a thread: 'a'"},
      {IndexEngineError::index_builder_missing_argument("schema"),
       "Missing required index builder argument when open/create index: 'schema'"},
      {IndexEngineError::schema_error("a"), "Schema error: 'a'"},
      {IndexEngineError::internal_error("a"), "Internal error: 'a'"},
      {IndexEngineError::deserialize_error("The value could not be read: eof"),
       "Deserialize error: The value could not be read: eof"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row.
  for (const Case& c : cases) EXPECT_EQ(format_index_error(c.error), c.text);
}

// A kind without a payload prints as its bare name. A nested error prints its own debug form
// within the parentheses, and a plain text is quoted.
TEST(IndexEngineErrorTest, DebugForms) {
  EXPECT_EQ(index_error_debug(IndexEngineError::index_already_exists()), "IndexAlreadyExists");
  EXPECT_EQ(index_error_debug(IndexEngineError::schema_error("t")), "SchemaError(\"t\")");
  EXPECT_EQ(index_error_debug(IndexEngineError::lock_failure(LockError::busy(), std::nullopt)),
            "LockFailure(LockBusy, None)");
  EXPECT_EQ(index_error_debug(IndexEngineError::open_read(OpenReadError::file_does_not_exist("m"))),
            "OpenReadError(FileDoesNotExist(\"m\"))");
}

}  // namespace
}  // namespace obrinda::core
