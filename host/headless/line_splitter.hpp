#pragma once
// Splits the input of the headless host into lines as it arrives, looking at each byte once; a
// line past the cap is dropped whole without being kept.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace nolvo::host::headless {

class LineSplitter {
 public:
  explicit LineSplitter(size_t max_line) : max_line_(max_line) {}

  // Adds `bytes`: `line` gets each complete line (without its newline), `overlong` is called once
  // for each line that passed the cap, as soon as it does.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& line,
            const std::function<void()>& overlong);

  // The unfinished last line, for the end of input; empty when it was dropped.
  std::string_view rest() const { return dropping_ ? std::string_view() : std::string_view(buffer_); }

  // The bytes searched for a line end so far.
  size_t examined() const { return examined_; }

 private:
  size_t max_line_;
  std::string buffer_;      // the unfinished line
  size_t scanned_ = 0;      // bytes of buffer_ known to hold no newline
  bool dropping_ = false;   // skipping the rest of a line that passed the cap
  size_t examined_ = 0;
};

}  // namespace nolvo::host::headless
