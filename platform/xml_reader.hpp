#pragma once
// A small XML reader for package manifests (expat): elements with local names (prefixes
// dropped) and their attributes. Documents with a type declaration are refused, so no entity
// is ever declared or expanded.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace nolvo::platform {

inline constexpr size_t kMaxXmlDepth = 256;
inline constexpr size_t kMaxXmlElements = 1u << 20;

struct XmlElement {
  std::string name;                                         // local name
  std::vector<std::pair<std::string, std::string>> attributes;  // local names, in document order
  std::vector<XmlElement> children;

  // The value of the first attribute whose local name is `name`, nullptr when none.
  const std::string* attribute(std::string_view name) const;
};

// The root element of `text` (UTF-8). Fails for a document that is not well-formed, holds a
// document type declaration, nests deeper than kMaxXmlDepth or has more than kMaxXmlElements.
Result<XmlElement> parse_xml(std::string_view text);

}  // namespace nolvo::platform
