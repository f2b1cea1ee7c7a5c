#pragma once
// Components of an archive entry name read as a Windows path: both '/' and '\' separate, and a
// drive or UNC prefix and a root are told apart from ordinary names. Archive names follow the
// Windows rules whatever system reads them.

#include <string_view>
#include <vector>

namespace nolvo::archive {

enum class NamePartKind { Prefix, Root, CurDir, ParentDir, Normal };

struct NamePart {
  NamePartKind kind;
  std::string_view text;  // a view into the parsed name; "\" for a root
};

// The parts of `name` in order: an optional prefix ("C:", "\\server\share", "\\?\..."), an
// optional root, then "." (only as the very first part of a relative name), ".." and ordinary
// names. Empty components are skipped.
std::vector<NamePart> name_parts(std::string_view name);

}  // namespace nolvo::archive
