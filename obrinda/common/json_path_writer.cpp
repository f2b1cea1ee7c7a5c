/*
 * Keeps one string and a stack of its earlier lengths, so removing a segment is a plain resize.
 */
#include "obrinda/common/json_path_writer.hpp"

namespace obrinda::common {

void JsonPathWriter::push_segment(std::string_view segment) {
  std::size_t start = path_.size();
  // Asks the marks, not the path: after an empty first segment the path is still empty, yet a
  // separator is due.
  bool first = marks_.empty();
  marks_.push_back(start);
  if (!first) path_.push_back(kJsonPathSeparator);
  path_.append(segment);
  // Only the bytes just appended are scanned.
  for (std::size_t i = start; i < path_.size(); ++i) {
    if (path_[i] == '\0' || (expand_dots_ && path_[i] == '.')) path_[i] = kJsonPathSeparator;
  }
}

void JsonPathWriter::pop_segment() {
  if (marks_.empty()) return;
  path_.resize(marks_.back());
  marks_.pop_back();
}

}  // namespace obrinda::common
