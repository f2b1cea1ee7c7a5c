#include "host/headless/line_splitter.hpp"

namespace nolvo::host::headless {

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& line,
                        const std::function<void()>& overlong) {
  buffer_.append(bytes);
  size_t start = 0;
  for (;;) {
    const size_t from = scanned_;
    size_t nl = buffer_.find('\n', from);
    examined_ += (nl == std::string::npos ? buffer_.size() : nl + 1) - from;
    if (nl == std::string::npos) break;
    if (dropping_) {
      dropping_ = false;
    } else if (nl - start > max_line_) {
      overlong();
    } else {
      line(std::string_view(buffer_).substr(start, nl - start));
    }
    start = scanned_ = nl + 1;
  }
  buffer_.erase(0, start);
  // The room of a long line goes back once it is read.
  if (start != 0 && buffer_.capacity() > (size_t{1} << 20) && buffer_.size() < buffer_.capacity() / 4) {
    buffer_.shrink_to_fit();
  }
  scanned_ = buffer_.size();
  if (buffer_.size() > max_line_) {
    if (!dropping_) overlong();
    dropping_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    scanned_ = 0;
  }
}

}  // namespace nolvo::host::headless
