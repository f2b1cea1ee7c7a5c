#pragma once
// Builds the path of a value inside a JSON field, segment by segment, while the indexer walks the
// object. Segments are joined by the byte 0x01; with expand-dots on, every '.' of a segment
// pushed from then on splits it too ("a.b" gives the same bytes as "a" then "b"). The path names
// the value's column and prefixes its terms, which end the path with 0x00, so the path never
// holds 0x00: a NUL inside a key is written as 0x01 as well.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace obrinda::common {

inline constexpr char kJsonPathSeparator = '\x01';

class JsonPathWriter {
 public:
  // Empties the path and the marks; keeps the allocated room and the expand-dots flag.
  void clear() {
    path_.clear();
    marks_.clear();
  }
  // Applies to the segments pushed from now on.
  void set_expand_dots(bool expand_dots) { expand_dots_ = expand_dots; }

  // Appends `segment` (UTF-8), after a separator unless it is the first.
  void push_segment(std::string_view segment);
  // Removes the last pushed segment and its separator; does nothing when none is left.
  void pop_segment();

  std::string_view path() const { return path_; }
  bool expand_dots() const { return expand_dots_; }

 private:
  std::string path_;
  std::vector<std::size_t> marks_;  // the length of path_ before each push
  bool expand_dots_ = false;
};

}  // namespace obrinda::common
