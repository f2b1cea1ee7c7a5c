/*
 * Packs files and folders into one deflated zip archive with libzip. compress_to_zip resolves and
 * checks the paths, collect_zip_entries flattens them into an ordered plan of entry names, and
 * write_zip_entries registers one callback source per planned entry. Registration reads no file
 * data: libzip pulls it through the callbacks during zip_close, so the plan, the sources, the
 * handles and the shared WriteState must outlive the archive handle. A callback can hand libzip
 * just an error code, so failure texts and cancellation travel back through WriteState.
 */
#include "src/archive/compress.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::archive {
namespace {

namespace pf = nolvo::platform;

// Without ZIP64 an entry's sizes must stay below this.
constexpr uint64_t kMaxEntrySize = 4294967295ull;
// Read size of the cancellable copy: the cancel flag is tested before each read.
constexpr size_t kCopyBufferSize = 262144;

// The upper 16 bits hold the Unix mode (folder type plus 0777), the low byte the MS-DOS folder
// attribute: 0x41FF0010 in total.
constexpr uint32_t kDirAttributes = (040777u << 16) | 0x10u;
// Symbolic link type plus 0777 in the upper half, 0xA1FF0000. Unpackers that honour Unix modes
// recreate a link from it instead of a small text file.
constexpr uint32_t kLinkAttributes = 0120777u << 16;

// A null flag means the job cannot be cancelled. Relaxed order is enough because no other data is
// read on the strength of the flag.
bool cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// A path ending in a slash gives an empty name, which is how "/" comes to be refused in
// collect_zip_entries.
std::string_view file_name_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// True for a regular file (not a pipe, socket or device); `follow` follows a final link.
bool is_regular_file(const std::string& path, bool follow) {
  // A failing stat counts as "not regular", so callers need no separate error path here.
  struct stat st;
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISREG(st.st_mode);
}

// True when `path` lies below `folder`, comparing whole path components.
bool is_inside(std::string_view path, std::string_view folder) {
  // The root already ends in a slash, so the general test below would wrongly look for a second
  // one at index 1.
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  // The slash test stops "/a/bc" from counting as inside "/a/b": the character at index 4 is 'c'.
  // A path equal to the folder is not inside it.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Plans the items below `dir` (depth first, folders before their contents, listing order).
Result<void> walk_folder(const std::string& dir, const std::string& name_prefix,
                         std::vector<ZipEntryPlan>& out) {
  std::vector<std::string> names;
  // The listing is copied in full before the recursion below starts.
  auto listed = pf::fs().list_dir(dir, [&](std::string_view name) { names.emplace_back(name); });
  if (!listed) return fail(fmt::format("{}: {}", dir, listed.error().to_string()));
  for (const std::string& item : names) {
    std::string path = dir == "/" ? "/" + item : dir + "/" + item;
    // Links are not followed here, so a link to a parent folder cannot make the walk endless. An
    // item whose metadata cannot be read fails the whole walk, unlike a top-level source, which is
    // skipped.
    auto meta = pf::fs().metadata(path, pf::Follow::No);
    if (!meta) return fail(fmt::format("{}: {}", path, meta.error().to_string()));
    // `path` keeps the bytes used on disk, because the file is opened by it later; the converted
    // form is for the archive alone.
    std::string name = name_prefix + unicode::lossy_utf8(item);
    // Pipes, sockets and devices would block or never end; they are left out like at the top.
    if (!meta->is_dir() && !meta->is_link() && !is_regular_file(path, false)) continue;
    if (!meta->is_dir()) {
      out.push_back({std::move(path), std::move(name)});
      continue;
    }
    // The trailing slash marks a folder for write_zip_entries and also serves as the name prefix
    // of its contents.
    name += '/';
    // Copied, not moved: the recursion on the next line still needs both strings.
    out.push_back({path, name});
    if (auto walked = walk_folder(path, name, out); !walked) return walked;
  }
  return {};
}

// What one entry's data comes from while libzip writes the archive.
struct EntrySource {
  const std::string* path = nullptr;  // a file to read; null for in-memory bytes
  std::string bytes;                  // a link's target text, or nothing for a folder
  std::string_view name;
  // Fixed at registration. It is reported to libzip as the entry's size and is also where
  // source_read stops.
  uint64_t size = 0;
  uint32_t percent = 0;

  // -1 while no file is open; both the close and the free command test it.
  int fd = -1;
  // For in-memory bytes this counts what was handed out; for a file, what was read from disk into
  // the buffer, which can be ahead of what libzip has received.
  uint64_t offset = 0;
  // Bytes of the shared buffer that hold this entry's data. The buffer is used up when buffer_pos
  // reaches this value.
  size_t buffer_len = 0;
  size_t buffer_pos = 0;
  // Kept per entry because libzip fetches it with a separate command after a callback has returned
  // -1.
  zip_error_t error{};
};

// Shared by all entry sources of one archive.
struct WriteState {
  const CompressProgress* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::string failure;  // the first failure text of a source
  // The copy buffer, shared: libzip reads one source at a time.
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
};

// The user pointer libzip passes to source_callback. Its address is handed out at registration, so
// a handle must not move afterwards.
struct SourceHandle {
  WriteState* state;
  EntrySource* entry;
};

// Records why a source failed and returns the -1 its callers pass on to libzip. The first text is
// kept, so a later failure cannot hide the cause.
zip_int64_t source_fail(SourceHandle& h, std::string text) {
  if (h.state->failure.empty()) h.state->failure = std::move(text);
  zip_error_set(&h.entry->error, ZIP_ER_READ, 0);
  return -1;
}

// Prepares an entry for reading from its start. Cancellation is tested here too, so folders, links
// and empty files, which never reach the test in source_read, can still stop the job.
zip_int64_t source_open(SourceHandle& h) {
  EntrySource& e = *h.entry;
  if (cancelled(h.state->cancel)) return source_fail(h, std::string(kJobCancelled));
  // Reported when an entry starts, so 100 percent appears before the last entry's data has been
  // packed.
  if (*h.state->progress) (*h.state->progress)(e.percent, e.name);
  e.offset = 0;
  if (e.path == nullptr) return 0;
  // The limit itself is refused as well, since a size field of 0xFFFFFFFF tells zip readers to
  // look for the real size in ZIP64 data.
  if (e.size >= kMaxEntrySize) {
    return source_fail(h, fmt::format("Failed to write data: {} bytes or more need ZIP64, which is off",
                                      kMaxEntrySize));
  }
  // O_NONBLOCK keeps open from hanging if the path has turned into a pipe since it was checked; it
  // does not change reads of regular files.
  e.fd = ::open(e.path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (e.fd < 0) return source_fail(h, pf::from_errno(errno, pf::FsOp::Open, *e.path).to_string());
  // Equal values mean "empty" and force a refill, so the first read cannot return what another
  // entry left in the shared buffer.
  e.buffer_len = e.buffer_pos = 0;
  return 0;
}

// Returns the number of bytes copied, 0 at the end or -1 on failure. A file passes through the
// shared buffer: with full reads, 600000 bytes are fetched as 262144, 262144 and 75712, and handed
// out in whatever portions libzip asks for.
zip_int64_t source_read(SourceHandle& h, char* out, uint64_t len) {
  EntrySource& e = *h.entry;
  if (e.path == nullptr) {
    // Once all bytes are out the minimum is 0, which libzip takes as the end of the data.
    size_t n = static_cast<size_t>(std::min<uint64_t>(len, e.bytes.size() - e.offset));
    std::memcpy(out, e.bytes.data() + e.offset, n);
    e.offset += n;
    return static_cast<zip_int64_t>(n);
  }
  if (e.buffer_pos == e.buffer_len) {
    // The end is decided by the recorded size, so bytes appended to the file in the meantime are
    // not read and the entry keeps the size already announced.
    if (e.offset == e.size) return 0;
    if (cancelled(h.state->cancel)) return source_fail(h, std::string(kJobCancelled));
    size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBufferSize, e.size - e.offset));
    ssize_t got;
    // A signal can interrupt read before any data arrives; that is no failure, so the call is
    // repeated.
    do {
      got = ::read(e.fd, h.state->buffer.get(), want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return source_fail(h, fmt::format("Failed to read data: {}", std::strerror(errno)));
    // The size given to the writer is fixed, so a file that shrank cannot be stored whole.
    if (got == 0) return source_fail(h, "Failed to read data: the file became shorter while it was read");
    e.buffer_len = static_cast<size_t>(got);
    e.buffer_pos = 0;
    e.offset += e.buffer_len;
  }
  // libzip may ask for less than is buffered; the rest stays for the next call.
  size_t n = static_cast<size_t>(std::min<uint64_t>(len, e.buffer_len - e.buffer_pos));
  std::memcpy(out, h.state->buffer.get() + e.buffer_pos, n);
  e.buffer_pos += n;
  return static_cast<zip_int64_t>(n);
}

// Serves libzip's commands for one entry: normally open, reads and close while the archive is
// written, and a free at the end of the source's life.
zip_int64_t source_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  SourceHandle& h = *static_cast<SourceHandle*>(user);
  EntrySource& e = *h.entry;
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      return source_open(h);
    case ZIP_SOURCE_READ:
      return source_read(h, static_cast<char*>(data), len);
    case ZIP_SOURCE_CLOSE:
      if (e.fd >= 0) ::close(e.fd);
      e.fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      // The exact size up front keeps libzip from writing ZIP64 fields.
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // The `valid` bit below is needed as well: libzip ignores fields that are not flagged.
      st->size = e.path == nullptr ? e.bytes.size() : e.size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&e.error, data, len);
    case ZIP_SOURCE_FREE:
      // Covers a source released while still open. After a normal close fd is -1 and nothing
      // happens.
      if (e.fd >= 0) ::close(e.fd);
      e.fd = -1;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // No seek command is listed, so libzip treats the source as a forward-only stream. The -1
      // ends the argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&e.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// MS-DOS date and time of `t` in UTC; 1980-01-01 00:00:00 outside the MS-DOS range.
void dos_time_utc(std::time_t t, uint16_t& dos_time, uint16_t& dos_date) {
  std::tm tm{};
  // tm_year counts from 1900, so 80 is 1980 and 207 is 2107, the last year that fits the seven-bit
  // field.
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year < 80 || tm.tm_year > 207) {
    dos_time = 0;
    // Month 1 and day 1 with year offset 0; a plain zero would be no valid day.
    dos_date = (1 << 5) | 1;
    return;
  }
  // Seconds are stored in steps of two: 13:45:30 becomes 13 * 2048 + 45 * 32 + 15 = 28079.
  dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  dos_date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Closes an archive that was not finished, leaving no temporary file.
struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};

}  // namespace

// Turns sources into entries in the order given. A folder "/a/docs" holding "x" gives "docs/" and
// then "docs/x". Links among the sources themselves are followed, while those found inside folders
// stay links in the plan.
Result<std::vector<ZipEntryPlan>> collect_zip_entries(const std::vector<std::string>& sources) {
  std::vector<ZipEntryPlan> plan;
  for (const std::string& source : sources) {
    auto meta = pf::fs().metadata(source, pf::Follow::Yes);
    // A source that cannot be examined is left out, so the plan can end up empty;
    // write_zip_entries has a branch for that.
    if (!meta) continue;
    std::string_view own_name = file_name_of(source);
    if (meta->is_file() && is_regular_file(source, true)) {
      if (own_name.empty() || !unicode::is_valid_utf8(own_name)) return fail("Invalid file name");
      plan.push_back({source, std::string(own_name)});
      continue;
    }
    if (!meta->is_dir()) continue;  // neither a regular file nor a folder
    if (own_name.empty() || !unicode::is_valid_utf8(own_name)) return fail("Invalid directory name");
    std::string base = std::string(own_name) + "/";
    plan.push_back({source, base});
    if (auto walked = walk_folder(source, base, plan); !walked) return std::unexpected(walked.error());
  }
  // The views point into `plan`, so it must not change while the set is in use. Two sources such
  // as "/a/x" and "/b/x" both map to "x" and fail here.
  std::unordered_set<std::string_view> seen;
  for (const ZipEntryPlan& entry : plan) {
    if (!seen.insert(entry.name).second) return fail("Duplicate entry name in archive: " + entry.name);
  }
  return plan;
}

// Writes the planned entries to `destination`. `total` divides the progress value and must not be
// zero, and `created` tells the caller whether a failed run may have left a file to remove.
Result<void> write_zip_entries(const std::string& destination, const std::vector<ZipEntryPlan>& entries,
                               uint32_t total, bool& created, const CompressProgress& progress,
                               const std::atomic<bool>* cancel) {
  // Creates or empties the file before libzip is involved, so an unusable destination is reported
  // with its own system error.
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(pf::from_errno(errno, pf::FsOp::Open, destination).to_string());
  created = true;
  if (entries.empty()) {
    // libzip removes an archive without entries; write the bare end record instead.
    static constexpr unsigned char kEmptyZip[22] = {0x50, 0x4b, 0x05, 0x06};
    bool written = ::write(fd, kEmptyZip, sizeof kEmptyZip) == static_cast<ssize_t>(sizeof kEmptyZip);
    // Saved because close may overwrite errno.
    int write_errno = errno;
    ::close(fd);
    if (!written) return fail(fmt::format("Failed to finalize zip: {}", std::strerror(write_errno)));
    return {};
  }
  ::close(fd);

  // Declared before the archive: discarding it frees the sources, which use these.
  WriteState state;
  state.progress = &progress;
  state.cancel = cancel;
  // Sized once and never grown: libzip holds addresses of the handles, and these point at the
  // sources.
  std::vector<EntrySource> sources(entries.size());
  std::vector<SourceHandle> handles(entries.size());
  int open_error = 0;
  std::unique_ptr<zip_t, ZipDiscard> za(zip_open(destination.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error));
  if (!za) {
    // Without an archive there is no handle to ask for a message, so the code is turned into text
    // through a temporary error. The text is copied before zip_error_fini releases it.
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = fmt::format("Failed to start zip entry: {}", zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  // One time for the whole archive; the files' own modification times are not used.
  dos_time_utc(std::time(nullptr), dos_time, dos_date);

  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntryPlan& entry = entries[i];
    EntrySource& source = sources[i];
    handles[i] = {&state, &source};
    source.name = entry.name;
    // With three entries this gives 33, 66 and 100.
    source.percent = std::min<uint32_t>(100, (static_cast<uint32_t>(i) * 100 + 100) / total);
    zip_error_init(&source.error);

    const char* add_failure = "Failed to start zip entry: ";
    uint32_t attributes = 0;
    auto meta = pf::fs().metadata(entry.source, pf::Follow::No);
    auto followed = pf::fs().metadata(entry.source, pf::Follow::Yes);
    // A link to a regular file is stored as that file's content. A link to a folder, to nothing or
    // to a special file is stored as a link.
    if (meta && meta->is_link() && !(followed && is_regular_file(entry.source, true))) {
      auto target = pf::fs().read_link(entry.source);
      if (!target) return fail("Failed to read link: " + target.error().to_string());
      // In a zip archive the target path is the data of a link entry.
      source.bytes = std::move(*target);
      std::replace(source.bytes.begin(), source.bytes.end(), '\\', '/');
      add_failure = "Failed to add link to zip: ";
      attributes = kLinkAttributes;
    } else if (entry.name.ends_with('/')) {
      add_failure = "Failed to add directory to zip: ";
      attributes = kDirAttributes;
    } else {
      if (!followed) return fail(followed.error().to_string());
      // Points into the caller's plan, which has to stay unchanged until zip_close is done.
      source.path = &entry.source;
      source.size = followed->size;
    }

    zip_source_t* zs = zip_source_function(za.get(), source_callback, &handles[i]);
    if (zs == nullptr) return fail(add_failure + std::string(zip_strerror(za.get())));
    zip_int64_t index = zip_file_add(za.get(), entry.name.c_str(), zs, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The archive takes over a source only when the add succeeds; after a failure it still
      // belongs to this function.
      zip_source_free(zs);
      return fail(add_failure + std::string(zip_strerror(za.get())));
    }
    auto idx = static_cast<zip_uint64_t>(index);
    // The chain stops at the first failing call, so the message below belongs to that call.
    // Regular files have attributes 0 and keep libzip's default.
    bool set = zip_set_file_compression(za.get(), idx, ZIP_CM_DEFLATE, 6) == 0 &&
               zip_file_set_dostime(za.get(), idx, dos_time, dos_date, 0) == 0 &&
               (attributes == 0 ||
                zip_file_set_external_attributes(za.get(), idx, 0, ZIP_OPSYS_UNIX, attributes) == 0);
    if (!set) return fail(add_failure + std::string(zip_strerror(za.get())));
  }

  // libzip reads every source while it writes the archive here.
  if (zip_close(za.get()) != 0) {
    // The recorded text comes first because libzip knows only that a read failed. This is also how
    // kJobCancelled reaches the caller. The archive is still open after a failed close, and `za`
    // discards it.
    if (!state.failure.empty()) return fail(std::move(state.failure));
    return fail(fmt::format("Failed to finalize zip: {}", zip_strerror(za.get())));
  }
  // A successful zip_close has already freed the archive, so discarding it too would free it
  // twice.
  za.release();
  return {};
}

// Checks everything that can be checked before the destination is touched, then plans and writes.
// Parent folders of the destination may already have been created when a later check fails.
Result<void> compress_to_zip(const CompressRequest& request, const CompressProgress& progress,
                             const std::atomic<bool>* cancel) {
  if (request.source_paths.empty()) return fail("No sources to compress");
  std::vector<std::string> sources;
  sources.reserve(request.source_paths.size());
  for (const std::string& path : request.source_paths) {
    // Resolved paths make the comparisons below meaningful, and a source given as a link is packed
    // under its target's name.
    auto canonical = pf::fs().canonical_path(path);
    if (!canonical) return fail("Failed to resolve path: " + canonical.error().to_string());
    if (!pf::fs().metadata(*canonical, pf::Follow::Yes)) return fail("Path does not exist: " + *canonical);
    sources.push_back(std::move(*canonical));
  }

  std::filesystem::path destination(request.destination_zip_path);
  if (destination.empty() || destination == destination.root_path()) return fail("Invalid destination path");
  std::string parent = destination.parent_path().string();
  // A bare name such as "out.zip" has no parent part and goes to the current folder.
  if (parent.empty()) parent = ".";
  if (auto made = pf::create_dir_all(pf::fs(), parent); !made) return fail(made.error().to_string());
  // The archive itself may not exist yet, so its folder is resolved and the file name added
  // afterwards.
  auto canonical_parent = pf::fs().canonical_path(parent);
  if (!canonical_parent) {
    return fail("Failed to resolve destination folder: " + canonical_parent.error().to_string());
  }
  std::string file_name = destination.filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") return fail("Invalid destination file name");
  std::string canonical_destination =
      *canonical_parent == "/" ? "/" + file_name : *canonical_parent + "/" + file_name;

  for (const std::string& source : sources) {
    // Opening the destination empties it, which would destroy a source at the same path.
    if (source == canonical_destination) return fail("Cannot compress the archive into itself");
    auto meta = pf::fs().metadata(source, pf::Follow::Yes);
    // Otherwise the walk could pick up the archive's own file as an entry.
    if (meta && meta->is_dir() && is_inside(canonical_destination, source)) {
      return fail(std::string(kDestinationInsideSelectedFolder));
    }
  }

  auto plan = collect_zip_entries(sources);
  if (!plan) return std::unexpected(plan.error());
  uint32_t total = plan->empty() ? 1 : static_cast<uint32_t>(plan->size());

  bool created = false;
  auto written = write_zip_entries(request.destination_zip_path, *plan, total, created, progress, cancel);
  // A destination that could not be opened is left alone. The result of the removal is dropped so
  // that the first error is the one returned.
  if (!written && created) (void)pf::fs().remove_file(request.destination_zip_path);
  return written;
}

}  // namespace nolvo::archive
