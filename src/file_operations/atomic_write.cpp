/*
 * Writes new content to a hidden temporary file and gives it the final name by a rename, so a
 * half-written file never appears under that name. write_file_atomically does this in one call and
 * replaces the target; AtomicFileWriter spreads it over create, write, flush and commit, and
 * refuses a taken name. Both draw their temporary names from one counter and remove the temporary
 * file when the work is given up.
 */
#include "src/file_operations/atomic_write.hpp"

#include <fmt/format.h>

#include <atomic>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/file_operations/paths.hpp"
#include "src/file_operations/result.hpp"

namespace nolvo::file_operations {
namespace {

// One value per attempt, so two writers in this process never try the same name.
std::atomic<uint64_t> g_temp_counter{0};

// Paths may hold bytes that are not UTF-8; the error texts must not.
std::string shown(std::string_view path) { return unicode::lossy_utf8(path); }

}  // namespace

Result<void> write_file_atomically(std::string_view target, std::string_view content) {
  platform::FileSystem& fs = platform::fs();
  std::optional<std::string_view> parent = parent_path(target);
  if (!parent) return fail(fmt::format("Path \"{}\" has no parent directory", shown(target)));
  // This runs before the file name is checked, so a target such as "made/.." fails but leaves the
  // folder "made" behind.
  if (auto made = platform::create_dir_all(fs, *parent); !made) {
    return fail(fmt::format("Failed to create parent directory \"{}\": {}", shown(*parent),
                            system_error_text(made.error())));
  }
  std::optional<std::string_view> name = file_name(target);
  if (!name || !unicode::is_valid_utf8(*name)) {
    return fail(fmt::format("Path \"{}\" has no valid file name", shown(target)));
  }

  const uint32_t pid = platform::current_process_id();
  std::string temp;
  std::unique_ptr<platform::WritableFile> file;
  // Only a taken name leads to another round, with the next number. Other errors end the call,
  // since a new name would not cure them.
  for (;;) {
    // Relaxed order is enough: the numbers must be distinct, but they guard no other data.
    uint64_t n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
    temp = join_name(*parent, fmt::format(".{}.{}.{}.tmp", *name, pid, n));
    auto created = fs.create_new_file(temp);
    if (created) {
      file = std::move(*created);
      break;
    }
    uint32_t code = created.error().code;
    if (code == platform::win32::kFileExists || code == platform::win32::kAlreadyExists) continue;
    return fail(fmt::format("Failed to create temporary file \"{}\": {}", shown(temp),
                            system_error_text(created.error())));
  }

  // Closes the file before removing it by name. After a failed rename the file is already closed
  // and the reset does nothing.
  auto failed = [&](std::string text) -> Result<void> {
    file.reset();
    (void)fs.remove_file(temp);  // best effort; the error that matters is the one returned
    return fail(std::move(text));
  };
  if (auto w = file->write(content); !w) {
    return failed(fmt::format("Failed to write temporary file \"{}\": {}", shown(temp), system_error_text(w.error())));
  }
  // The data must reach the device before the rename; otherwise a crash could leave the final name
  // on incomplete content.
  auto flushed = file->sync();
  if (flushed) flushed = file->close();  // a late write error can surface at close
  if (!flushed) {
    return failed(
        fmt::format("Failed to flush temporary file \"{}\": {}", shown(temp), system_error_text(flushed.error())));
  }
  file.reset();
  // The rename and then the folder flush stand for MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
  auto replaced = fs.rename(temp, target, platform::RenameMode::Replace);
  // Makes the new name itself durable. If this step fails, an error is returned although the
  // target already holds the new content.
  if (replaced) replaced = fs.sync_dir(*parent);
  if (!replaced) {
    return failed(fmt::format("Failed to atomically replace \"{}\" with \"{}\": {}", shown(target), shown(temp),
                              windows_error_text(replaced.error())));
  }
  return {};
}

Result<AtomicFileWriter> AtomicFileWriter::create(std::string_view folder, std::string_view stem) {
  platform::FileSystem& fs = platform::fs();
  const uint32_t pid = platform::current_process_id();
  for (;;) {
    const uint64_t n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
    std::string temp = join_name(folder, fmt::format(".{}.{}.{}.tmp", stem, pid, n));
    auto created = fs.create_new_file(temp);
    // Moving the writer into the result empties the temporary's temp_, so its destructor does not
    // delete the file just created.
    if (created) return AtomicFileWriter(std::move(temp), std::move(*created));
    const uint32_t code = created.error().code;
    if (code == platform::win32::kFileExists || code == platform::win32::kAlreadyExists) continue;
    return fail(fmt::format("Failed to create temporary file \"{}\": {}", shown(temp),
                            system_error_text(created.error())));
  }
}

// A failed write leaves the temporary file in place; abort or the destructor removes it.
Result<void> AtomicFileWriter::write(std::string_view bytes) {
  if (!file_) return fail(fmt::format("Failed to write temporary file \"{}\": closed", shown(temp_)));
  if (auto w = file_->write(bytes); !w) {
    return fail(fmt::format("Failed to write temporary file \"{}\": {}", shown(temp_), system_error_text(w.error())));
  }
  return {};
}

// The file is dropped even when flushing fails, so later writes and flushes report "closed". temp_
// stays set for the commit or the removal.
Result<void> AtomicFileWriter::flush() {
  if (!file_) return fail(fmt::format("Failed to flush temporary file \"{}\": closed", shown(temp_)));
  auto flushed = file_->sync();
  if (flushed) flushed = file_->close();
  file_.reset();
  if (!flushed) {
    return fail(
        fmt::format("Failed to flush temporary file \"{}\": {}", shown(temp_), system_error_text(flushed.error())));
  }
  return {};
}

platform::SysResult<void> AtomicFileWriter::commit_no_replace(std::string_view target) {
  auto renamed = platform::fs().rename(temp_, target, platform::RenameMode::NoReplace);
  if (!renamed) return renamed;
  // Cleared only after the rename succeeded: a refused commit can be tried again with another
  // name, and a later abort finds nothing to remove.
  temp_.clear();
  // The file already has its final name here, so a failed folder flush is not reported.
  if (std::optional<std::string_view> parent = parent_path(target)) (void)platform::fs().sync_dir(*parent);
  return {};
}

// Runs from the destructor and from move assignment too; a second call does nothing because temp_
// is empty.
void AtomicFileWriter::abort() {
  file_.reset();
  if (temp_.empty()) return;
  (void)platform::fs().remove_file(temp_);
  temp_.clear();
}

}  // namespace nolvo::file_operations
