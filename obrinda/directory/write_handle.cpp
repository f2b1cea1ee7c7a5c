/*
 * Buffers small writes in front of a sink and passes large ones straight through, keeping byte
 * order. Errors come back from the call that pushed the bytes out.
 */
#include "obrinda/directory/write_handle.hpp"

namespace obrinda::directory {

common::IoResult<void> TerminatingWrite::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto written = write(bytes);
    if (!written) return std::unexpected(written.error());
    if (*written == 0) {
      return common::io_fail(common::IoErrorKind::kOther, "failed to write whole buffer");
    }
    bytes = bytes.subspan(*written);
  }
  return {};
}

WriteHandle::WriteHandle(std::unique_ptr<TerminatingWrite> sink) : sink_(std::move(sink)) {
  buffer_.reserve(kBufferSize);
}

WriteHandle::~WriteHandle() {
  if (sink_) (void)write_buffer_out();  // best effort: terminate() is where a write error is seen
}

common::IoResult<void> WriteHandle::write_buffer_out() {
  if (buffer_.empty()) return {};
  auto written = sink_->write_all(buffer_);
  // Cleared even after a failure, so the destructor does not send the same bytes twice.
  buffer_.clear();
  return written;
}

common::IoResult<void> WriteHandle::write_all(std::span<const std::uint8_t> bytes) {
  // With 8,000 bytes held, 192 more still fit; 200 more send the 8,000 out first. A block of 8,192
  // or more thus finds the buffer empty and can bypass it.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto ok = write_buffer_out(); !ok) return ok;
  }
  if (bytes.size() >= kBufferSize) return sink_->write_all(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

common::IoResult<void> WriteHandle::flush() {
  if (auto ok = write_buffer_out(); !ok) return ok;
  return sink_->flush();
}

common::IoResult<void> WriteHandle::terminate() {
  if (auto ok = flush(); !ok) return ok;
  // Leaves sink_ null, so the destructor skips its write, and destroys the sink on return.
  std::unique_ptr<TerminatingWrite> sink = std::move(sink_);
  return sink->terminate();
}

common::IoResult<std::unique_ptr<TerminatingWrite>> WriteHandle::into_sink() {
  if (auto ok = write_buffer_out(); !ok) return std::unexpected(ok.error());
  return std::move(sink_);
}

}  // namespace obrinda::directory
