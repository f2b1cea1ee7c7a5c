#pragma once
// Reads ZIP archives on libzip: the central directory, each entry's stored name bytes, flags and
// sizes, and an entry's data as a decompressed stream that is checked while it is read.
//
// Stored, deflate and bzip2 data is decoded by libzip; Deflate64 (9), LZMA (14), xz (95) and zstd
// (93) data is decoded here from libzip's decrypted raw stream. Traditional ZIP encryption and
// WinZip AE-1 are decrypted by libzip. AE-2 entries, whose only check is their authentication
// code, are decrypted and decoded here from their raw bytes. PPMd is refused.
//
// A ZipArchive and its entry readers belong to one thread at a time; a reader must not outlive
// the archive it came from. Further handles on the same open file (another_handle) read entries
// on other threads.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "src/archive/zip_name_path.hpp"

namespace nolvo::archive {

// The reader's text for an encrypted entry opened without a password.
inline constexpr std::string_view kPasswordRequired = "Password required to decrypt file";
// The reader's text for an entry whose compression method cannot be decoded.
inline constexpr std::string_view kCompressionMethodNotSupported = "Compression method not supported";

// The most memory an entry's decoder may take (LZMA and xz dictionaries, zstd windows); an entry
// that asks for more is refused with decoder_memory_text().
inline constexpr uint64_t kMaxDecoderMemory = uint64_t{256} << 20;

// "Entry needs {n} MiB of decoder memory, more than the limit of 256 MiB".
std::string decoder_memory_text(uint64_t needed);

// General-purpose flag bits.
inline constexpr uint16_t kZipFlagEncrypted = 1u << 0;
inline constexpr uint16_t kZipFlagUtf8 = 1u << 11;

// The host system of an entry written on Unix.
inline constexpr uint8_t kZipHostUnix = 3;

// Why an archive could not be opened.
struct ZipOpenError {
  bool io = false;      // true: the file could not be opened (`message` is the I/O error's text);
                        // false: its central directory could not be read (the reader's text)
  std::string message;
};

enum class ZipErrorKind {
  kFailed,            // any other failure, `message` says which
  kPasswordRequired,  // an encrypted entry opened without a password; `message` is kPasswordRequired
  kWrongPassword,     // the given password does not decrypt the entry
};

// Why an entry could not be read.
struct ZipError {
  ZipErrorKind kind = ZipErrorKind::kFailed;
  std::string message;
};

template <class T>
using ZipResult = Expected<T, ZipError>;

// One entry's central-directory record.
struct ZipEntryInfo {
  std::string raw_name;             // stored name bytes, undecoded
  uint16_t flags = 0;               // general-purpose bit flags
  uint64_t size = 0;                // uncompressed size as recorded
  uint16_t compression_method = 0;  // for AES entries the method inside the AES field
  uint16_t encryption_method = 0;   // 0 none, 1 traditional, 0x0101..0x0103 AES-128/192/256
  uint8_t host_system = 0;          // high byte of "version made by": 0 MS-DOS/Windows, 3 Unix

  bool encrypted() const { return (flags & kZipFlagEncrypted) != 0; }
  bool made_on_unix() const { return host_system == kZipHostUnix; }
};

// A streaming reader of one entry's data.
class ZipEntryReader {
 public:
  struct State;
  explicit ZipEntryReader(std::unique_ptr<State> state);
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Reads up to `buffer.size()` bytes into `buffer` and returns how many; 0 means the end, which
  // is reached only once the data matched the entry's recorded size and CRC-32 (for AES its
  // authentication code; AE-2 entries have no CRC). A checksum failure is a ZipErrorKind::kFailed error, except for a
  // traditionally encrypted entry: its one-byte password check lets about one wrong password in
  // 256 through, so any failure of its data is a ZipErrorKind::kWrongPassword error.
  ZipResult<size_t> read(std::span<char> buffer);

 private:
  std::unique_ptr<State> state_;
};

class ZipArchive {
 public:
  // Opens `path` for reading and reads its central directory.
  static std::expected<ZipArchive, ZipOpenError> open(const std::string& path);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  uint64_t entry_count() const;

  // Whether another_handle() can give handles: the archive is a regular file.
  bool shareable() const;
  // An independent handle on the same open file (no path is opened again), for use on another
  // thread; none when not shareable or libzip cannot read the directory again. Safe to call
  // while this handle is used on another thread.
  std::optional<ZipArchive> another_handle() const;

  // The central-directory record of entry `index` (no password needed).
  ZipResult<ZipEntryInfo> entry(uint64_t index) const;

  // Opens entry `index` for reading. `password` is used only when the entry is encrypted; without
  // one an encrypted entry fails with ZipErrorKind::kPasswordRequired, and a password that does
  // not decrypt it fails with ZipErrorKind::kWrongPassword (a wrong traditional password can also
  // slip through its one-byte check and show as a checksum failure while reading).
  ZipResult<ZipEntryReader> open_entry(uint64_t index, std::optional<std::string_view> password = std::nullopt);

 private:
  struct Handle;
  explicit ZipArchive(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The enclosed name of stored name bytes: read as UTF-8 when valid, else as code page 437; a
// leading drive or UNC prefix and root are skipped, "." is skipped, ".." removes the previous
// component. None for a NUL byte, a ".." with nothing to remove, or a component that is not a
// valid Windows file name. The components are joined with '/'; "" when none is left. With
// Backslash::kNameChar '\' neither separates nor makes a component invalid.
std::optional<std::string> zip_enclosed_name(std::string_view raw_name, Backslash backslash = Backslash::kSeparator);

// Whether `name` is a valid Windows file name: at most 255 UTF-16 code units, no control
// character, none of : < > " / \ | ? * ('\' allowed with Backslash::kNameChar), no trailing space
// or dot, and no reserved device name.
bool is_valid_windows_file_name(std::string_view name, Backslash backslash = Backslash::kSeparator);

}  // namespace nolvo::archive
