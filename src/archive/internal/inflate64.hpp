#pragma once
// A streaming decoder of Deflate64 ("enhanced deflate", ZIP method 9): DEFLATE's block structure
// with a 64 KiB window, length code 285 meaning 3 + a 16-bit extra value, and distance codes 30
// and 31 (bases 32769 and 49153, 14 extra bits each).
//
// Input is fed in chunks that may end anywhere; output goes into the caller's buffer. Malformed
// data is an error, never a read or write out of bounds.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

namespace nolvo::archive {

enum class Inflate64Error {
  kTruncated,         // the input ended before the final block did
  kBadBlockType,      // block type 3
  kBadStoredLength,   // a stored block's length and its complement disagree
  kBadCodeCounts,     // more than 286 literal/length or 32 distance code lengths
  kBadCodeLengths,    // the code-length code, or the lengths it gives, are not a complete code
  kBadLiteralLengths, // the literal/length code is over-subscribed, incomplete or lacks end-of-block
  kBadDistances,      // the distance code is over-subscribed or incomplete
  kBadCode,           // a literal/length or distance code that the block's code does not use
  kDistanceTooFar,    // a distance beyond the data decoded so far
};

// A short English text for `error`.
std::string_view inflate64_error_text(Inflate64Error error);

struct Inflate64Progress {
  size_t consumed = 0;    // input bytes taken (held in the decoder's state if not yet decoded)
  size_t produced = 0;    // output bytes written
  bool finished = false;  // the final block ended and all of its data was handed out
};

class Inflater64 {
 public:
  Inflater64();
  Inflater64(const Inflater64&) = delete;
  Inflater64& operator=(const Inflater64&) = delete;
  Inflater64(Inflater64&&) noexcept;
  Inflater64& operator=(Inflater64&&) noexcept;
  ~Inflater64();

  // Decodes from `input` into `output`. Call again with the input not consumed and more after
  // it; `input_ended` says that no more input follows, so that an unfinished stream is
  // Inflate64Error::kTruncated instead of waiting for more. Bytes after the final block are
  // ignored. After an error or the end, further calls return the same.
  std::expected<Inflate64Progress, Inflate64Error> inflate(std::span<const uint8_t> input, std::span<uint8_t> output,
                                                           bool input_ended);

  // Total bytes handed out so far.
  uint64_t total_out() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nolvo::archive
