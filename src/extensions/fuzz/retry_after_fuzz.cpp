// Retry-After values over arbitrary bytes: a hint is never above the 60 s cap.

#include <chrono>
#include <string_view>
#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/extensions/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A fixed clock makes date inputs repeatable: this instant is 22:13:20 GMT on 14 Nov 2023, so
  // the fifth seed lies 30 s ahead.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  auto hint = nolvo::extensions::parse_retry_after(text, now);
  if (hint) {
    // A date already past, such as the 1994 seeds, must not turn into a negative wait.
    FUZZ_CHECK(hint->count() >= 0);
    FUZZ_CHECK(*hint <= nolvo::extensions::kMaxRetryAfter);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // The last seed is larger than a 64-bit integer can hold.
  return {bytes("120"), bytes("+5"), bytes("-5"), bytes("Sun, 06 Nov 1994 08:49:37 GMT"),
          bytes("Tue, 14 Nov 2023 22:13:50 GMT"), bytes("Sunday, 06-Nov-94 08:49:37 GMT"),
          bytes("Sun Nov  6 08:49:37 1994"), bytes("99999999999999999999")};
}
