#pragma once
// System errors in the Win32 code space, so callers can branch on the codes the interface knows
// (retry on 5/32/33, fall back on 17/80/183, ...) and show the standard Windows texts.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::platform {

namespace win32 {
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kNotSameDevice = 17;
inline constexpr uint32_t kWriteProtect = 19;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kInsufficientBuffer = 122;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kFilenameExcedRange = 206;
inline constexpr uint32_t kIoDevice = 1117;
inline constexpr uint32_t kTooManyLinks = 1142;
inline constexpr uint32_t kRequestAborted = 1235;
inline constexpr uint32_t kPrivilegeNotHeld = 1314;
inline constexpr uint32_t kCantResolveFilename = 1921;
// Codes made from an errno that has no Win32 counterpart: this bit or-ed with the errno.
inline constexpr uint32_t kUnmappedErrnoBit = 0x20000000;
}  // namespace win32

struct SysError {
  uint32_t code = 0;

  // The standard English Windows message for `code` (the strerror text for unmapped errnos).
  std::string message() const;
  // "{message} (os error {code})".
  std::string to_string() const;

  friend bool operator==(const SysError&, const SysError&) = default;
};

template <class T>
using SysResult = Expected<T, SysError>;

// The error kind of a system error: not found, access denied, already exists, cancelled or other.
inline ErrorKind error_kind(const SysError& e) {
  switch (e.code) {
    case win32::kFileNotFound:
    case win32::kPathNotFound: return ErrorKind::kNotFound;
    case win32::kAccessDenied:
    case win32::kPrivilegeNotHeld: return ErrorKind::kAccessDenied;
    case win32::kFileExists:
    case win32::kAlreadyExists: return ErrorKind::kAlreadyExists;
    case win32::kRequestAborted: return ErrorKind::kCancelled;
    default: return ErrorKind::kOther;
  }
}

// The error toward the interface for `e`, its kind kept: "{context}: {e.to_string()}", or
// e.to_string() alone when `context` is empty. Every system error that leaves a module as a
// Result goes through here, so callers can still branch on not found, access denied, ...
Error to_error(const SysError& e, std::string_view context = {});

inline std::unexpected<SysError> sys_fail(uint32_t code) { return std::unexpected(SysError{code}); }

// The operation an errno came from; a few errnos mean different Win32 errors per operation.
enum class FsOp {
  kGeneric,
  kOpen,
  kUnlink,
  kMkdir,
  kLink,
  kSymlink,
  kRenameNoReplace,
  kRename,  // replacing rename
  kCreateExclusive,
  kLock,
};

// Maps `err` from `op` on `path` to a Win32 code. ENOENT becomes 3 instead of 2 when the parent
// folder of `path` is missing, which needs one extra look at the file system.
SysError from_errno(int err, FsOp op, std::string_view path = {});

// True when `path` holds a NUL byte, which the file-system layer refuses with 123.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace nolvo::platform
