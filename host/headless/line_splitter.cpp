#include "host/headless/line_splitter.hpp"

#include <algorithm>

namespace nolvo::host::headless {

bool LineSplitter::marked_within_plain(std::string_view held, std::string_view more) const {
  if (marker_.empty()) return true;
  // Searched once per long line, up to the marker's last possible start.
  const size_t limit = max_plain_ + marker_.size() - 1;
  if (held.substr(0, limit).find(marker_) != std::string_view::npos) return true;
  if (held.size() >= limit || more.empty()) return false;
  // Across the end of the held part, then within `more`.
  const size_t back = std::min(held.size(), marker_.size() - 1);
  const std::string joint = std::string(held.substr(held.size() - back)) +
                            std::string(more.substr(0, std::min(more.size(), marker_.size() - 1)));
  if (const size_t at = joint.find(marker_); at != std::string::npos && held.size() - back + at < max_plain_) {
    return true;
  }
  return more.substr(0, limit - held.size()).find(marker_) != std::string_view::npos;
}

void LineSplitter::start_dropping() {
  dropping_ = true;
  marked_ = false;
  buffer_.clear();
  buffer_.shrink_to_fit();
  scanned_ = 0;
}

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& line,
                        const std::function<void(size_t)>& overlong) {
  const bool plain_cap = max_plain_ < max_line_;
  for (;;) {
    // The rest of a dropped line is passed over, never kept.
    if (dropping_) {
      const size_t nl = bytes.find('\n');
      examined_ += nl == std::string_view::npos ? bytes.size() : nl + 1;
      if (nl == std::string_view::npos) return;
      dropping_ = false;
      bytes.remove_prefix(nl + 1);
      continue;
    }
    // The unfinished line about to pass max_plain_ without the marker goes before it is kept.
    // Once per long line, the bytes searched here are searched again below.
    if (plain_cap && !marked_ && buffer_.size() + bytes.size() > max_plain_) {
      const std::string_view own = bytes.substr(0, bytes.find('\n'));
      if (buffer_.size() + own.size() > max_plain_) {
        if (!marked_within_plain(buffer_, own)) {
          overlong(max_plain_);
          start_dropping();
          continue;
        }
        marked_ = true;
      }
    }
    break;
  }
  buffer_.append(bytes);
  size_t start = 0;
  for (;;) {
    const size_t from = scanned_;
    size_t nl = buffer_.find('\n', from);
    examined_ += (nl == std::string::npos ? buffer_.size() : nl + 1) - from;
    if (nl == std::string::npos) break;
    const std::string_view text = std::string_view(buffer_).substr(start, nl - start);
    if (text.size() > max_line_) {
      overlong(max_line_);
    } else if (plain_cap && !marked_ && text.size() > max_plain_ && !marked_within_plain(text, {})) {
      overlong(max_plain_);
    } else {
      line(text);
    }
    marked_ = false;
    start = scanned_ = nl + 1;
  }
  buffer_.erase(0, start);
  // The room of a long line goes back once it is read.
  if (start != 0 && buffer_.capacity() > (size_t{1} << 20) && buffer_.size() < buffer_.capacity() / 4) {
    buffer_.shrink_to_fit();
  }
  scanned_ = buffer_.size();
  if (buffer_.size() > max_line_) {
    overlong(max_line_);
    start_dropping();
  } else if (plain_cap && !marked_ && buffer_.size() > max_plain_) {
    // A line begun in this piece: checked now, so the next piece finds it settled.
    if (marked_within_plain(buffer_, {})) {
      marked_ = true;
    } else {
      overlong(max_plain_);
      start_dropping();
    }
  }
}

}  // namespace nolvo::host::headless
