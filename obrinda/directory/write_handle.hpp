#pragma once
// What a directory hands out for a new file: a WriteHandle, an 8,192-byte buffer in front of
// a TerminatingWrite sink. Serializers write through it as a common::Writer; terminate()
// completes the file (footer, stable storage). A handle dropped without terminate() writes its
// buffer out and closes the file unfinished.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::directory {

class TerminatingWrite {
 public:
  virtual ~TerminatingWrite() = default;

  // Writes a prefix of `bytes` and returns its length (0 only for empty input or a full sink).
  virtual common::IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) = 0;
  virtual common::IoResult<void> flush() = 0;
  // Completes the file and forces it to stable storage. Called at most once; afterwards the
  // sink is only destroyed.
  virtual common::IoResult<void> terminate() = 0;

  // Repeats write() until every byte is taken; a write that takes nothing fails with
  // "failed to write whole buffer".
  common::IoResult<void> write_all(std::span<const std::uint8_t> bytes);
};

class WriteHandle final : public common::Writer {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit WriteHandle(std::unique_ptr<TerminatingWrite> sink);
  WriteHandle(WriteHandle&&) noexcept = default;
  WriteHandle& operator=(WriteHandle&&) = delete;
  ~WriteHandle() override;

  // Writing, flushing and terminating require a handle not yet terminated or given up.
  using common::Writer::write_all;
  common::IoResult<void> write_all(std::span<const std::uint8_t> bytes) override;
  // Writes the buffer out and flushes the sink.
  common::IoResult<void> flush() override;
  // Writes the buffer out, flushes and terminates the sink. Called at most once.
  common::IoResult<void> terminate();

  // Writes the buffer out and gives the sink up (the handle is then empty).
  common::IoResult<std::unique_ptr<TerminatingWrite>> into_sink();

 private:
  common::IoResult<void> write_buffer_out();

  std::vector<std::uint8_t> buffer_;
  std::unique_ptr<TerminatingWrite> sink_;  // null once terminated or given up
};

}  // namespace obrinda::directory
