#pragma once
// A file read with pread() at each request instead of through a mapping: what is read lives in
// the returned bytes only, so a reader that keeps what it needs (the document store's block
// cache) leaves nothing else of the file resident in the process.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "obrinda/common/file_slice.hpp"

namespace obrinda::directory {

// A source over an open file of `length` bytes, as found when it was opened. A read of a range
// outside that length is refused as invalid data. A file cut shorter since (by another program)
// is the damage a cut mapping meets: a read that finds it adds one to `*faults`, notes the
// damage on the thread (damage_note.hpp) and fails with UnexpectedEof "failed to fill whole
// buffer"; check_length() finds it without a read. Other read failures carry errno's text.
class PreadFileSource final : public common::ByteRangeSource {
 public:
  // Takes `fd` (closed when the source goes); `name` is for describe().
  PreadFileSource(int fd, std::uint64_t length, std::string name,
                  std::shared_ptr<std::atomic<std::uint64_t>> faults);
  ~PreadFileSource() override;
  PreadFileSource(const PreadFileSource&) = delete;
  PreadFileSource& operator=(const PreadFileSource&) = delete;

  std::uint64_t length() const override { return length_; }
  std::string describe() const override;
  common::IoResult<common::OwnedBytes> read_bytes(std::uint64_t start, std::uint64_t end) const override;

  // Adds one to `*faults` when the file is now shorter than `length`; a cut file counts once.
  void check_length() const;

 private:
  void count_cut() const;

  const int fd_;
  const std::uint64_t length_;
  const std::string name_;
  const std::shared_ptr<std::atomic<std::uint64_t>> faults_;
  mutable std::atomic<bool> cut_counted_{false};
};

}  // namespace obrinda::directory
