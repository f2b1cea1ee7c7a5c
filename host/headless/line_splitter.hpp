#pragma once
// Splits the input of the headless host into lines as it arrives, looking at each byte once; a
// line past the cap is dropped whole without being kept.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nolvo::host::headless {

class LineSplitter {
 public:
  // Lines longer than `max_line` are dropped. A line may grow past `max_plain` (up to `max_line`)
  // only when `marker` begins within its first `max_plain` bytes; otherwise it is dropped as it
  // passes `max_plain`, before the buffer grows past that (the host's lines are longer than its
  // JSON cap only by a raw body).
  explicit LineSplitter(size_t max_line, size_t max_plain = SIZE_MAX, std::string marker = {})
      : max_line_(max_line), max_plain_(max_plain), marker_(std::move(marker)) {}

  // Adds `bytes`: `line` gets each complete line (without its newline), `overlong` is called once
  // for each line that passed a cap, as soon as it does, with that cap.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& line,
            const std::function<void(size_t)>& overlong);

  // The unfinished last line, for the end of input; empty when it was dropped.
  std::string_view rest() const { return dropping_ ? std::string_view() : std::string_view(buffer_); }

  // The bytes searched for a line end so far.
  size_t examined() const { return examined_; }

 private:
  // Whether the marker begins within the first `max_plain_` bytes of the line that starts with
  // `held` followed by `more`.
  bool marked_within_plain(std::string_view held, std::string_view more) const;
  void start_dropping();

  size_t max_line_;
  size_t max_plain_;
  std::string marker_;
  std::string buffer_;      // the unfinished line
  size_t scanned_ = 0;      // bytes of buffer_ known to hold no newline
  bool dropping_ = false;   // skipping the rest of a line that passed a cap
  bool marked_ = false;     // the unfinished line may pass max_plain_
  size_t examined_ = 0;
};

}  // namespace nolvo::host::headless
