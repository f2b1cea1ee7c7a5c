#pragma once
// Writing a file so that readers see either the old or the complete new content.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "platform/fs.hpp"

namespace nolvo::file_operations {

// Creates the missing parent folders, writes `content` to a new ".{name}.{pid}.{n}.tmp" beside
// `target` (n from a process-wide counter; a taken name moves on to the next n), flushes it,
// renames it over `target` and flushes the folder. On failure the target keeps its old content
// and the temporary file is removed; the error is one of the texts the interface knows.
Result<void> write_file_atomically(std::string_view target, std::string_view content);

// The streaming form: a hidden temporary file ".{stem}.{pid}.{n}.tmp" in a folder, written piece
// by piece, flushed, then given its final name, or removed. Every call blocks (run it on the
// blocking pool). Destroying a writer that was not committed removes its temporary file.
class AtomicFileWriter {
 public:
  // Creates the temporary file exclusively in the existing `folder`.
  static Result<AtomicFileWriter> create(std::string_view folder, std::string_view stem);
  AtomicFileWriter(AtomicFileWriter&& other) noexcept
      : temp_(std::exchange(other.temp_, {})), file_(std::move(other.file_)) {}
  AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept {
    if (this != &other) {
      abort();
      temp_ = std::exchange(other.temp_, {});
      file_ = std::move(other.file_);
    }
    return *this;
  }
  ~AtomicFileWriter() { abort(); }

  const std::string& temp_path() const { return temp_; }
  Result<void> write(std::string_view bytes);
  // Flushes the data to the device and closes the file; call once, before commit.
  Result<void> flush();
  // Renames the flushed file to `target`, never replacing anything: a taken name fails with
  // 183 and leaves the temporary file for another try.
  platform::SysResult<void> commit_no_replace(std::string_view target);
  // Removes the temporary file (best effort); nothing happens after a commit.
  void abort();

 private:
  AtomicFileWriter(std::string temp, std::unique_ptr<platform::WritableFile> file)
      : temp_(std::move(temp)), file_(std::move(file)) {}
  std::string temp_;  // empty once committed, removed or moved from
  std::unique_ptr<platform::WritableFile> file_;
};

}  // namespace nolvo::file_operations
