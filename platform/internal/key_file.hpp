#pragma once
// Freedesktop key files (an icon theme's index.theme, GTK's settings.ini): "[Group]" headers and
// "Key=Value" lines; '#' and ';' start comments. Pure text work: callers bound what they read.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nolvo::platform {

class KeyFile {
 public:
  // Lines that are neither a header, a comment nor a "Key=Value" pair are skipped; keys and
  // values are trimmed of blanks; a key given twice in a group keeps its last value.
  static KeyFile parse(std::string_view text);

  std::optional<std::string_view> get(std::string_view group, std::string_view key) const;

 private:
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> groups_;
};

}  // namespace nolvo::platform
