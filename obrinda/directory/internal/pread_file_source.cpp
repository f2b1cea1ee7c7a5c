#include "obrinda/directory/internal/pread_file_source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "obrinda/core/damage_note.hpp"

namespace obrinda::directory {

PreadFileSource::PreadFileSource(int fd, std::uint64_t length, std::string name,
                                 std::shared_ptr<std::atomic<std::uint64_t>> faults)
    : fd_(fd), length_(length), name_(std::move(name)), faults_(std::move(faults)) {}

PreadFileSource::~PreadFileSource() { ::close(fd_); }

std::string PreadFileSource::describe() const {
  return "PreadFile(" + name_ + ", len=" + std::to_string(length_) + ")";
}

common::IoResult<common::OwnedBytes> PreadFileSource::read_bytes(std::uint64_t start, std::uint64_t end) const {
  if (start > end || end > length_) {
    return common::invalid_data("range " + std::to_string(start) + ".." + std::to_string(end) +
                                " out of range for a file of length " + std::to_string(length_));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - start));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(start + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      char buf[256];
      const char* text = strerror_r(err, buf, sizeof buf);  // the GNU form: may return a static text
      return common::io_fail(common::IoErrorKind::kOther,
                             std::string(text) + " (os error " + std::to_string(err) + ")");
    }
    if (n == 0) {  // cut since it was opened
      count_cut();
      core::note_data_damage("an index file shrank while it was read");
      return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
    }
    done += static_cast<std::size_t>(n);
  }
  return common::OwnedBytes(std::move(bytes));
}

void PreadFileSource::check_length() const {
  struct stat st;
  if (::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < length_) count_cut();
}

void PreadFileSource::count_cut() const {
  if (!cut_counted_.exchange(true)) faults_->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace obrinda::directory
