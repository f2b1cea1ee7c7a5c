/*
 * Translates Linux errno values into Win32 error codes, and those codes into English Windows
 * texts. from_errno picks the code from the errno, the operation and, for ENOENT, a look at the
 * parent folder; an errno without a counterpart is kept whole under kUnmappedErrnoBit.
 * SysError::message tries the table first, then strerror for marked codes, then a generic text.
 * to_error puts a context before that text and adds the error kind.
 */
#include "platform/sys_error.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace nolvo::platform {
namespace {

// Null for a code without a text here, which message() takes as the sign to try its other sources.
const char* known_message(uint32_t code) {
  switch (code) {
    case 0: return "The operation completed successfully.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 4: return "The system cannot open the file.";
    case 5: return "Access is denied.";
    case 17: return "The system cannot move the file to a different disk drive.";
    case 19: return "The media is write protected.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 33: return "The process cannot access the file because another process has locked a portion of the file.";
    case 50: return "The request is not supported.";
    case 80: return "The file exists.";
    case 87: return "The parameter is incorrect.";
    case 112: return "There is not enough space on the disk.";
    case 122: return "The data area passed to a system call is too small.";
    case 123: return "The filename, directory name, or volume label syntax is incorrect.";
    case 145: return "The directory is not empty.";
    case 183: return "Cannot create a file when that file already exists.";
    case 206: return "The filename or extension is too long.";
    case 267: return "The directory name is invalid.";
    case 1009: return "The configuration registry database is corrupt.";
    case 1117: return "The request could not be performed because of an I/O device error.";
    case 1142: return "An attempt was made to create more links on a file than the file system supports.";
    case 1235: return "The request was aborted.";
    case 1314: return "A required privilege is not held by the client.";
    case 1418: return "Thread does not have a clipboard open.";
    case 1460: return "This operation returned because the timeout period expired.";
    case 1630: return "Data of this type is not supported.";
    case 1921: return "The name of the file cannot be resolved by the system.";
    default: return nullptr;
  }
}

// Tells Win32 error 3 from 2. Trailing slashes are dropped first, so "/a/b/" has the parent "/a",
// while "/x" has "/". A parent that cannot be examined or is not a folder counts as missing too.
bool parent_missing(std::string_view path) {
  // Without a path there is nothing to look up, so ENOENT stays 2.
  if (path.empty()) return false;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return false;  // relative name: the parent is the working folder
  std::string parent = slash == 0 ? "/" : p.substr(0, slash);
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0) return true;
  return !S_ISDIR(st.st_mode);
}

}  // namespace

std::string SysError::message() const {
  if (const char* text = known_message(code)) return text;
  // For example 0x2000006F: clearing the bit leaves 111, which strerror on Linux calls "Connection
  // refused".
  if (code & win32::kUnmappedErrnoBit) {
    return std::strerror(static_cast<int>(code & ~win32::kUnmappedErrnoBit));
  }
  return "Unknown error " + std::to_string(code) + ".";
}

std::string SysError::to_string() const {
  return message() + " (os error " + std::to_string(code) + ")";
}

Error to_error(const SysError& e, std::string_view context) {
  std::string text;
  if (!context.empty()) {
    text.reserve(context.size() + 2);
    text.append(context);
    text.append(": ");
  }
  text += e.to_string();
  // The kind comes from the code and not from the text, so the context cannot change it.
  return Error{std::move(text), error_kind(e)};
}

// `err` is passed by value, so the stat() made for ENOENT may overwrite errno without changing the
// result.
SysError from_errno(int err, FsOp op, std::string_view path) {
  auto make = [](uint32_t code) { return SysError{code}; };
  switch (err) {
    case ENOENT: return make(parent_missing(path) ? win32::kPathNotFound : win32::kFileNotFound);
    case ENOTDIR: return make(win32::kPathNotFound);
    case EACCES: return make(win32::kAccessDenied);
    case EPERM: return make(op == FsOp::kSymlink ? win32::kPrivilegeNotHeld : win32::kAccessDenied);
    case EISDIR:
      // Other operations leave the switch here and keep the errno as an unmapped code.
      if (op == FsOp::kUnlink || op == FsOp::kOpen || op == FsOp::kRename) return make(win32::kAccessDenied);
      break;
    case EXDEV: return make(win32::kNotSameDevice);
    case EROFS: return make(win32::kWriteProtect);
    case EBUSY:
    case ETXTBSY: return make(win32::kSharingViolation);
    case EAGAIN:
      // EAGAIN means a held lock for kLock alone; from a timed-out recv, for instance, it stays
      // unmapped.
      if (op == FsOp::kLock) return make(win32::kLockViolation);
      break;
    case EEXIST: return make(op == FsOp::kCreateExclusive ? win32::kFileExists : win32::kAlreadyExists);
    case EINVAL: return make(win32::kInvalidParameter);
    case ENOSPC:
    case EDQUOT: return make(win32::kDiskFull);
    case ENOTEMPTY: return make(win32::kDirNotEmpty);
    case ENAMETOOLONG: return make(win32::kFilenameExcedRange);
    case EIO: return make(win32::kIoDevice);
    case EMLINK: return make(win32::kTooManyLinks);
    case ELOOP: return make(win32::kCantResolveFilename);
    case EMFILE:
    case ENFILE: return make(win32::kTooManyOpenFiles);
    default: break;
  }
  // Errnos are small numbers, so the marker bit does not overlap them and message() can take them
  // out again.
  return make(win32::kUnmappedErrnoBit | static_cast<uint32_t>(err));
}

}  // namespace nolvo::platform
