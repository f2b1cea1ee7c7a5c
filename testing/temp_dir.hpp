#pragma once
// A temporary folder for a test, removed with everything in it when the object goes.

#include <string>
#include <string_view>
#include <vector>

namespace nolvo::testing {

class TempDir {
 public:
  TempDir();
  // A fresh folder inside `base` (created when missing), for fixtures that must not lie in /tmp.
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes `contents` to `path`, creating missing parent folders.
void write_file(const std::string& path, std::string_view contents);
std::string read_file(const std::string& path);
// Something is at `path` (a link is not followed).
bool entry_exists(const std::string& path);
// The names in folder `dir`, sorted; none when it cannot be read.
std::vector<std::string> names_in(const std::string& dir);

}  // namespace nolvo::testing
