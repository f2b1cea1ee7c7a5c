#pragma once
// Components of an archive entry name read as a Windows path: both '/' and '\' separate, and a
// drive or UNC prefix and a root are told apart from ordinary names. Archive names follow the
// Windows rules whatever system reads them, except that a name written on Unix and read under the
// POSIX policy may keep '\' as an ordinary character (Backslash::kNameChar).

#include <string_view>
#include <vector>

namespace nolvo::archive {

// What '\' is in an entry name: a separator (Windows rules) or an ordinary name character.
enum class Backslash { kSeparator, kNameChar };

enum class NamePartKind { kPrefix, kRoot, kCurDir, kParentDir, kNormal };

struct NamePart {
  NamePartKind kind;
  std::string_view text;  // a view into the parsed name; "\" for a root
};

// The parts of `name` in order: an optional prefix ("C:", "\\server\share", "\\?\..."), an
// optional root, then "." (only as the very first part of a relative name), ".." and ordinary
// names. Empty components are skipped. With Backslash::kNameChar only '/' separates, so no "\\"
// UNC or verbatim prefix exists and a '\' stays inside its component.
std::vector<NamePart> name_parts(std::string_view name, Backslash backslash = Backslash::kSeparator);

}  // namespace nolvo::archive
