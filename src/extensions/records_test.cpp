/*
 * Pins the exact JSON text of the records and checks when the progress hook sends events.
 * Comparing dump() output instead of parsed values makes a changed key order fail too. The hook is
 * called by hand with a recorder as its emitter, so no download runs.
 */
#include "src/extensions/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/event_recorder.hpp"

namespace nolvo::extensions {
namespace {

TEST(ExtensionRecords, KeysInOrderNullsAndByteArrays) {
  EXPECT_EQ(to_json(ExtensionOperationResult{true, std::nullopt}).dump(), R"({"success":true,"error":null})");
  EXPECT_EQ(to_json(ExtensionOperationResult{false, "boom"}).dump(), R"({"success":false,"error":"boom"})");
  EXPECT_EQ(to_json(FetchUrlTextResult{true, 200, ""}).dump(), R"({"ok":true,"status":200,"body":""})");
  EXPECT_EQ(to_json(ExtensionHttpResponse{false, 500, {}, ""}).dump(),
            R"({"ok":false,"status":500,"headers":{},"body":[]})");
  // The literal is split so that A is not read as another hex digit of \xff, and the length 3
  // keeps the leading zero byte.
  EXPECT_EQ(to_json(ExtensionHttpResponse{true, 200, {{"x-a", "1"}}, std::string("\x00\xff" "A", 3)}).dump(),
            R"({"ok":true,"status":200,"headers":{"x-a":"1"},"body":[0,255,65]})");
  EXPECT_EQ(to_json(TextPreview{"hi", true}).dump(), R"({"bytes":[104,105],"truncated":true})");
  EXPECT_EQ(to_json(ExtensionCommandOutput{-1, "o", "e"}).dump(), R"({"code":-1,"stdout":"o","stderr":"e"})");
  EXPECT_EQ(to_json(BinaryDownloadProgress{"p1", 5, std::nullopt}).dump(),
            R"({"progressEventId":"p1","downloaded":5,"total":null})");
  // The largest uint64_t must come out exact, neither negative nor rounded.
  EXPECT_EQ(to_json(BinaryDownloadProgress{"p1", 5, 18446744073709551615ull}).dump(),
            R"({"progressEventId":"p1","downloaded":5,"total":18446744073709551615})");
  EXPECT_EQ(to_json(BinaryDownloadStage{"p1", "installing"}).dump(), R"({"progressEventId":"p1","stage":"installing"})");
}

TEST(BinaryDownloadProgressHook, EventsOnlyWithAnId) {
  testing::EventRecorder recorder;
  // Without an id the hook must still be callable.
  binary_download_progress_hook(recorder.sink(), std::nullopt)(5, 10);
  EXPECT_TRUE(recorder.snapshot().empty());

  DownloadProgressHook hook = binary_download_progress_hook(recorder.sink(), "dl-1");
  hook(0, std::nullopt);
  hook(262'144, 1'000'000);
  auto events = recorder.snapshot();
  // A wrong count stops the test here, before the lines below index into events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "binary-download-progress");
  EXPECT_EQ(events[0].second.dump(), R"({"progressEventId":"dl-1","downloaded":0,"total":null})");
  EXPECT_EQ(events[1].second.dump(), R"({"progressEventId":"dl-1","downloaded":262144,"total":1000000})");
}

}  // namespace
}  // namespace nolvo::extensions
