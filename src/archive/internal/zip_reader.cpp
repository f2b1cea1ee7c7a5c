/*
 * Lists the entries of a ZIP archive and streams their contents, with libzip doing the basic work.
 * Opening an archive pairs a libzip handle with directory records parsed here, which are kept only
 * if both agree on the names. Opening an entry picks a codec: either libzip decodes it, or raw
 * bytes go through an input buffer to a decoder run here. Size, CRC and authentication code are
 * checked at the end of the data, so an entry is known to be complete only when a read into a
 * non-empty buffer returns 0.
 */
#include "src/archive/internal/zip_reader.hpp"

#include <lzma.h>
#include <bzlib.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/sys_error.hpp"
#include "src/archive/internal/inflate64.hpp"
#include "src/archive/internal/zip_aes.hpp"
#include "src/archive/zip_name_path.hpp"

namespace nolvo::archive {
namespace {

namespace pf = nolvo::platform;
using unicode::append_utf8;

constexpr uint16_t kMethodStore = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodDeflate64 = 9;
constexpr uint16_t kMethodBzip2 = 12;
constexpr uint16_t kMethodLzma = 14;
constexpr uint16_t kMethodZstd = 93;
constexpr uint16_t kMethodXz = 95;
constexpr uint16_t kMethodPpmd = 98;

constexpr size_t kRawInputSize = 65536;
constexpr std::string_view kChecksumMismatch = "CRC error";
constexpr std::string_view kSizeMismatch = "Entry size does not match its header";
constexpr std::string_view kTruncated = "Compressed data ends early";
constexpr std::string_view kAuthenticationFailed = "Authentication code does not match";

ZipError failed(std::string message) { return ZipError{ZipErrorKind::kFailed, std::move(message)}; }
// libzip's own text for a wrong password.
ZipError wrong_password() { return ZipError{ZipErrorKind::kWrongPassword, "Wrong password provided"}; }

constexpr uint64_t kMiB = uint64_t{1} << 20;

std::string zip_text(zip_error_t* error) { return zip_error_strerror(error); }

// Built byte by byte, so neither the alignment of p nor the byte order of the machine matters: 34
// 12 gives 0x1234.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

bool pread_all(pf::File& file, void* out, size_t size, uint64_t offset) {
  return file.read_at({static_cast<char*>(out), size}, offset).has_value();
}

// Records stand in directory order, so a record's position is also the entry index that libzip
// uses.
struct CentralRecord {
  std::string name;  // all stored name bytes, NUL bytes included
  uint16_t flags = 0;
  uint16_t aes_version = 0;  // vendor version of the WinZip AES field (1: AE-1, 2: AE-2), 0 without
};

// The vendor version of the WinZip AES field (0x9901) among `extra`, 0 when there is none.
uint16_t aes_vendor_version(const unsigned char* extra, size_t size) {
  // Each extra field is a 2-byte id, a 2-byte length and that many bytes. A field is stepped over
  // only after its length was found to fit, so pos never passes size and size - pos cannot wrap.
  for (size_t pos = 0; size - pos >= 4;) {
    uint16_t id = le16(extra + pos);
    size_t len = le16(extra + pos + 2);
    if (size - pos - 4 < len) return 0;
    if (id == 0x9901 && len >= 2) return le16(extra + pos + 4);
    pos += 4 + len;
  }
  return 0;
}

// Reads the stored names and flags straight from the central directory. libzip turns NUL bytes
// of names into spaces and keeps the general-purpose flags to itself. None when the
// directory cannot be parsed here; the caller then falls back to what libzip gives.
std::optional<std::vector<CentralRecord>> read_central_records(pf::File& fd, uint64_t file_size) {
  constexpr size_t kEocdSize = 22;
  if (file_size < kEocdSize) return std::nullopt;
  // The end record takes 22 bytes, its comment up to 65535, and the ZIP64 locator in front of it
  // 20. The last 65577 bytes of the file therefore hold all three, wherever the comment starts.
  size_t tail_size = static_cast<size_t>(std::min<uint64_t>(file_size, kEocdSize + 65535 + 20));
  std::vector<unsigned char> tail(tail_size);
  uint64_t tail_start = file_size - tail_size;
  if (!pread_all(fd, tail.data(), tail_size, tail_start)) return std::nullopt;
  size_t eocd = SIZE_MAX;
  // Walks backwards from the last place where a whole end record fits; the decrement in the
  // condition lets position 0 be tried too.
  for (size_t pos = tail_size - kEocdSize + 1; pos-- > 0;) {
    if (le32(&tail[pos]) != 0x06054b50) continue;
    // A record whose comment ends exactly at the end of the file wins at once, since the signature
    // bytes can also occur inside a comment.
    if (pos + kEocdSize + le16(&tail[pos + 20]) == tail_size) {
      eocd = pos;
      break;
    }
    // Without an exact fit the signature nearest the end is used, which still finds the record
    // when other bytes follow the archive.
    if (eocd == SIZE_MAX) eocd = pos;
  }
  if (eocd == SIZE_MAX) return std::nullopt;
  uint64_t count = le16(&tail[eocd + 10]);
  uint64_t cd_size = le32(&tail[eocd + 12]);
  uint64_t cd_offset = le32(&tail[eocd + 16]);
  // A ZIP64 archive may hold only filler in the 16-bit and 32-bit fields. All three values are
  // then taken from the 64-bit end record whose offset stands 8 bytes into the locator.
  if (eocd >= 20 && le32(&tail[eocd - 20]) == 0x07064b50) {
    unsigned char z64[56];
    if (!pread_all(fd, z64, sizeof z64, le64(&tail[eocd - 20 + 8])) || le32(z64) != 0x06064b50) return std::nullopt;
    count = le64(z64 + 32);
    cd_size = le64(z64 + 40);
    cd_offset = le64(z64 + 48);
  }
  // The size is compared with what is left after the offset, because adding the two could wrap. A
  // record takes at least 46 bytes, so 460 bytes of directory hold at most 10 entries; this also
  // bounds the reserve() below by the size of the file.
  if (cd_offset > file_size || cd_size > file_size - cd_offset || count > cd_size / 46) return std::nullopt;
  std::vector<unsigned char> cd(static_cast<size_t>(cd_size));
  if (!pread_all(fd, cd.data(), cd.size(), cd_offset)) return std::nullopt;
  std::vector<CentralRecord> records;
  records.reserve(static_cast<size_t>(count));
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // The signature and the 46 fixed bytes are checked first, as the three lengths that follow are
    // read from them.
    if (cd.size() - pos < 46 || le32(&cd[pos]) != 0x02014b50) return std::nullopt;
    size_t name_len = le16(&cd[pos + 28]);
    size_t rest = name_len + le16(&cd[pos + 30]) + le16(&cd[pos + 32]);
    // Name, extra field and comment must all lie inside the directory before any of them is read.
    // One bad record gives up the whole list, as a partial one would no longer line up with
    // libzip's indexes.
    if (cd.size() - pos - 46 < rest) return std::nullopt;
    CentralRecord record;
    record.flags = le16(&cd[pos + 8]);
    record.name.assign(reinterpret_cast<const char*>(&cd[pos + 46]), name_len);
    record.aes_version = aes_vendor_version(&cd[pos + 46 + name_len], le16(&cd[pos + 30]));
    records.push_back(std::move(record));
    pos += 46 + rest;
  }
  return records;
}

// Whether libzip's copy of a name matches the stored bytes; libzip turns NUL bytes into spaces.
bool same_name(std::string_view libzip_name, std::string_view stored) {
  // The replacement is one byte for one byte, so lengths have to match: a stored name of a, NUL, b
  // equals libzip's "a b".
  if (libzip_name.size() != stored.size()) return false;
  for (size_t i = 0; i < stored.size(); ++i) {
    if ((stored[i] == '\0' ? ' ' : stored[i]) != libzip_name[i]) return false;
  }
  return true;
}

// Code page 437 above 0x7F.
constexpr char32_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  // Only a first estimate: accented letters take two bytes in UTF-8, but box-drawing characters
  // take three and let the string grow.
  out.reserve(bytes.size() * 2);
  for (char b : bytes) {
    auto u = static_cast<unsigned char>(b);
    // All 256 byte values have a mapping, so the conversion cannot fail: 0x80 becomes U+00C7,
    // while bytes below 0x80 stay as they are.
    append_utf8(out, u < 0x80 ? char32_t{u} : kCp437High[u - 0x80]);
  }
  return out;
}

// Touches ASCII letters only, so the bytes of multi-byte UTF-8 characters pass unchanged and the
// locale plays no part.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows looks at the part before the first dot or colon, without trailing spaces, and ignores
// case. "nul.txt" and "Com1 .log" are therefore reserved, while "console" is not.
bool is_reserved_device_name(std::string_view name) {
  size_t cut = name.find_first_of(".:");
  std::string_view stem = name.substr(0, cut);
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper += ascii_upper(c);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CONFIG$", "CLOCK$"}) {
    if (upper == device) return true;
  }
  // Only COM and LPT followed by something are left to test; a bare "COM" is an ordinary name.
  if (upper.size() < 4 || !(upper.starts_with("COM") || upper.starts_with("LPT"))) return false;
  std::string_view digit = std::string_view(upper).substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // Superscript one to nine: U+00B9, U+00B2, U+00B3, U+2074..U+2079.
  size_t pos = 0;
  // The rest must be a single code point. For "COM10" decoding stops after the 1, short of the
  // end, so the name is allowed.
  char32_t c = unicode::next_code_point(digit, pos);
  if (pos != digit.size()) return false;
  return c == 0x00B9 || c == 0x00B2 || c == 0x00B3 || (c >= 0x2074 && c <= 0x2079);
}

}  // namespace

// Judges one path component, not a path: a slash is refused in either mode, a backslash only when
// it does not count as a name character. Windows drops a trailing space or dot, so such a name
// would come out as a different file.
bool is_valid_windows_file_name(std::string_view name, Backslash backslash) {
  if (name.empty() || name.back() == ' ' || name.back() == '.') return false;
  std::string_view refused = backslash == Backslash::kNameChar ? ":<>\"/|?*" : ":<>\"/\\|?*";
  size_t units = 0;
  for (size_t pos = 0; pos < name.size();) {
    char32_t c = unicode::next_code_point(name, pos);
    // The limit of 255 counts UTF-16 units, as Windows does. A character above U+FFFF takes two,
    // so 127 of them fit and 128 do not.
    units += c >= 0x10000 ? 2 : 1;
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80 && refused.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return units <= 255 && !is_reserved_device_name(name);
}

// Turns a stored name into a relative path with '/' between its parts, or none when the name
// cannot be used. Parts are resolved on a stack: a, b, "..", c gives "a/c".
std::optional<std::string> zip_enclosed_name(std::string_view raw_name, Backslash backslash) {
  if (raw_name.find('\0') != std::string_view::npos) return std::nullopt;
  // Decided by the bytes and not by the entry's UTF-8 flag: a name that is valid UTF-8 is taken as
  // such, anything else is read as code page 437.
  std::string name = unicode::is_valid_utf8(raw_name) ? std::string(raw_name) : cp437_to_utf8(raw_name);
  std::vector<std::string_view> accepted;
  for (const NamePart& part : name_parts(name, backslash)) {
    switch (part.kind) {
      // Leaving out prefix and root makes an absolute name relative, so root, a, b becomes "a/b".
      case NamePartKind::kPrefix:
      case NamePartKind::kRoot:
      case NamePartKind::kCurDir:
        break;
      case NamePartKind::kParentDir:
        // With nothing left to remove, ".." would climb out of the target directory, so the whole
        // name is refused.
        if (accepted.empty()) return std::nullopt;
        accepted.pop_back();
        break;
      case NamePartKind::kNormal:
        // Checked before the part goes on the stack, so a bad part refuses the name even when a
        // later ".." would have removed it.
        if (!is_valid_windows_file_name(part.text, backslash)) return std::nullopt;
        accepted.push_back(part.text);
        break;
    }
  }
  // The result can be empty, for example for a name made only of "." or for a followed by "..".
  // Callers have to tell this apart from none.
  std::string out;
  for (std::string_view part : accepted) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// ---- ZipArchive --------------------------------------------------------------------------------

struct ZipArchive::Handle {
  zip_t* zip = nullptr;
  std::shared_ptr<const std::vector<CentralRecord>> records;  // exact names and flags when parsed
  // The archive file when it is a regular one, read only by positioned reads, so that further
  // handles can read it beside this one.
  std::shared_ptr<pf::File> file;
  uint64_t file_size = 0;

  // Closes the archive without writing anything back. This runs before the members are destroyed,
  // so the file is still held while libzip lets go of its source.
  ~Handle() {
    if (zip != nullptr) zip_discard(zip);
  }
};

namespace {

// A libzip source over a shared open file. Each source keeps its own position and reads with
// positioned reads, so handles on other threads may read the same file at the same time.
struct SharedFileSource {
  std::shared_ptr<pf::File> file;
  // Taken once when the source is made; reads and seeks are measured against it.
  uint64_t size = 0;
  uint64_t pos = 0;
  // Holds the reason of the last failure until libzip asks for it with ZIP_SOURCE_ERROR.
  zip_error_t error{};
};

// libzip calls this for each operation on the source. A negative result means failure, with the
// details left in source->error; otherwise the meaning depends on the command, such as a byte
// count for a read or a position for tell.
zip_int64_t shared_file_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* source = static_cast<SharedFileSource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      source->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Cuts the request at the end of the file: with size 100, position 90 and len 64 it reads 10
      // bytes. The inner min() keeps the subtraction from wrapping, and 0 tells libzip that the
      // data has ended.
      uint64_t n = std::min<uint64_t>(len, source->size - std::min(source->pos, source->size));
      if (n > 0 && !source->file->read_at({static_cast<char*>(data), static_cast<size_t>(n)}, source->pos)) {
        zip_error_set(&source->error, ZIP_ER_READ, EIO);
        return -1;
      }
      // The position moves only after the read succeeded, and it belongs to this source alone.
      source->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) {
        zip_error_set(&source->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = source->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, len);
    // The last command a source gets. The state was released to libzip in open_shared(), so it is
    // taken back here and deleted on return.
    case ZIP_SOURCE_FREE: {
      std::unique_ptr<SharedFileSource> owned(source);
      zip_error_fini(&owned->error);
      return 0;
    }
    case ZIP_SOURCE_SEEK: {
      // libzip works out the target from the start, the current position or the end, and refuses
      // one outside the file.
      zip_int64_t to = zip_source_seek_compute_offset(source->pos, source->size, data, len, &source->error);
      if (to < 0) return -1;
      source->pos = static_cast<uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source->pos);
    case ZIP_SOURCE_SUPPORTS:
      // The list has to end with -1. Seek and tell belong in it because libzip must jump to the
      // directory at the end of the archive and then back to the entries.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Opens `file` (of `size` bytes) read-only through a source of its own; the zip error code on
// failure.
std::expected<zip_t*, int> open_shared(const std::shared_ptr<pf::File>& file, uint64_t size) {
  // The state has one owner at each step: this pointer until the source exists, then the source,
  // and once the archive is open the zip_t that holds the source.
  auto state = std::make_unique<SharedFileSource>();
  state->file = file;
  state->size = size;
  zip_error_init(&state->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(shared_file_source, state.get(), &error);
  if (source == nullptr) {
    int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return std::unexpected(code);
  }
  state.release();  // the source owns it now
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    // A failed open leaves the source with the caller. Freeing it sends ZIP_SOURCE_FREE to the
    // callback, which deletes the state.
    zip_source_free(source);
    int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return std::unexpected(code);
  }
  zip_error_fini(&error);
  return zip;
}

}  // namespace

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

// The flag in ZipOpenError tells the two kinds of failure apart: true for errors of the file
// system, false for archives that libzip cannot open.
std::expected<ZipArchive, ZipOpenError> ZipArchive::open(const std::string& path) {
  auto io_error = [&](pf::SysError error) { return std::unexpected(ZipOpenError{true, error.to_string()}); };
  // A C-level open would stop at the NUL and might reach a different file, so such a path is
  // refused before any system call.
  if (pf::has_nul(path)) return io_error(pf::SysError{pf::win32::kInvalidName});
  auto file = pf::fs().open_file(path, pf::OpenMode::kRead);
  if (!file) return io_error(file.error());
  auto handle = std::make_unique<Handle>();
  pf::OpenFileInfo info = (*file)->info();
  int code = 0;
  // Positioned reads need a regular file. Only then are the directory records parsed and the file
  // kept for further handles.
  if (info.regular) {
    if (auto records = read_central_records(**file, info.size)) {
      handle->records = std::make_shared<const std::vector<CentralRecord>>(std::move(*records));
    }
    handle->file = std::move(*file);
    handle->file_size = info.size;
    auto zip = open_shared(handle->file, info.size);
    if (zip) handle->zip = *zip;
    else code = zip.error();
  } else {
    // libzip owns the descriptor once it opened the archive.
    int fd = (*file)->release();
    // Anything that is not a regular file goes to libzip by descriptor. records and file stay
    // empty, so entry() uses libzip's names and another_handle() gives none.
    handle->zip = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (handle->zip == nullptr) {
      // After a failure libzip has not taken the descriptor, and release() above has already
      // detached it from its first owner.
      pf::File unowned(fd);  // closes it
    }
  }
  if (handle->zip == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_text(&error);
    zip_error_fini(&error);
    return std::unexpected(ZipOpenError{false, std::move(text)});
  }
  // Trust the parsed names only when they agree with libzip's view of every entry.
  if (handle->records) {
    zip_int64_t count = zip_get_num_entries(handle->zip, 0);
    // Entry numbers are used to index the records, so the counts have to be equal before the names
    // are compared.
    bool agree = count >= 0 && static_cast<uint64_t>(count) == handle->records->size();
    for (zip_int64_t i = 0; agree && i < count; ++i) {
      // ZIP_FL_ENC_RAW asks for the stored bytes; without it libzip may convert the name to UTF-8
      // and the comparison would fail for names in code page 437.
      const char* name = zip_get_name(handle->zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      agree = name != nullptr && same_name(name, (*handle->records)[static_cast<size_t>(i)].name);
    }
    if (!agree) handle->records.reset();
  }
  return ZipArchive(std::move(handle));
}

bool ZipArchive::shareable() const { return handle_->file != nullptr; }

// Opens the same archive a second time so that another thread can read it. A zip_t must not be
// used by two threads at once, but each handle gets its own, with its own source position. The
// records are shared as they are never changed.
std::optional<ZipArchive> ZipArchive::another_handle() const {
  if (!handle_->file) return std::nullopt;
  auto zip = open_shared(handle_->file, handle_->file_size);
  // A handle that cannot be opened is no error here; the caller gets none and still has the
  // present one.
  if (!zip) return std::nullopt;
  auto handle = std::make_unique<Handle>();
  handle->zip = *zip;
  handle->records = handle_->records;
  handle->file = handle_->file;
  handle->file_size = handle_->file_size;
  return ZipArchive(std::move(handle));
}

uint64_t ZipArchive::entry_count() const {
  zip_int64_t count = zip_get_num_entries(handle_->zip, 0);
  return count < 0 ? 0 : static_cast<uint64_t>(count);
}

ZipResult<ZipEntryInfo> ZipArchive::entry(uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // The raw name is needed for the fallback below, where the conversion to UTF-8 must stay with
  // zip_enclosed_name().
  if (zip_stat_index(handle_->zip, index, ZIP_FL_ENC_RAW, &st) != 0) {
    return std::unexpected(failed(zip_strerror(handle_->zip)));
  }
  ZipEntryInfo info;
  if (handle_->records && index < handle_->records->size()) {
    const CentralRecord& record = (*handle_->records)[static_cast<size_t>(index)];
    // Carries NUL bytes that libzip's copy shows as spaces, so zip_enclosed_name() can still
    // refuse the name.
    info.raw_name = record.name;
    info.flags = record.flags;
  } else {
    info.raw_name = st.name != nullptr ? st.name : "";
    // libzip does not give out the stored flags. Of these only the encryption bit can be rebuilt,
    // from the encryption method.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      info.flags |= kZipFlagEncrypted;
    }
  }
  // libzip marks in valid which fields it filled in; the others hold no information and are
  // reported as 0.
  info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  info.compression_method = (st.valid & ZIP_STAT_COMP_METHOD) ? static_cast<uint16_t>(st.comp_method) : 0;
  info.encryption_method = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) ? st.encryption_method : 0;
  zip_uint8_t host = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(handle_->zip, index, 0, &host, &attributes) == 0) info.host_system = host;
  return info;
}

// ---- ZipEntryReader ----------------------------------------------------------------------------

// Libzip: libzip decrypts and decodes. The others decode raw data here: libzip's decrypted
// stream, or for AE-2 entries the raw encrypted bytes that `aes` decrypts.
enum class Codec { kLibzip, kStored, kDeflate, kBzip2, kDeflate64, kLzma, kXz, kZstd };

// All that one open entry needs. Raw bytes come from file, pass through aes for AE-2, wait in
// input and go through one decoder to the caller. With Codec::kLibzip the bytes go straight from
// file to the caller, and the input buffer and decoders stay unused.
struct ZipEntryReader::State {
  zip_file_t* file = nullptr;
  Codec codec = Codec::kLibzip;
  uint64_t expected_size = 0;
  bool check_crc = false;  // false for AES entries whose CRC field is left empty (AE-2)
  bool weak_password = false;  // traditional encryption: a wrong password may pass the open
  uint32_t expected_crc = 0;
  uint64_t produced = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool finished = false;

  // Raw (decrypted, still compressed) input of the decoders written here.
  std::vector<uint8_t> input;
  // The bytes from in_pos up to in_len are read but not yet decoded; fill() replaces them only
  // when none are left.
  size_t in_pos = 0;
  size_t in_len = 0;
  bool input_eof = false;
  bool decoder_ready = false;
  // With this initial value lzma_end() may be called even if no LZMA decoder was ever started.
  lzma_stream lzma = LZMA_STREAM_INIT;
  ZSTD_DStream* zstd = nullptr;
  std::unique_ptr<Inflater64> deflate64;
  z_stream zlib{};
  // Set only after inflateInit2() succeeded, so that inflateEnd() runs for exactly those streams;
  // bzip2_ready does the same for bzip2.
  bool zlib_ready = false;
  bz_stream bzip2{};
  bool bzip2_ready = false;

  // AE-2 entries: the raw data is read here and decrypted by `aes`.
  std::optional<AesDecryptor> aes;
  uint64_t cipher_left = 0;  // ciphertext bytes not yet read
  bool mac_checked = false;

  ~State() {
    if (file != nullptr) zip_fclose(file);
    lzma_end(&lzma);
    if (zstd != nullptr) ZSTD_freeDStream(zstd);
    if (zlib_ready) inflateEnd(&zlib);
    if (bzip2_ready) BZ2_bzDecompressEnd(&bzip2);
  }

  std::string file_error() { return zip_error_strerror(zip_file_get_error(file)); }

  // Reads exactly `size` bytes from libzip.
  ZipResult<void> read_exact(uint8_t* out, size_t size) {
    // One zip_fread() may return fewer bytes than asked for, so it is repeated until the buffer is
    // full. An end before that means the entry is cut short.
    while (size > 0) {
      zip_int64_t n = zip_fread(file, out, size);
      if (n < 0) return std::unexpected(failed(file_error()));
      if (n == 0) return std::unexpected(failed(std::string(kTruncated)));
      out += n;
      size -= static_cast<size_t>(n);
    }
    return {};
  }

  // Reads the authentication code after the last ciphertext byte and checks it. libzip is never
  // asked past the entry's raw end: for stored data it would then compare the empty CRC field.
  ZipResult<void> check_mac() {
    // Both read_raw() and the end of read() come here. A second pass would ask for ten bytes that
    // are no longer there and close the MAC twice, so a successful check is remembered.
    if (mac_checked) return {};
    uint8_t mac[kAesMacSize];
    if (auto ok = read_exact(mac, sizeof mac); !ok) return ok;
    if (!aes->verify(mac)) return std::unexpected(failed(std::string(kAuthenticationFailed)));
    mac_checked = true;
    return {};
  }

  // Reads raw input: libzip's stream, or decrypted ciphertext of an AE-2 entry (0 at its end,
  // once the authentication code matched).
  ZipResult<size_t> read_raw(uint8_t* out, size_t size) {
    if (!aes) {
      zip_int64_t n = zip_fread(file, out, size);
      // In the plain case the end of the stream is simply 0; libzip has decrypted the bytes
      // already if that was needed.
      if (n < 0) return std::unexpected(failed(file_error()));
      return static_cast<size_t>(n);
    }
    if (cipher_left == 0) {
      if (auto ok = check_mac(); !ok) return forward_error(ok);
      return 0;
    }
    // Never asks for more than the ciphertext, so the ten bytes of the authentication code are not
    // decrypted: with 100 bytes left and a buffer of 65536, it reads 100.
    size_t want = static_cast<size_t>(std::min<uint64_t>(size, cipher_left));
    zip_int64_t n = zip_fread(file, out, want);
    if (n < 0) return std::unexpected(failed(file_error()));
    // cipher_left says there should be more, so an end here is a truncated entry and not a normal
    // finish.
    if (n == 0) return std::unexpected(failed(std::string(kTruncated)));
    if (!aes->decrypt({out, static_cast<size_t>(n)})) return std::unexpected(failed("Decryption failed"));
    // Lowered by what was really read, which may be less than want.
    cipher_left -= static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }

  // Makes raw input available; false at its end. Fails with the reader's text.
  ZipResult<bool> fill() {
    // Bytes still waiting are never overwritten. A true result means at least one byte is
    // available at in_pos.
    if (in_pos < in_len) return true;
    if (input_eof) return false;
    auto got = read_raw(input.data(), input.size());
    if (!got) return forward_error(got);
    size_t n = *got;
    in_pos = 0;
    in_len = n;
    // Remembered so that libzip is not asked again after the end. From then on in_pos and in_len
    // are both 0 and each later call returns false.
    input_eof = n == 0;
    return n > 0;
  }

  // Reads exactly `size` raw bytes into `out`.
  ZipResult<void> take(uint8_t* out, size_t size) {
    // Copies across buffer refills, so a header may be split between two raw reads. What it does
    // not take stays in the buffer for the decoder.
    while (size > 0) {
      auto more = fill();
      if (!more) return forward_error(more);
      if (!*more) return std::unexpected(failed(std::string(kTruncated)));
      size_t n = std::min(size, in_len - in_pos);
      std::memcpy(out, &input[in_pos], n);
      in_pos += n;
      out += n;
      size -= n;
    }
    return {};
  }

  // Called by decode() before the first output, not when the entry is opened, so errors in the
  // LZMA header show up on the first read.
  ZipResult<void> start_decoder() {
    decoder_ready = true;
    if (codec == Codec::kStored) return {};
    if (codec == Codec::kDeflate) {
      // Negative window bits mean bare deflate data, as ZIP stores it, without a zlib header or
      // checksum.
      if (inflateInit2(&zlib, -MAX_WBITS) != Z_OK) return std::unexpected(failed("Out of memory"));
      zlib_ready = true;
      return {};
    }
    if (codec == Codec::kBzip2) {
      if (BZ2_bzDecompressInit(&bzip2, 0, 0) != BZ_OK) return std::unexpected(failed("Out of memory"));
      bzip2_ready = true;
      return {};
    }
    if (codec == Codec::kDeflate64) {
      deflate64 = std::make_unique<Inflater64>();
      return {};
    }
    if (codec == Codec::kZstd) {
      zstd = ZSTD_createDStream();
      if (zstd == nullptr || ZSTD_isError(ZSTD_initDStream(zstd))) return std::unexpected(failed("Out of memory"));
      // zstd refuses frames with a window past 128 MiB (its default limit), under kMaxDecoderMemory.
      return {};
    }
    if (codec == Codec::kXz) {
      // A block that needs more makes lzma_code() answer LZMA_MEMLIMIT_ERROR.
      if (lzma_stream_decoder(&lzma, kMaxDecoderMemory, 0) != LZMA_OK) return std::unexpected(failed("Out of memory"));
      return {};
    }
    // LZMA in ZIP: version (2 bytes), properties size (2 bytes), properties, then raw LZMA1 data
    // with or without an end marker; the entry's size bounds it.
    uint8_t header[4];
    // Goes through the input buffer, so the compressed bytes that were read along with the header
    // are still there for decode().
    if (auto ok = take(header, sizeof header); !ok) return ok;
    uint16_t props_size = le16(header + 2);
    // LZMA1 properties are one byte for lc, lp and pb and four for the dictionary size; another
    // length cannot be decoded.
    if (props_size != 5) return std::unexpected(failed("Invalid LZMA header"));
    uint8_t props[5];
    if (auto ok = take(props, sizeof props); !ok) return ok;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, props, sizeof props) != LZMA_OK) {
      return std::unexpected(failed("Invalid LZMA header"));
    }
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // The extended LZMA1 filter takes the uncompressed size, so data without an end marker still
    // has a known end. The flag set next also allows a marker.
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // The size is passed in two halves: 5 GiB, which is 0x140000000, becomes low 0x40000000 and
    // high 1.
    options->ext_size_low = static_cast<uint32_t>(expected_size);
    options->ext_size_high = static_cast<uint32_t>(expected_size >> 32);
    // The dictionary size comes from the entry: check what it costs before anything is reserved.
    uint64_t needed = lzma_raw_decoder_memusage(filters);
    // A raw decoder takes no memory limit of its own, unlike the xz one above. UINT64_MAX is
    // liblzma's answer for options it cannot use, so it is reported as a bad header and not as a
    // size.
    if (needed > kMaxDecoderMemory) {
      std::free(options);
      return std::unexpected(failed(needed == UINT64_MAX ? "Invalid LZMA header" : decoder_memory_text(needed)));
    }
    lzma_ret ret = lzma_raw_decoder(&lzma, filters);
    // liblzma allocated the options with malloc(), as no allocator was given, and the decoder does
    // not need them once it is set up.
    std::free(options);
    if (ret != LZMA_OK) return std::unexpected(failed("Invalid LZMA header"));
    return {};
  }

  // Decodes into `out`; `done` is set at the end of the compressed stream.
  ZipResult<size_t> decode(std::span<char> out, bool& done) {
    if (!decoder_ready) {
      if (auto ok = start_decoder(); !ok) return forward_error(ok);
    }
    for (;;) {
      // The decoder runs even when no input is left, as it may still hold output from earlier
      // bytes. *more then tells it, or the checks after it, that nothing further will come.
      auto more = fill();
      if (!more) return forward_error(more);
      size_t written = 0;
      if (codec == Codec::kStored) {
        written = std::min(out.size(), in_len - in_pos);
        std::memcpy(out.data(), &input[in_pos], written);
        in_pos += written;
        // With no input left written is 0, so the stored data ends on a call of its own.
        done = !*more;
      } else if (codec == Codec::kDeflate) {
        zlib.next_in = &input[in_pos];
        zlib.avail_in = static_cast<uInt>(in_len - in_pos);
        zlib.next_out = reinterpret_cast<Bytef*>(out.data());
        // zlib counts in 32 bits, so a larger buffer is offered only in part. The caller gets a
        // short read and asks again.
        zlib.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), UINT32_MAX));
        int ret = inflate(&zlib, Z_NO_FLUSH);
        // zlib may leave input unused, for instance when the output is full; those bytes stay in
        // the buffer for the next call.
        in_pos = in_len - zlib.avail_in;
        written = reinterpret_cast<char*>(zlib.next_out) - out.data();
        if (ret == Z_STREAM_END) {
          done = true;
        } else if (ret == Z_BUF_ERROR && !*more) {
          return std::unexpected(failed(std::string(kTruncated)));
        } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
          return std::unexpected(failed("Invalid deflate data"));
        }
      } else if (codec == Codec::kBzip2) {
        bzip2.next_in = reinterpret_cast<char*>(&input[in_pos]);
        bzip2.avail_in = static_cast<unsigned>(in_len - in_pos);
        bzip2.next_out = out.data();
        bzip2.avail_out = static_cast<unsigned>(std::min<size_t>(out.size(), UINT32_MAX));
        int ret = BZ2_bzDecompress(&bzip2);
        in_pos = in_len - bzip2.avail_in;
        written = static_cast<size_t>(bzip2.next_out - out.data());
        if (ret == BZ_STREAM_END) {
          done = true;
        } else if (ret != BZ_OK) {
          // bzip2 has no code for a lack of progress and returns BZ_OK instead. A truncated stream
          // is therefore recognised by the end of the input together with no output.
          return std::unexpected(failed("Invalid bzip2 data"));
        } else if (!*more && written == 0) {
          return std::unexpected(failed(std::string(kTruncated)));
        }
      } else if (codec == Codec::kDeflate64) {
        // The last argument tells the decoder whether the input has ended, so it can report
        // truncation by itself.
        auto step = deflate64->inflate({input.data() + in_pos, in_len - in_pos},
                                       {reinterpret_cast<uint8_t*>(out.data()), out.size()}, !*more);
        if (!step) {
          return std::unexpected(failed(step.error() == Inflate64Error::kTruncated ? std::string(kTruncated)
                                                                                  : "Invalid Deflate64 data"));
        }
        in_pos += step->consumed;
        written = step->produced;
        done = step->finished;
      } else if (codec == Codec::kZstd) {
        ZSTD_inBuffer in{input.data() + in_pos, in_len - in_pos, 0};
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        size_t ret = ZSTD_decompressStream(zstd, &o, &in);
        if (ZSTD_isError(ret)) return std::unexpected(failed(ZSTD_getErrorName(ret)));
        in_pos += in.pos;
        written = o.pos;
        // 0: a frame ended; the stream ends with the raw data, which may hold further frames.
        if (ret == 0 && in_pos == in_len) {
          // Looks ahead for another frame. If there are more bytes they wait in the buffer and
          // decoding goes on; output already written is still returned.
          auto again = fill();
          if (!again) return forward_error(again);
          if (!*again) done = true;
        } else if (!*more && written == 0) {
          return std::unexpected(failed(std::string(kTruncated)));
        }
      } else {
        lzma.next_in = input.data() + in_pos;
        lzma.avail_in = in_len - in_pos;
        lzma.next_out = reinterpret_cast<uint8_t*>(out.data());
        lzma.avail_out = out.size();
        // LZMA_FINISH says that no input will follow. liblzma wants it on every call from then on,
        // which holds because fill() keeps returning false after the end.
        lzma_ret ret = lzma_code(&lzma, *more ? LZMA_RUN : LZMA_FINISH);
        in_pos = in_len - lzma.avail_in;
        written = out.size() - lzma.avail_out;
        if (ret == LZMA_STREAM_END) {
          // For xz this is the end of the first stream, since the decoder was not asked to join
          // several.
          done = true;
        } else if (ret == LZMA_BUF_ERROR && !*more) {
          return std::unexpected(failed(std::string(kTruncated)));
        } else if (ret == LZMA_MEMLIMIT_ERROR) {
          return std::unexpected(failed(decoder_memory_text(lzma_memusage(&lzma))));
        } else if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) {
          return std::unexpected(failed(codec == Codec::kXz ? "Invalid xz data" : "Invalid LZMA data"));
        }
      }
      // A call that only took in input goes round again, so a result of 0 from decode() always
      // comes with done set.
      if (written > 0 || done) return written;
    }
  }

  // Adds the checks to the decoded bytes. An empty buffer returns 0 without reading anything, so 0
  // means the end only if out had room.
  ZipResult<size_t> read(std::span<char> out) {
    if (finished || out.empty()) return 0;
    size_t n = 0;
    bool done = false;
    if (codec == Codec::kLibzip) {
      zip_int64_t got = zip_fread(file, out.data(), out.size());
      if (got < 0) return std::unexpected(failed(file_error()));
      n = static_cast<size_t>(got);
      // libzip shows the end by returning 0, while the decoders here report it through done,
      // perhaps along with the last bytes.
      done = got == 0;
    } else {
      auto got = decode(out, done);
      if (!got) return got;
      n = *got;
      // Only needed for decoders run here; for its own decoding libzip compares the CRC itself.
      if (n > 0) crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(n));
    }
    produced += n;
    // Checked on each call and not just at the end, so an entry that unpacks to more than its
    // header says stops at the first read that crosses the size.
    if (produced > expected_size) return std::unexpected(failed(std::string(kSizeMismatch)));
    if (done) {
      finished = true;
      // The data may end before the ciphertext does; the code covers all of it.
      if (aes) {
        // The decrypted bytes are thrown away; reading them puts the rest of the ciphertext into
        // the MAC and leads libzip's stream to the authentication code.
        while (cipher_left > 0) {
          auto more = read_raw(input.data(), input.size());
          if (!more) return forward_error(more);
        }
        // The code comes last in the entry, so earlier reads handed out their bytes before it was
        // checked. A failure here applies to all of them.
        if (auto ok = check_mac(); !ok) return forward_error(ok);
      }
      // Catches data that ended early without a decoder error; too much data was refused above.
      if (produced != expected_size) return std::unexpected(failed(std::string(kSizeMismatch)));
      if (codec != Codec::kLibzip && check_crc && crc != expected_crc) {
        return std::unexpected(failed(std::string(kChecksumMismatch)));
      }
    }
    // A decoder may end together with its last bytes; the caller sees 0 on its next read.
    return n;
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

ZipResult<size_t> ZipEntryReader::read(std::span<char> buffer) {
  auto n = state_->read(buffer);
  // Traditional encryption checks so little of the password that about one wrong one in 256 gets
  // past the opening and yields garbage. A later failure is therefore reported as a wrong
  // password, with the original text kept.
  if (!n && state_->weak_password) n.error().kind = ZipErrorKind::kWrongPassword;
  return n;
}

namespace {

// Reads the salt and password check value of an AE-2 entry opened raw and sets up decryption.
ZipResult<void> start_ae2(ZipEntryReader::State& state, const zip_stat_t& st, const std::string& password) {
  // aes_salt_size() knows strengths 1 to 3; 0 stands for a method that is not AES and is refused
  // below.
  unsigned strength = st.encryption_method == ZIP_EM_AES_128   ? 1
                      : st.encryption_method == ZIP_EM_AES_192 ? 2
                      : st.encryption_method == ZIP_EM_AES_256 ? 3
                                                               : 0;
  size_t header_size = aes_salt_size(strength) + kAesVerifierSize;
  if (strength == 0) return std::unexpected(failed("Encryption method not supported"));
  // Salt, check value and authentication code must fit, 28 bytes for AES-256. This keeps the
  // subtraction for cipher_left from wrapping; exactly 28 means an entry without ciphertext.
  if (!(st.valid & ZIP_STAT_COMP_SIZE) || st.comp_size < header_size + kAesMacSize) {
    return std::unexpected(failed(std::string(kTruncated)));
  }
  // Sized for the longest salt, 16 bytes for AES-256; the shorter ones fill only the front.
  uint8_t header[16 + kAesVerifierSize];
  if (auto ok = state.read_exact(header, header_size); !ok) return ok;
  auto decryptor = AesDecryptor::create(strength, password, {header, header_size});
  if (!decryptor) {
    if (decryptor.error() == AesKeyError::kWrongPassword) {
      return std::unexpected(wrong_password());
    }
    return std::unexpected(failed("Decryption failed"));
  }
  state.aes.emplace(std::move(*decryptor));
  // What lies between the header and the code: 128 raw bytes with AES-256 leave 100 of ciphertext.
  state.cipher_left = st.comp_size - header_size - kAesMacSize;
  return {};
}

}  // namespace

// Settles who decrypts and who decodes before the entry is opened, because the flags for libzip
// depend on it. The checks that need no data come first.
ZipResult<ZipEntryReader> ZipArchive::open_entry(uint64_t index, std::optional<std::string_view> password) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(handle_->zip, index, 0, &st) != 0) return std::unexpected(failed(zip_strerror(handle_->zip)));
  bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  std::string secret;
  if (encrypted) {
    if (!password) return std::unexpected(ZipError{ZipErrorKind::kPasswordRequired, std::string(kPasswordRequired)});
    // libzip refuses an empty password as an invalid argument; no entry can be encrypted with it.
    if (password->empty()) return std::unexpected(wrong_password());
    // libzip takes the password as a C string and a string_view need not end in NUL, so a copy is
    // made that lives until this function returns.
    secret.assign(*password);
    // libzip refuses other methods itself, but its failed opening then keeps a reference to the
    // archive's source, which holds the file open until the process ends.
    if (st.encryption_method != ZIP_EM_TRAD_PKWARE && st.encryption_method != ZIP_EM_AES_128 &&
        st.encryption_method != ZIP_EM_AES_192 && st.encryption_method != ZIP_EM_AES_256) {
      zip_error_t error;
      zip_error_init_with_code(&error, ZIP_ER_ENCRNOTSUPP);
      std::string text = zip_text(&error);
      zip_error_fini(&error);
      return std::unexpected(failed(std::move(text)));
    }
  }
  auto state = std::make_unique<ZipEntryReader::State>();
  bool aes = encrypted && st.encryption_method != ZIP_EM_TRAD_PKWARE;
  // AE-2 entries rely on the authentication code alone; their CRC field is 0 (or, from some
  // writers, anything). libzip checks it against the data of stored, deflate and bzip2 entries,
  // so it only hands over their raw bytes and they are decrypted and decoded here. Without our
  // own view of the directory, a CRC field of 0 marks them.
  bool ae2 = false;
  if (aes && handle_->records && index < handle_->records->size()) {
    // The version field decides even if the CRC field of an AE-2 entry is not 0. Version 1 keeps a
    // real CRC, so libzip can handle that entry itself.
    ae2 = (*handle_->records)[static_cast<size_t>(index)].aes_version == 2;
  } else if (aes) {
    ae2 = (st.valid & ZIP_STAT_CRC) && st.crc == 0;
  }
  uint16_t method = (st.valid & ZIP_STAT_COMP_METHOD) ? static_cast<uint16_t>(st.comp_method) : 0;
  // libzip keeps stored, deflate and bzip2 data unless the entry is AE-2. Deflate64, LZMA, xz and
  // zstd are decoded here in either case.
  switch (method) {
    case kMethodPpmd:
      return std::unexpected(failed(std::string(kCompressionMethodNotSupported)));
    case kMethodStore: state->codec = ae2 ? Codec::kStored : Codec::kLibzip; break;
    case kMethodDeflate: state->codec = ae2 ? Codec::kDeflate : Codec::kLibzip; break;
    case kMethodBzip2: state->codec = ae2 ? Codec::kBzip2 : Codec::kLibzip; break;
    case kMethodDeflate64: state->codec = Codec::kDeflate64; break;
    case kMethodLzma: state->codec = Codec::kLzma; break;
    case kMethodXz: state->codec = Codec::kXz; break;
    case kMethodZstd: state->codec = Codec::kZstd; break;
    default:
      // Without libzip's decoding there is nothing here for other methods. For entries that are
      // not AE-2, libzip is left to try them.
      if (ae2) return std::unexpected(failed(std::string(kCompressionMethodNotSupported)));
      state->codec = Codec::kLibzip;
      break;
  }
  // Three levels of raw data: ZIP_FL_ENCRYPTED returns the bytes as stored, ZIP_FL_COMPRESSED
  // returns them decrypted but still packed, and 0 has libzip do everything.
  zip_flags_t flags = ae2 ? ZIP_FL_ENCRYPTED : state->codec == Codec::kLibzip ? 0 : ZIP_FL_COMPRESSED;
  // For AE-2 libzip gets no password, as its part is only to hand over the encrypted bytes.
  const char* key = encrypted && !ae2 ? secret.c_str() : nullptr;
  state->file = zip_fopen_index_encrypted(handle_->zip, index, flags, key);
  if (state->file == nullptr) {
    zip_error_t* error = zip_get_error(handle_->zip);
    switch (zip_error_code_zip(error)) {
      case ZIP_ER_NOPASSWD:
        return std::unexpected(ZipError{ZipErrorKind::kPasswordRequired, std::string(kPasswordRequired)});
      case ZIP_ER_WRONGPASSWD:
        return std::unexpected(ZipError{ZipErrorKind::kWrongPassword, zip_text(error)});
      default:
        return std::unexpected(failed(zip_text(error)));
    }
  }
  if (ae2) {
    // Has to come before any other read, since the salt and check value are the first bytes of the
    // stream.
    if (auto ok = start_ae2(*state, st, secret); !ok) return forward_error(ok);
  }
  state->weak_password = encrypted && st.encryption_method == ZIP_EM_TRAD_PKWARE;
  // Without a stated size this is 0, and the first byte of data then fails the size check in
  // read().
  state->expected_size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  // The CRC of an AE-2 entry says nothing about its data, so only the authentication code is used
  // there.
  state->check_crc = (st.valid & ZIP_STAT_CRC) != 0 && !ae2;
  state->expected_crc = st.crc;
  // The buffer must not be empty when fill() runs: a request for 0 bytes would look like the end
  // of the data.
  if (state->codec != Codec::kLibzip) state->input.resize(kRawInputSize);
  return ZipEntryReader(std::move(state));
}

// Rounds the need up, so 3 MiB and one byte is shown as 4 MiB. The sum would wrap for values near
// UINT64_MAX, which is why start_decoder() sorts that answer out first.
std::string decoder_memory_text(uint64_t needed) {
  return "Entry needs " + std::to_string((needed + kMiB - 1) / kMiB) + " MiB of decoder memory, more than the limit of " +
         std::to_string(kMaxDecoderMemory / kMiB) + " MiB";
}

}  // namespace nolvo::archive
