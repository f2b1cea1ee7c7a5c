#pragma once
// Entry data written on a few threads. The extraction creates each output file itself, in archive
// order, and starts the write of its data here; helper threads decode and write the entries, each
// through its own handle on the archive, a bounded number at a time, and the results are taken
// back on the extraction's thread in the order the writes were started.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "src/archive/internal/zip_reader.hpp"

namespace nolvo::archive {

// Entries smaller than this are written on the extraction's own thread: handing them to another
// costs more than decoding them.
inline constexpr uint64_t kSmallEntrySize = 65536;

// Helper threads at most: a few cores decode faster than one disk takes the output.
inline constexpr size_t kMaxEntryWriterThreads = 4;

// Helper threads for `archive` on this machine: none on one usable CPU or when the archive cannot
// be read from several threads, else the usable CPUs up to kMaxEntryWriterThreads.
size_t entry_writer_threads(const ZipArchive& archive);

// Opens entry `index` for extraction. With a password, a wrong one (or none accepted) fails with
// "__ARCHIVE_WRONG_PASSWORD__"; any other failure with "Failed to read zip entry: {}".
Result<ZipEntryReader> open_entry_for_extraction(ZipArchive& archive, uint64_t index,
                                                 const std::optional<std::string>& password);

class EntryWriters {
 public:
  // `archive` is the caller's handle, used on the caller's thread only. `cancel` (may be null)
  // is tested before each chunk; `helpers` threads at most (0: every write runs on the caller's
  // thread when it is taken back). Borrowed for the object's life.
  EntryWriters(ZipArchive& archive, const std::optional<std::string>& password, const std::atomic<bool>* cancel,
               size_t helpers);
  // Stops the writes not taken back (their files are closed, their results dropped) and ends the
  // helpers; no helper touches a file after it returns.
  ~EntryWriters();
  EntryWriters(const EntryWriters&) = delete;
  EntryWriters& operator=(const EntryWriters&) = delete;

  // Whether as many writes are in flight as allowed: take the oldest back before starting more.
  bool full() const;

  // Starts writing the data of entry `index` into the new, empty `file`, which is closed when the
  // write ends. Requires: !full().
  void start(uint64_t index, std::unique_ptr<platform::WritableFile> file);

  // Writes the data of entry `index` into the new, empty `file` on the caller's thread, now, and
  // closes it; results as take_oldest(). For small entries, which a thread would not speed up.
  Result<void> write_here(uint64_t index, std::unique_ptr<platform::WritableFile> file);

  // Waits for the oldest write not taken back (running it here when no helper took it) and
  // returns its result: the texts of copy_with_cancellation and open_entry_for_extraction, and
  // "__ARCHIVE_WRONG_PASSWORD__" when encrypted data fails to read. Requires: one in flight.
  Result<void> take_oldest();

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace nolvo::archive
