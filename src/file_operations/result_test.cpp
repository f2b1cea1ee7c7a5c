/*
 * Compares complete serialised strings, so key order and the difference between null and 0 are
 * checked along with the values, and then the two error wordings for the same codes.
 */
#include "src/file_operations/result.hpp"

#include <gtest/gtest.h>

namespace nolvo::file_operations {
namespace {

TEST(FileOperationResult, ShapesInKeyOrder) {
  EXPECT_EQ(serialize_file_operation_result(FileOperationResult::one_done()).dump(),
            R"({"success":true,"error":null,"copied_count":1,"failed_count":0,"skipped_count":0,"moved_paths":[]})");
  EXPECT_EQ(serialize_file_operation_result(FileOperationResult::refused("Name cannot be empty")).dump(),
            R"({"success":false,"error":"Name cannot be empty","copied_count":null,"failed_count":null,"skipped_count":null,"moved_paths":[]})");
  FileOperationResult r = FileOperationResult::one_failed("x");
  // The invalid byte in `to` has to come out as the replacement character.
  r.moved_paths.push_back({"/a/b", "/c/\xff"});
  // Set to show that it leaves no trace in the JSON.
  r.cancelled = true;
  EXPECT_EQ(serialize_file_operation_result(r).dump(),
            R"({"success":false,"error":"x","copied_count":null,"failed_count":1,"skipped_count":null,"moved_paths":[{"from":"/a/b","to":"/c/�"}]})");
}

TEST(FileOperationResult, ErrorTexts) {
  platform::SysError denied{5};
  EXPECT_EQ(system_error_text(denied), "Access is denied. (os error 5)");
  // The same code 5 as above, now as an HRESULT padded to eight digits.
  EXPECT_EQ(windows_error_text(denied), "Access is denied. (0x80070005)");
  // 183 is 0xB7, which also shows that the hex digits are upper-case.
  EXPECT_EQ(windows_error_text(platform::SysError{183}),
            "Cannot create a file when that file already exists. (0x800700B7)");
}

}  // namespace
}  // namespace nolvo::file_operations
