#pragma once
// A temporary folder for a test, removed with everything in it when the object goes.

#include <string>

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

}  // namespace nolvo::testing
