/*
 * Explains in two wordings why an index and the library do not match. Both functions first probe
 * the variant for a compression mismatch and otherwise read it as a format version mismatch, so
 * they depend on there being just these two alternatives. The message advises a rebuild; the debug
 * form lists every stored field.
 */
#include "obrinda/core/internal/index_incompatibility.hpp"

#include "obrinda/core/debug_text.hpp"

namespace obrinda::core {
namespace {

std::string version_debug(const Version& v) {
  return "Version { major: " + std::to_string(v.major) + ", minor: " + std::to_string(v.minor) +
         ", patch: " + std::to_string(v.patch) +
         ", index_format_version: " + std::to_string(v.index_format_version) + " }";
}

}  // namespace

std::string index_incompatibility_text(const IndexIncompatibility& incompatibility) {
  if (const auto* c = std::get_if<CompressionFormatMismatch>(&incompatibility)) {
    return "Library was compiled with " + c->library_compression + " compression, index was compressed with " +
           c->index_compression + ". Change the feature flag to " + c->index_compression +
           " and rebuild the library";
  }
  // std::get throws std::bad_variant_access if the variant holds something else, so a third
  // alternative would need its own branch before this line.
  const auto& f = std::get<FormatVersionMismatch>(incompatibility);
  // The index's format number is needed twice in the message. Major and minor also come from the
  // index's version, not the library's, since the example has to name a release that fits the
  // index.
  std::string index_format = std::to_string(f.index_version.index_format_version);
  return "Library version: " + std::to_string(f.library_version.index_format_version) +
         ", index version: " + index_format +
         ". Change obrinda to a version compatible with index format " + index_format + " (e.g. " +
         std::to_string(f.index_version.major) + "." + std::to_string(f.index_version.minor) +
         ".x) and rebuild your project.";
}

std::string index_incompatibility_debug(const IndexIncompatibility& incompatibility) {
  if (const auto* c = std::get_if<CompressionFormatMismatch>(&incompatibility)) {
    return "CompressionFormatMismatch { library_compression_format: " +
           debug_quote(c->library_compression) +
           ", index_compression_format: " + debug_quote(c->index_compression) + " }";
  }
  const auto& f = std::get<FormatVersionMismatch>(incompatibility);
  return "FormatVersionMismatch { library_version: " + version_debug(f.library_version) +
         ", index_version: " + version_debug(f.index_version) + " }";
}

}  // namespace obrinda::core
