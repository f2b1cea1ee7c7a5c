/*
 * Chooses an unpacker from the ending of the download URL and writes the archive's content below a
 * destination folder. A ZIP has its recorded sizes added up against a limit and then goes to the
 * archive subsystem. A tar stream runs through the gzip or xz decoder into SpoolWriter, which
 * enforces the same limit while filling a temporary tar file; that file is closed, then opened by
 * path for a checking pass and again for a writing pass. Failures travel back as Result values,
 * and the temporary file is removed after the outcome is known.
 */
#include "src/extensions/internal/archive_extract.hpp"

#include <fmt/format.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "base/unicode.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/thread.hpp"
#include "src/archive/extract.hpp"
#include "src/archive/zip_entries.hpp"
#include "src/archive/zip_name_path.hpp"
#include "src/extensions/internal/tar_reader.hpp"

namespace nolvo::extensions {
namespace {

using archive::NamePartKind;

// Size of every read, decode and copy chunk. It has to fit the uInt counters of zlib, which
// receive it through casts.
constexpr size_t kBufferSize = 256 * 1024;
// Decoder memory above this refuses the stream (a crafted dictionary size would take it).
constexpr uint64_t kXzMemoryLimit = 256u << 20;
constexpr uint32_t kXzMaxThreads = 4;
// A decompression bomb would fill the disk through the spool: the decoded stream may be at most
// this many times the archive (within SpoolLimits).
constexpr uint64_t kMaxExpansion = 256;

// Both overloads put the same prefix before the cause, so read, decode and spool write failures
// all look alike to the caller.
std::unexpected<Error> stream_error(std::string_view what) { return fail(fmt::format("Failed to read tar stream: {}", what)); }
std::unexpected<Error> stream_error(const platform::SysError& e) { return fail(platform::to_error(e, "Failed to read tar stream")); }

// Writes the decoded bytes to the spool file in order, up to `limit` bytes.
class SpoolWriter {
 public:
  SpoolWriter(platform::File& file, uint64_t limit) : file_(file), limit_(limit) {}
  // Refuses a chunk as a whole when it would pass the limit. With a limit of 100 and 90 bytes
  // written, 10 more are accepted, while 11 fail and none of them is written.
  Result<void> write(std::string_view bytes) {
    // The decoders call this after each step, including steps that gave no output.
    if (bytes.empty()) return {};
    // `offset_` never exceeds `limit_`, so this subtraction cannot wrap, whereas adding the chunk
    // size to the offset could overflow near the top of the range.
    if (bytes.size() > limit_ - offset_) {
      return stream_error(fmt::format("decoded data exceeds the limit of {} bytes", limit_));
    }
    if (auto done = file_.write_at(bytes, offset_); !done) return stream_error(done.error());
    offset_ += bytes.size();
    return {};
  }

 private:
  // Borrowed, not owned: the file must outlive the writer, and whoever opened it closes it.
  platform::File& file_;
  uint64_t limit_;
  uint64_t offset_ = 0;
};

// Gives fixed texts for the decoder's codes, which end up in the message users see. LZMA_BUF_ERROR
// means no progress was possible, which in decode_xz is how a truncated file shows up.
const char* lzma_text(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR: return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "memory usage limit reached";
    case LZMA_FORMAT_ERROR: return "file format not recognized";
    case LZMA_OPTIONS_ERROR: return "unsupported compression options";
    case LZMA_DATA_ERROR: return "compressed data is corrupt";
    case LZMA_BUF_ERROR: return "unexpected end of input";
    default: return "internal error";
  }
}

// Alternates between refilling the input and draining the output until the decoder reports the end
// of the last stream. Memory stays bounded by two buffers plus what the decoder itself may take.
Result<void> decode_xz(platform::File& in, SpoolWriter& out) {
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_mt mt{};
  // Reads xz streams that follow one another as a single output. In this mode the decoder reports
  // the end only once it has been called with LZMA_FINISH.
  mt.flags = LZMA_CONCATENATED;
  // The decoder rejects a thread count of 0, so the value is kept within 1 to 4: 0 CPUs give 1, 16
  // CPUs give 4.
  mt.threads = static_cast<uint32_t>(std::clamp<size_t>(platform::usable_cpu_count(), 1, kXzMaxThreads));
  // The two limits act differently: passing the threading limit makes the decoder use fewer
  // threads, passing the stop limit makes it fail with LZMA_MEMLIMIT_ERROR.
  mt.memlimit_threading = kXzMemoryLimit;
  mt.memlimit_stop = kXzMemoryLimit;
  if (lzma_ret ret = lzma_stream_decoder_mt(&strm, &mt); ret != LZMA_OK) return stream_error(lzma_text(ret));
  // Frees the decoder's memory and threads on each return below.
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&strm, lzma_end);
  std::vector<char> input(kBufferSize);
  std::vector<char> output(kBufferSize);
  bool at_end = false;
  for (;;) {
    // New input is read only once the old is used up, since the decoder keeps a pointer into the
    // buffer. A read of 0 bytes marks the end, after which no more reads are made.
    if (strm.avail_in == 0 && !at_end) {
      auto n = in.read(input);
      if (!n) return stream_error(n.error());
      at_end = *n == 0;
      strm.next_in = reinterpret_cast<const uint8_t*>(input.data());
      strm.avail_in = *n;
    }
    strm.next_out = reinterpret_cast<uint8_t*>(output.data());
    strm.avail_out = output.size();
    // LZMA_FINISH promises that no input follows. The decoder may still need several such calls to
    // hand out what it holds.
    lzma_ret ret = lzma_code(&strm, at_end ? LZMA_FINISH : LZMA_RUN);
    // Output is saved before the code is examined, because the call that reports the end can also
    // deliver the last bytes. The length is what was used up: 262144 less a remaining 261144 is
    // 1000 bytes.
    if (auto written = out.write({output.data(), output.size() - strm.avail_out}); !written) return written;
    if (ret == LZMA_STREAM_END) return {};
    if (ret != LZMA_OK) return stream_error(lzma_text(ret));
  }
}

// Decodes one gzip member after another into the same output. Input can end cleanly only between
// members; an end anywhere else is an error.
Result<void> decode_gzip(platform::File& in, SpoolWriter& out) {
  z_stream strm{};
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper, so plain zlib data or
  // other bytes fail with a header error.
  if (inflateInit2(&strm, 16 + MAX_WBITS) != Z_OK) return stream_error("cannot start the gzip decoder");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&strm, inflateEnd);
  std::vector<char> input(kBufferSize);
  std::vector<char> output(kBufferSize);
  bool member_done = false;  // between members: only another member or zero padding may follow
  // Separates a file with no data at all from one that breaks off inside a member, for the error
  // text only.
  bool started = false;
  for (;;) {
    if (strm.avail_in == 0) {
      auto n = in.read(input);
      if (!n) return stream_error(n.error());
      if (*n == 0) {
        // The stream has no overall end mark, so a finished member followed by the end of the file
        // is the one successful way out.
        if (member_done) return {};
        return stream_error(started ? "unexpected end of file" : "empty gzip stream");
      }
      strm.next_in = reinterpret_cast<Bytef*>(input.data());
      strm.avail_in = static_cast<uInt>(*n);
    }
    if (member_done) {
      // Zero padding after the last member is ignored; anything else starts a new member.
      while (strm.avail_in > 0 && *strm.next_in == 0) {
        ++strm.next_in;
        --strm.avail_in;
      }
      // The whole chunk was padding. Reading on with `member_done` still set lets the end of the
      // file count as success.
      if (strm.avail_in == 0) continue;
      // The reset keeps the window setting, so the next member must again begin with a gzip
      // header.
      if (inflateReset(&strm) != Z_OK) return stream_error("cannot restart the gzip decoder");
      member_done = false;
    }
    started = true;
    strm.next_out = reinterpret_cast<Bytef*>(output.data());
    strm.avail_out = static_cast<uInt>(output.size());
    int ret = inflate(&strm, Z_NO_FLUSH);
    if (auto written = out.write({output.data(), output.size() - strm.avail_out}); !written) return written;
    if (ret == Z_STREAM_END) {
      // The input buffer may still hold the start of the next member; it is left there and used in
      // the next round.
      member_done = true;
    } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
      // zlib does not set a message for every failure, hence the fallback. Z_BUF_ERROR is let
      // through above because it only means that more input or output room is needed, and the next
      // round provides both.
      return stream_error(strm.msg != nullptr ? strm.msg : "corrupt gzip stream");
    }
  }
}

// ".{name}.{pid}.{n}.tar" beside the archive.
std::string spool_path(std::string_view archive_path) {
  // The process id keeps processes apart and the atomic counter keeps threads apart. For "dl/pack"
  // in process 42 the first call gives "dl/.pack.42.1.tar"; a bare "pack" gives
  // "./.pack.42.1.tar".
  static std::atomic<uint64_t> counter = 0;
  const size_t slash = archive_path.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? "." : archive_path.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? archive_path : archive_path.substr(slash + 1);
  return fmt::format("{}/.{}.{}.{}.tar", folder, name, platform::current_process_id(), ++counter);
}

Result<void> decompress_and_extract(std::string_view archive_path, std::string_view destination, bool xz,
                                    const SpoolLimits& limits) {
  platform::FileSystem& fs = platform::fs();
  auto in = fs.open_file(archive_path, platform::OpenMode::kRead);
  if (!in) return fail(platform::to_error(in.error(), fmt::format("Failed to open {} file", xz ? "tar.xz" : "tar.gz")));
  // The limit follows from the size of the compressed file, so it is fixed before any decoding
  // starts.
  const uint64_t limit = decoded_size_limit((*in)->info().size, limits);
  const std::string spool = spool_path(archive_path);
  auto out = fs.open_file(spool, platform::OpenMode::kReplace);
  if (!out) return stream_error(out.error());
  // Wrapping the steps in a lambda brings each early return back to the cleanup below, so no
  // failure path can skip it.
  auto run = [&]() -> Result<void> {
    SpoolWriter writer(**out, limit);
    if (auto decoded = xz ? decode_xz(**in, writer) : decode_gzip(**in, writer); !decoded) return decoded;
    // The tar passes open the spool by its path, so it has to be completely written first. Closing
    // explicitly also reports write errors that appear only at that point.
    if (auto closed = (*out)->close(); !closed) return stream_error(closed.error());
    return extract_tar_file(spool, destination);
  };
  Result<void> done = run();
  // The handle is released before the file is removed, because some platforms refuse to delete an
  // open file. A failed removal does not change the result.
  out->reset();
  (void)fs.remove_file(spool);
  return done;
}

// Fails unless every component of `path` is "." or an ordinary name.
Result<void> check_entry_path(const std::vector<archive::NamePart>& parts) {
  for (const archive::NamePart& part : parts) {
    if (part.kind != NamePartKind::kNormal && part.kind != NamePartKind::kCurDir) {
      return fail("Tar contains unsafe path entry");
    }
  }
  return {};
}

// What decides the common top folder, kept small: each entry is cut to its first component
// (plus a marker for deeper ones), equal cuts are kept once, and beyond a handful of distinct
// cuts the first components must differ, so the answer is none whatever follows.
class TopFolderFinder {
 public:
  // Records "tool/bin/a" as ("tool/x", file) and "tool/" as ("tool", folder). For "./tool/a" the
  // first component is ".", so the cut is "./x".
  void add(const std::vector<archive::NamePart>& parts, bool is_dir) {
    if (mixed_ || parts.empty()) return;
    std::string cut(parts[0].text);
    if (parts.size() > 1) cut += "/x";
    if (std::find(items_.begin(), items_.end(), std::pair(cut, is_dir)) != items_.end()) return;
    // One first component can give at most four distinct items: with or without the marker, each
    // as file or folder. A ninth distinct item therefore proves at least three different first
    // components, and no common folder is possible.
    if (items_.size() == 8) {
      mixed_ = true;
      return;
    }
    items_.emplace_back(std::move(cut), is_dir);
  }
  std::optional<std::string> folder() const {
    if (mixed_) return std::nullopt;
    return archive::single_root_folder(items_);
  }

 private:
  // Holds at most eight distinct items, which keeps the linear search above cheap however many
  // entries the tar has.
  std::vector<std::pair<std::string, bool>> items_;
  bool mixed_ = false;
};

// Links, devices and other entry types are skipped when writing and do not count towards the top
// folder, but their paths are still checked.
bool is_written(TarEntryType type) { return type == TarEntryType::kFile || type == TarEntryType::kDirectory; }

// Each pass opens the file anew and so starts at its beginning.
Result<std::unique_ptr<platform::File>> open_tar(std::string_view tar_path) {
  auto file = platform::fs().open_file(tar_path, platform::OpenMode::kRead);
  if (!file) return fail(platform::to_error(file.error(), "Failed to read tar entries"));
  return std::move(*file);
}

// Copies the data of the entry that `reader` is currently at, so it must run before the next call
// to next(). The buffer belongs to the caller and is reused from file to file.
Result<void> write_file_entry(TarReader& reader, const TarEntry& entry, const std::string& output,
                              std::string_view destination, std::vector<char>& buffer) {
  platform::FileSystem& fs = platform::fs();
  const size_t slash = output.rfind('/');
  // The caller builds `output` as the destination plus "/" and a name, so a slash is always found.
  std::string_view parent = std::string_view(output).substr(0, slash);
  // Tars may leave out entries for folders, so a missing parent is created here. The destination
  // itself is not checked or created.
  if (parent != destination && !fs.metadata(parent, platform::Follow::kYes)) {
    if (auto made = platform::create_dir_all(fs, parent); !made) {
      return fail(platform::to_error(made.error(), "Failed to create parent directory"));
    }
  }
  auto file = fs.open_file(output, platform::OpenMode::kReplace);
  if (!file) return fail(platform::to_error(file.error(), "Failed to create file"));
  constexpr std::string_view kExtractFailed = "Failed to extract file";
  auto extract_error = [&](std::string_view what) { return fail(fmt::format("{}: {}", kExtractFailed, what)); };
  auto extract_sys_error = [&](const platform::SysError& e) { return fail(platform::to_error(e, kExtractFailed)); };
  uint64_t offset = 0;
  for (;;) {
    auto n = reader.read_data(buffer);
    if (!n) return extract_error(n.error().message);
    if (*n == 0) break;
    if (auto written = (*file)->write_at({buffer.data(), *n}, offset); !written) {
      return extract_sys_error(written.error());
    }
    offset += *n;
  }
  // Closing by hand brings late write errors to the caller, where the destructor would have no way
  // to return them.
  if (auto closed = (*file)->close(); !closed) return extract_sys_error(closed.error());
  // Programs must stay runnable: any execute bit in the entry gives 0755.
  if (entry.mode & 0111) {
    // A mode of 0750 leaves 0110 after masking and comes here; 0640 leaves 0 and the file keeps
    // the mode it was created with.
    if (auto made = platform::make_executable(output); !made) return extract_sys_error(made.error());
  }
  return {};
}

// Sum of the sizes the files of the ZIP at `archive_path` record, against the bound for its size.
Result<void> check_zip_decoded_size(std::string_view archive_path, const SpoolLimits& limits) {
  auto meta = platform::fs().metadata(archive_path, platform::Follow::kYes);
  if (!meta) return fail(platform::to_error(meta.error(), "Failed to open zip file"));
  const uint64_t limit = decoded_size_limit(meta->size, limits);
  auto zip = archive::open_zip_archive(std::string(archive_path));
  if (!zip) return forward_error(std::move(zip));
  uint64_t total = 0;
  for (uint64_t i = 0; i < zip->entry_count(); ++i) {
    auto entry = zip->entry(i);
    if (!entry) return fail(fmt::format("Failed to read zip entry: {}", entry.error().message));
    // Each size is compared with the room left and not added first, since recorded sizes could
    // overflow the sum. With a limit of 6 MiB and files of 4 MiB, the first leaves 2 MiB and the
    // second is refused.
    if (entry->size > limit - std::min(total, limit)) {
      return fail(fmt::format("Failed to read zip archive: decoded data exceeds the limit of {} bytes", limit));
    }
    total += entry->size;
  }
  return {};
}

}  // namespace

uint64_t decoded_size_limit(uint64_t archive_size, const SpoolLimits& limits) {
  // Dividing the maximum first avoids an overflowing product. With the default limits a 1 MiB
  // archive scales to 256 MiB and is raised to 1 GiB, 10 MiB gives 2.5 GiB, and anything from 64
  // MiB up gets 16 GiB.
  const uint64_t scaled = archive_size > limits.max / kMaxExpansion ? limits.max : archive_size * kMaxExpansion;
  // std::clamp needs its lower bound to be no greater than the upper. If the caller passes a
  // minimum above the maximum, the minimum wins.
  return std::clamp(scaled, limits.min, std::max(limits.min, limits.max));
}

Result<void> extract_downloaded_zip(std::string_view archive_path, std::string_view destination,
                                    const SpoolLimits& limits) {
  // Must come before the extraction, so that an archive over the limit is refused with nothing
  // written.
  if (auto fits = check_zip_decoded_size(archive_path, limits); !fits) return fits;
  archive::ExtractOptions options;
  options.strip_single_root = true;
  return archive::extract_zip_archive(archive_path, destination, options);
}

Result<DownloadedArchiveFormat> archive_format_for_url(std::string_view url) {
  const std::string lower = unicode::to_lower(url);
  if (lower.ends_with(".zip")) return DownloadedArchiveFormat::kZip;
  if (lower.ends_with(".tar.xz") || lower.ends_with(".txz")) return DownloadedArchiveFormat::kTarXz;
  if (lower.ends_with(".tar.gz") || lower.ends_with(".tgz")) return DownloadedArchiveFormat::kTarGz;
  // Reports the URL as it was given, not the lower-cased copy used for matching.
  return fail(fmt::format("Unsupported archive format for URL: {}", url));
}

Result<void> extract_downloaded_archive(std::string_view archive_path, std::string_view destination,
                                        std::string_view url, const SpoolLimits& limits) {
  auto format = archive_format_for_url(url);
  if (!format) return std::unexpected(format.error());
  if (*format == DownloadedArchiveFormat::kZip) return extract_downloaded_zip(archive_path, destination, limits);
  // ZIP has already returned, so whatever is not xz at this point is gzip.
  return decompress_and_extract(archive_path, destination, *format == DownloadedArchiveFormat::kTarXz, limits);
}

Result<void> extract_tar_file(std::string_view tar_path, std::string_view destination) {
  // First pass: every path checked, the top folder found; nothing is written.
  TopFolderFinder finder;
  {
    // The inner scope closes this file and its reader before the second pass opens the tar again.
    auto file = open_tar(tar_path);
    if (!file) return std::unexpected(file.error());
    FileTarSource source(**file);
    TarReader reader(source);
    for (;;) {
      auto entry = reader.next();
      if (!entry) return std::unexpected(entry.error());
      if (!*entry) break;
      const std::vector<archive::NamePart> parts = archive::name_parts((*entry)->path);
      if (auto safe = check_entry_path(parts); !safe) return safe;
      // Only entries that will be written have a say: a link outside the common folder does not
      // prevent it from being stripped.
      if (is_written((*entry)->type)) finder.add(parts, (*entry)->type == TarEntryType::kDirectory);
    }
  }
  // Empty when there is no common folder, in which case all paths are kept whole.
  const std::optional<std::string> top = finder.folder();

  // Second pass: write files and folders below `destination`.
  auto file = open_tar(tar_path);
  if (!file) return std::unexpected(file.error());
  FileTarSource source(**file);
  TarReader reader(source);
  std::vector<char> buffer(kBufferSize);
  platform::FileSystem& fs = platform::fs();
  for (;;) {
    auto entry = reader.next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return {};
    const TarEntry& e = **entry;
    const std::vector<archive::NamePart> parts = archive::name_parts(e.path);
    // The file was opened again, so the paths are checked again and the writing pass does not
    // depend on the first having seen the same bytes.
    if (auto safe = check_entry_path(parts); !safe) return safe;
    if (!is_written(e.type)) continue;
    size_t first = 0;
    // Drops exactly one component. With the top folder "tool-1.2", the entry
    // "tool-1.2/bin/tool.exe" is written to "bin/tool.exe" below the destination.
    if (top && !parts.empty() && parts[0].text == *top) first = 1;
    std::string output(destination);
    bool below = false;
    for (size_t i = first; i < parts.size(); ++i) {
      if (parts[i].kind == NamePartKind::kCurDir) continue;
      // Only ordinary names remain (checked above); anything else would leave the destination.
      if (parts[i].kind != NamePartKind::kNormal) return fail("Tar extraction blocked due to unsafe output path");
      output += '/';
      output += parts[i].text;
      below = true;
    }
    // Nothing is left of the top folder's own entry once it is stripped, nor of an entry named
    // just ".", so there is nothing to create.
    if (!below) continue;
    if (e.type == TarEntryType::kDirectory) {
      if (auto made = platform::create_dir_all(fs, output); !made) {
        return fail(platform::to_error(made.error(), "Failed to create directory"));
      }
      continue;
    }
    // The first failure ends the pass, and what earlier entries wrote stays in the destination.
    if (auto written = write_file_entry(reader, e, output, destination, buffer); !written) return written;
  }
}

}  // namespace nolvo::extensions
