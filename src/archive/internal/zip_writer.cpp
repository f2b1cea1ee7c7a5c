/*
 * Builds the ZIP byte records by hand and feeds entry data through zlib's raw deflate. ZipWriter
 * keeps one State: the file, the write position, the deflate stream and a record per entry. An
 * entry arrives either through start_entry(), write() and finish_entry(), or in one call with data
 * that deflate_entry() prepared. The in_entry flag enforces the order: a new entry or finish() is
 * refused while one is open, and write() and finish_entry() are refused when none is. The records
 * gathered on the way become the central directory in finish(), which must come last.
 */
#include "src/archive/internal/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/sys_error.hpp"

namespace nolvo::archive {
namespace {

namespace pf = nolvo::platform;

constexpr uint16_t kVersionMadeBy = (3 << 8) | 63;  // Unix, ZIP format version 6.3
constexpr uint16_t kVersionDeflate = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kDeflateMethod = 8;
constexpr uint16_t kFlagUtf8 = 1u << 11;
// Signature 4, five 16-bit fields 10, CRC and two sizes 12, name and extra lengths 4: 30 bytes,
// followed by the name.
constexpr size_t kLocalHeaderSize = 30;
// Serves both as the deflate buffer size and as the point where finish() writes out the part of
// the directory built so far.
constexpr size_t kOutputSize = 262144;

// ZIP stores numbers low byte first. The wider versions build on this one, so put32 of 0x04034b50
// gives the bytes 50 4B 03 04 on any host.
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

// The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and pass
// as below 0x80.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What the central directory needs to know about an entry. Records stay in memory, in the order
// the entries were written, until finish() turns them into directory records.
struct WrittenCentralRecord {
  std::string name;
  uint16_t flags = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint32_t external_attributes = 0;
  uint64_t offset = 0;  // of the local header
};

// Sets up the fields both ways of adding an entry share. CRC starts at zlib's initial value and
// the sizes at 0; the caller fills them in or lets write() and pump() add them up.
WrittenCentralRecord new_record(const ZipEntryHeader& header, uint64_t offset) {
  WrittenCentralRecord entry;
  entry.name.assign(header.name);
  entry.flags = is_ascii(header.name) ? 0 : kFlagUtf8;
  entry.dos_time = header.dos_time;
  entry.dos_date = header.dos_date;
  entry.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  entry.external_attributes = header.external_attributes;
  entry.offset = offset;
  return entry;
}

// CRC and sizes are passed apart from the entry because a streamed entry writes zeros here first.
// The field order fixes the offset of 14 that finish_entry() patches, so the two must change
// together.
std::string local_header(const WrittenCentralRecord& entry, uint32_t crc, uint32_t compressed, uint32_t size) {
  std::string local;
  local.reserve(kLocalHeaderSize + entry.name.size());
  put32(local, 0x04034b50);
  put16(local, kVersionDeflate);
  put16(local, entry.flags);
  put16(local, kDeflateMethod);
  put16(local, entry.dos_time);
  put16(local, entry.dos_date);
  put32(local, crc);
  put32(local, compressed);
  put32(local, size);
  // The narrowing loses nothing, since both callers refuse names longer than 65,535 bytes before
  // they get here.
  put16(local, static_cast<uint16_t>(entry.name.size()));
  put16(local, 0);
  local += entry.name;
  return local;
}

}  // namespace

std::string zip_entry_too_large(uint64_t limit) {
  return fmt::format("{} bytes or more need ZIP64, which is off", limit);
}

struct ZipWriter::State {
  std::unique_ptr<pf::File> file;
  int level = 6;
  uint64_t size_limit = kZip32Limit;
  // Moved on by append() alone. write_at() leaves it as it is, so patching an earlier header does
  // not disturb where the next bytes go.
  uint64_t position = 0;  // bytes written so far
  std::vector<WrittenCentralRecord> records;
  bool in_entry = false;
  z_stream zlib{};
  bool zlib_ready = false;
  std::vector<unsigned char> output = std::vector<unsigned char>(kOutputSize);

  // deflateEnd() may run only on a stream that was initialised, and a writer that never started a
  // streamed entry has none.
  ~State() {
    if (zlib_ready) deflateEnd(&zlib);
  }

  Result<void> write_at(const void* data, size_t size, uint64_t offset) {
    auto written = file->write_at(std::string_view(static_cast<const char*>(data), size), offset);
    if (!written) return fail(platform::to_error(written.error()));
    return {};
  }

  Result<void> append(const void* data, size_t size) {
    if (auto ok = write_at(data, size, position); !ok) return ok;
    position += size;
    return {};
  }

  // Runs the deflater over what it holds, writing its output; `flush` Z_FINISH ends the stream.
  Result<void> pump(int flush) {
    WrittenCentralRecord& entry = records.back();
    for (;;) {
      zlib.next_out = output.data();
      zlib.avail_out = static_cast<uInt>(output.size());
      int ret = deflate(&zlib, flush);
      if (ret == Z_STREAM_ERROR) return fail("Compression failed");
      size_t produced = output.size() - zlib.avail_out;
      entry.compressed += produced;
      // Tested before the output is written. Reaching the limit is already too much, because with
      // the default limit that value is the ZIP64 marker and cannot stand for a real size.
      if (entry.compressed >= size_limit) return fail(zip_entry_too_large(size_limit));
      if (auto ok = append(output.data(), produced); !ok) return ok;
      // Without a flush, space left in the buffer means zlib has used up its input. If the output
      // filled the buffer exactly, one more round runs, produces nothing and returns Z_BUF_ERROR,
      // which is harmless and ends the loop. When finishing, only Z_STREAM_END proves that the
      // whole stream is out.
      if (flush == Z_FINISH ? ret == Z_STREAM_END : zlib.avail_out != 0) return {};
    }
  }
};

ZipWriter::ZipWriter(std::unique_ptr<pf::File> file, int level, uint64_t size_limit)
    : state_(std::make_unique<State>()) {
  state_->file = std::move(file);
  state_->level = level;
  state_->size_limit = size_limit;
}

// Defaulted here rather than in the header because unique_ptr needs the complete State to delete
// it.
ZipWriter::~ZipWriter() = default;

Result<void> ZipWriter::start_entry(const ZipEntryHeader& header) {
  State& s = *state_;
  if (s.in_entry) return fail("An entry is still open");
  if (header.name.size() > UINT16_MAX) return fail("Entry name too long");
  if (!s.zlib_ready) {
    // Negative window bits ask zlib for raw deflate without its own header and checksum, which is
    // the form ZIP stores. deflate_entry() must use the same arguments, or the two ways of adding
    // an entry would give different bytes.
    if (deflateInit2(&s.zlib, s.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return fail("Out of memory");
    }
    s.zlib_ready = true;
  } else if (deflateReset(&s.zlib) != Z_OK) {
    return fail("Compression failed");
  }
  WrittenCentralRecord entry = new_record(header, s.position);

  // CRC and sizes stay 0 until finish_entry() patches them in.
  std::string local = local_header(entry, 0, 0, 0);
  // The local header is built before this move, which empties the entry's name. From here on
  // write() and pump() reach the open entry as records.back().
  s.records.push_back(std::move(entry));
  s.in_entry = true;
  return s.append(local.data(), local.size());
}

Result<void> ZipWriter::add_deflated_entry(const ZipEntryHeader& header, const DeflatedData& deflated) {
  State& s = *state_;
  if (s.in_entry) return fail("An entry is still open");
  if (header.name.size() > UINT16_MAX) return fail("Entry name too long");
  // Both sizes are tested because data that does not compress comes out slightly larger than it
  // went in.
  if (deflated.size >= s.size_limit || deflated.bytes.size() >= s.size_limit) {
    return fail(zip_entry_too_large(s.size_limit));
  }
  WrittenCentralRecord entry = new_record(header, s.position);
  entry.crc = deflated.crc;
  entry.compressed = deflated.bytes.size();
  entry.size = deflated.size;
  std::string local = local_header(entry, entry.crc, static_cast<uint32_t>(entry.compressed),
                                   static_cast<uint32_t>(entry.size));
  s.records.push_back(std::move(entry));
  if (auto ok = s.append(local.data(), local.size()); !ok) return ok;
  return s.append(deflated.bytes.data(), deflated.bytes.size());
}

namespace {

// One raw deflater per thread, kept between entries.
struct ThreadDeflater {
  z_stream zlib{};
  int level = -1;
  ~ThreadDeflater() {
    if (level >= 0) deflateEnd(&zlib);
  }
};

}  // namespace

Result<DeflatedData> deflate_entry(std::string_view data, int level) {
  thread_local ThreadDeflater d;
  if (d.level != level) {
    if (d.level >= 0) deflateEnd(&d.zlib);
    // Cleared before the new initialisation, so that if it fails the destructor does not end the
    // old stream a second time.
    d.level = -1;
    d.zlib = z_stream{};
    if (deflateInit2(&d.zlib, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return fail("Out of memory");
    }
    d.level = level;
  } else if (deflateReset(&d.zlib) != Z_OK) {
    return fail("Compression failed");
  }
  DeflatedData out;
  out.size = data.size();
  out.crc = static_cast<uint32_t>(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
  // Both zlib counters set below are 32 bits wide. Exactly 1 GiB is still accepted, which leaves
  // room for the output bound to fit as well.
  if (data.size() > (1u << 30)) return fail("Entry too large to deflate at once");
  // With deflateBound() bytes of room a single Z_FINISH call is enough, so no output loop is
  // needed. The bound depends on the stream's settings and has to be asked after the stream is set
  // up.
  out.bytes.resize(deflateBound(&d.zlib, static_cast<uLong>(data.size())));
  d.zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  d.zlib.avail_in = static_cast<uInt>(data.size());
  d.zlib.next_out = reinterpret_cast<Bytef*>(out.bytes.data());
  d.zlib.avail_out = static_cast<uInt>(out.bytes.size());
  if (deflate(&d.zlib, Z_FINISH) != Z_STREAM_END) return fail("Compression failed");
  out.bytes.resize(out.bytes.size() - d.zlib.avail_out);
  return out;
}

Result<void> ZipWriter::write(std::string_view data) {
  State& s = *state_;
  if (!s.in_entry) return fail("No entry is open");
  WrittenCentralRecord& entry = s.records.back();
  // Subtracting avoids an overflow in the sum, and entry.size stays below the limit because of
  // this very test. With a limit of 1000 and 900 bytes written, 99 more are accepted and 100 are
  // refused.
  if (data.size() >= s.size_limit - entry.size) return fail(zip_entry_too_large(s.size_limit));
  entry.size += data.size();
  entry.crc = static_cast<uint32_t>(crc32_z(entry.crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  // zlib counts input in 32 bits; feed it in pieces it can take.
  while (!data.empty()) {
    size_t piece = std::min<size_t>(data.size(), 1u << 30);
    // zlib declares next_in without const, but deflate() only reads from it.
    s.zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.zlib.avail_in = static_cast<uInt>(piece);
    if (auto ok = s.pump(Z_NO_FLUSH); !ok) return ok;
    data.remove_prefix(piece);
  }
  return {};
}

Result<void> ZipWriter::finish_entry() {
  State& s = *state_;
  if (!s.in_entry) return fail("No entry is open");
  s.zlib.next_in = nullptr;
  s.zlib.avail_in = 0;
  if (auto ok = s.pump(Z_FINISH); !ok) return ok;
  // Reached only once the stream has ended. If pump() fails the entry stays open, and finish()
  // will then refuse to complete the archive.
  s.in_entry = false;
  const WrittenCentralRecord& entry = s.records.back();
  std::string sums;
  put32(sums, entry.crc);
  put32(sums, static_cast<uint32_t>(entry.compressed));
  put32(sums, static_cast<uint32_t>(entry.size));
  // The CRC sits 14 bytes into the local header, after the signature (4) and five 16-bit fields
  // (10). The three values are patched in place while the position stays at the end of the data.
  return s.write_at(sums.data(), sums.size(), entry.offset + 14);
}

Result<void> ZipWriter::finish() {
  State& s = *state_;
  if (s.in_entry) return fail("An entry is still open");
  const uint64_t directory_offset = s.position;
  std::string directory;
  for (const WrittenCentralRecord& entry : s.records) {
    // Only an entry that starts past the 32-bit range needs a ZIP64 field, for its offset.
    bool far = entry.offset >= kZip32Limit;
    put32(directory, 0x02014b50);
    put16(directory, kVersionMadeBy);
    put16(directory, far ? kVersionZip64 : kVersionDeflate);
    put16(directory, entry.flags);
    put16(directory, kDeflateMethod);
    put16(directory, entry.dos_time);
    put16(directory, entry.dos_date);
    put32(directory, entry.crc);
    put32(directory, static_cast<uint32_t>(entry.compressed));
    put32(directory, static_cast<uint32_t>(entry.size));
    put16(directory, static_cast<uint16_t>(entry.name.size()));
    // The extra field takes 12 bytes: id 2, length 2 and the 64-bit offset 8.
    put16(directory, far ? 12 : 0);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, entry.external_attributes);
    // All ones tells a reader to take the offset from the ZIP64 field, which holds just the values
    // marked this way; the sizes are therefore not repeated there.
    put32(directory, far ? 0xFFFFFFFFu : static_cast<uint32_t>(entry.offset));
    directory += entry.name;
    if (far) {
      put16(directory, 0x0001);
      put16(directory, 8);
      put64(directory, entry.offset);
    }
    // Written out in chunks so that an archive with many entries does not need its whole directory
    // in one string.
    if (directory.size() >= kOutputSize) {
      if (auto ok = s.append(directory.data(), directory.size()); !ok) return ok;
      directory.clear();
    }
  }
  // Counts what was already written plus what is still pending. With the directory at 1000,
  // 262,144 bytes written and 500 pending, it is 263,144 + 500 - 1000 = 262,644.
  const uint64_t directory_size = s.position + directory.size() - directory_offset;
  const uint64_t count = s.records.size();
  // The comparisons include the limits themselves because those values are the markers: 65,534
  // entries still fit the plain end record, 65,535 do not.
  bool zip64_end = count >= 0xFFFF || directory_offset >= kZip32Limit || directory_size >= kZip32Limit;
  if (zip64_end) {
    const uint64_t end64_offset = s.position + directory.size();
    put32(directory, 0x06064b50);
    // Length of the rest of this record, without the signature and this field: 2 + 2 + 4 + 4 + 4 *
    // 8 = 44.
    put64(directory, 44);
    put16(directory, kVersionMadeBy);
    put16(directory, kVersionZip64);
    put32(directory, 0);
    put32(directory, 0);
    put64(directory, count);
    put64(directory, count);
    put64(directory, directory_size);
    put64(directory, directory_offset);
    // The locator gives the position of the ZIP64 end record and must come directly before the
    // plain end record, where readers look for it.
    put32(directory, 0x07064b50);
    put32(directory, 0);
    put64(directory, end64_offset);
    put32(directory, 1);
  }
  put32(directory, 0x06054b50);
  put16(directory, 0);
  put16(directory, 0);
  // Values too large for the plain record are capped at all ones, which sends readers to the ZIP64
  // record written above.
  put16(directory, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
  put16(directory, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
  put32(directory, static_cast<uint32_t>(std::min<uint64_t>(directory_size, 0xFFFFFFFF)));
  put32(directory, static_cast<uint32_t>(std::min<uint64_t>(directory_offset, 0xFFFFFFFF)));
  put16(directory, 0);
  if (auto ok = s.append(directory.data(), directory.size()); !ok) return ok;
  // An error on closing counts as a failure of the archive, since written data may still be lost
  // at that point.
  if (auto closed = s.file->close(); !closed) return fail(platform::to_error(closed.error()));
  return {};
}

}  // namespace nolvo::archive
