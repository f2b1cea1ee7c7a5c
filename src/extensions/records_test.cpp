#include "src/extensions/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nolvo::extensions {
namespace {

TEST(ExtensionRecords, KeysInOrderNullsAndByteArrays) {
  EXPECT_EQ(to_json(ExtensionOperationResult{true, std::nullopt}).dump(), R"({"success":true,"error":null})");
  EXPECT_EQ(to_json(ExtensionOperationResult{false, "boom"}).dump(), R"({"success":false,"error":"boom"})");
  EXPECT_EQ(to_json(FetchUrlTextResult{true, 200, ""}).dump(), R"({"ok":true,"status":200,"body":""})");
  EXPECT_EQ(to_json(ExtensionHttpResponse{false, 500, {}, ""}).dump(),
            R"({"ok":false,"status":500,"headers":{},"body":[]})");
  EXPECT_EQ(to_json(ExtensionHttpResponse{true, 200, {{"x-a", "1"}}, std::string("\x00\xff" "A", 3)}).dump(),
            R"({"ok":true,"status":200,"headers":{"x-a":"1"},"body":[0,255,65]})");
  EXPECT_EQ(to_json(TextPreview{"hi", true}).dump(), R"({"bytes":[104,105],"truncated":true})");
  EXPECT_EQ(to_json(ExtensionCommandOutput{-1, "o", "e"}).dump(), R"({"code":-1,"stdout":"o","stderr":"e"})");
  EXPECT_EQ(to_json(BinaryDownloadProgress{"p1", 5, std::nullopt}).dump(),
            R"({"progressEventId":"p1","downloaded":5,"total":null})");
  EXPECT_EQ(to_json(BinaryDownloadProgress{"p1", 5, 18446744073709551615ull}).dump(),
            R"({"progressEventId":"p1","downloaded":5,"total":18446744073709551615})");
  EXPECT_EQ(to_json(BinaryDownloadStage{"p1", "installing"}).dump(), R"({"progressEventId":"p1","stage":"installing"})");
}

}  // namespace
}  // namespace nolvo::extensions
