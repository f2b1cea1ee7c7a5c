#pragma once
// TermStreamMerger: walks several sorted key streams together (one per merge input) and yields
// every distinct key once, in ascending byte order, with all the inputs positioned on it, in
// ascending input order. Serves the merge of dictionary columns and of segment term
// dictionaries alike.
//
// Stream requirements: `IoResult<bool> (Stream::*Advance)()` moves to the next key (false at
// the end) and `key()` gives the current key as bytes, valid until the next advance.

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "obrinda/common/io_error.hpp"

namespace obrinda::common {

template <class Stream, auto Advance = &Stream::advance>
class TermStreamMerger {
 public:
  struct Entry {
    Stream* stream;
    std::uint32_t input;  // the input's position in the merge
  };

  // Requires: the streams outlive the merger; none advanced yet. streams[i] is input i.
  explicit TermStreamMerger(std::span<Stream> streams) {
    current_.reserve(streams.size());
    heap_.reserve(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
      current_.push_back(Entry{&streams[i], static_cast<std::uint32_t>(i)});
    }
  }

  // Moves to the next distinct key; false when every stream is exhausted. A stream's read
  // error ends the merge with that error (a stream that stopped early would drop its later
  // keys silently).
  IoResult<bool> advance() {
    for (const Entry& entry : current_) {
      auto more = (entry.stream->*Advance)();
      if (!more) return std::unexpected(more.error());
      if (*more) {
        heap_.push_back(entry);
        std::push_heap(heap_.begin(), heap_.end(), Greater{});
      }
    }
    current_.clear();
    if (heap_.empty()) return false;
    pop_into_current();
    while (!heap_.empty() && same_key(heap_.front(), current_.front())) pop_into_current();
    return true;
  }

  // After a true advance: the key and the inputs holding it, in ascending input order.
  std::span<const std::uint8_t> key() const { return current_.front().stream->key(); }
  std::span<const Entry> current() const { return current_; }

 private:
  struct Greater {
    bool operator()(const Entry& a, const Entry& b) const {
      const auto ka = a.stream->key();
      const auto kb = b.stream->key();
      const int c = compare(ka, kb);
      return c != 0 ? c > 0 : a.input > b.input;
    }
  };

  static int compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const auto [pa, pb] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (pa == a.end()) return pb == b.end() ? 0 : -1;
    if (pb == b.end()) return 1;
    return *pa < *pb ? -1 : 1;
  }

  static bool same_key(const Entry& a, const Entry& b) {
    return compare(a.stream->key(), b.stream->key()) == 0;
  }

  void pop_into_current() {
    std::pop_heap(heap_.begin(), heap_.end(), Greater{});
    current_.push_back(heap_.back());
    heap_.pop_back();
  }

  std::vector<Entry> heap_;     // streams on a key not yet yielded
  std::vector<Entry> current_;  // streams on the key last yielded
};

}  // namespace obrinda::common
