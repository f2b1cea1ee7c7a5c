#pragma once
// Why an index cannot be read by this engine.

#include <string>
#include <variant>

#include "obrinda/core/version.hpp"

namespace obrinda::core {

struct CompressionFormatMismatch {
  std::string library_compression;
  std::string index_compression;
};

struct FormatVersionMismatch {
  Version library_version;
  Version index_version;
};

using IndexIncompatibility = std::variant<CompressionFormatMismatch, FormatVersionMismatch>;

// "Library version: 7, index version: 4. Change obrinda to a version compatible with index
// format 4 (e.g. 0.20.x) and rebuild your project." and the compression counterpart.
std::string index_incompatibility_text(const IndexIncompatibility& incompatibility);
// FormatVersionMismatch { library_version: Version { major: 0, ... }, index_version: ... }
std::string index_incompatibility_debug(const IndexIncompatibility& incompatibility);

}  // namespace obrinda::core
