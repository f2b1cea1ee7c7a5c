/*
 * Carries out file commands: existence checks, whole reads, previews, imports, writes, deletes and
 * downloads. Commands that take an extension id turn it into a folder, bring folder and requested
 * path to canonical form, and compare the two, so links and ".." are followed before the decision.
 * Commands that take a bare path act on it as given. Import and download may create missing
 * folders, and both place the bytes only after the canonical destination has passed the
 * containment test. The import counter is the only state kept here between calls.
 */
#include "src/extensions/filesystem.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/archive/zip_name_path.hpp"
#include "src/extensions/guard.hpp"
#include "src/extensions/paths.hpp"
#include "src/file_operations/atomic_write.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::extensions {
namespace {

using file_operations::file_name;
using file_operations::join_name;
using file_operations::parent_path;

// Combined with the process id in the temporary name, so two imports of the same file name running
// at once never share a temporary file.
std::atomic<uint64_t> g_import_counter{0};

// Links are followed, so a link to nothing counts as missing. Any other metadata failure counts as
// missing too.
bool is_missing(std::string_view path) { return !platform::fs().metadata(path, platform::Follow::kYes); }

// The existing item at `path` that is no folder (links followed): "File not found: {path}" or
// "Path is not a file: {path}".
Result<void> require_file(std::string_view path) {
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  if (!meta) return fail(fmt::format("File not found: {}", path), ErrorKind::kNotFound);
  // Only folders are refused. A FIFO or device passes, which is why the readers below open without
  // waiting and bound what they read.
  if (meta->is_dir()) return fail(fmt::format("Path is not a file: {}", path), ErrorKind::kInvalidInput);
  return {};
}

// Opens for reading without waiting on a FIFO or device with no writer.
platform::SysResult<std::unique_ptr<platform::File>> open_for_reading(std::string_view path) {
  return platform::fs().open_file(path, platform::OpenMode::kReadNoWait);
}

// The whole content of an open file, refused past kMaxWholeFileBytes (also a device that
// never ends): the text is the reason after "Failed to read file: ".
std::expected<std::string, std::string> read_to_end(platform::File& file) {
  // Taken from the open handle, so the size belongs to the file being read even if the path is
  // replaced meanwhile.
  const platform::OpenFileInfo info = file.info();
  const std::string too_large = fmt::format("file is larger than {} bytes", kMaxWholeFileBytes);
  // A regular file that is too large is refused before any byte is read or memory reserved.
  if (info.regular && info.size > kMaxWholeFileBytes) return std::unexpected(too_large);
  std::string content;
  // The check above bounds this reservation. The size of a FIFO or device says nothing about its
  // content, so none is reserved for it.
  content.reserve(info.regular ? static_cast<size_t>(info.size) : 0);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto got = file.read(buffer);
    if (!got) return std::unexpected(got.error().to_string());
    if (*got == 0) return content;
    // Checked again on each block because a file can grow after info() and a device has no size.
    // Testing before the append keeps `content` within the limit; exactly kMaxWholeFileBytes is
    // still accepted.
    if (content.size() + *got > kMaxWholeFileBytes) return std::unexpected(too_large);
    content.append(buffer.data(), *got);
  }
}

// True when every component of `text` (Windows path rules) is an ordinary name.
bool is_plain_relative(std::string_view text) {
  // The Windows rules apply on every platform, so "C:\a.json" and "\a.json" are refused here too.
  // all_of is true for an empty list: an empty text passes, and the import then fails at a later
  // step.
  const auto parts = archive::name_parts(text);
  return std::all_of(parts.begin(), parts.end(),
                     [](const archive::NamePart& p) { return p.kind == archive::NamePartKind::kNormal; });
}

// Where `path` would lead: the canonical form of its deepest existing ancestor, then the
// remaining components applied in order ("." skipped, ".." drops one).
Result<std::string> resolve_through_existing(std::string_view path, std::string_view label) {
  // Filled from the deepest component upwards. For "/e/demo/sub/deeper/x" with no `sub` it holds
  // x, deeper, sub, and `existing` ends as "/e/demo". The views point into `path`.
  std::vector<std::string_view> below;
  std::string_view existing = path;
  while (is_missing(existing)) {
    std::optional<std::string_view> parent = parent_path(existing);
    if (!parent) break;
    std::optional<std::string_view> name = file_name(existing);
    below.push_back(name ? *name : std::string_view(".."));
    // The parent of a bare relative name is empty and stands for the working folder, which needs a
    // name that can be canonicalized.
    existing = parent->empty() ? std::string_view(".") : *parent;
  }
  auto resolved = canonicalize_existing_path(existing, label);
  if (!resolved) return resolved;
  std::string out = std::move(*resolved);
  // Walked backwards to apply the components from the top down. With new, "..", x below "/e/demo"
  // the result goes "/e/demo/new", "/e/demo", "/e/demo/x".
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    if (*it == ".") continue;
    if (*it == "..") {
      // At the root there is no parent, so a further ".." leaves `out` as it is.
      if (auto up = parent_path(out)) out = std::string(*up);
      continue;
    }
    out = join_name(out, *it);
  }
  return out;
}

Result<std::string> canonical_extension_dir(const std::string& dir) {
  return canonicalize_existing_path(dir, "extension dir");
}

// One GET under the download retry loop: the body, at most the limit.
std::expected<std::string, HttpFailure> fetch_once(const platform::HttpClient& client, const url::Url& url,
                                                   bool https_only) {
  platform::HttpRequest request;
  request.url = url;
  // Set by the hop check, so that after send() fails a refused scheme can be told from a network
  // error. The callback holds a reference to this local and must not outlive the call.
  bool insecure_hop = false;
  if (https_only) {
    request.hop_check = [&insecure_hop](const url::Url& target, size_t) -> std::expected<void, platform::HttpError> {
      if (target.scheme == "https") return {};
      insecure_hop = true;
      return std::unexpected(
          platform::HttpError{platform::HttpError::Kind::kRedirect, std::string(kDigestRequiredText), false});
    };
  }
  auto response = client.send(std::move(request));
  if (!response) {
    // Fatal, so the retry loop stops: another attempt would meet the same redirect. The text is
    // passed on bare, without the "download file" prefix.
    if (insecure_hop) return std::unexpected(HttpFailure::fatal(std::string(kDigestRequiredText)));
    return std::unexpected(describe_http_error("download file", response.error()));
  }
  // Checked before the body is read, so an error page is never taken for the file's content.
  if (auto refused = check_http_success_status("download file", *response)) return std::unexpected(*refused);
  return read_body_with_limit(*response, kExtensionFileDownloadLimit, "file response");
}

}  // namespace

std::string join_as_given(std::string_view folder, std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return fmt::format("{}/{}", folder, path);
}

Result<bool> extension_path_exists(const Result<std::string>& app_data_dir, std::string_view id,
                                   std::string_view file_path) {
  auto dir = resolve_extension_dir(app_data_dir, id);
  if (!dir) return std::unexpected(dir.error());
  // Answered before the path is looked at: for a missing extension even a path that leads out
  // gives false, not the traversal error.
  if (is_missing(*dir)) return false;
  auto root = canonical_extension_dir(*dir);
  if (!root) return std::unexpected(root.error());
  return check_path_traversal(*root, join_as_given(*dir, file_path));
}

Result<std::vector<bool>> extension_paths_exist(const Result<std::string>& app_data_dir, std::string_view id,
                                                const std::vector<std::string>& file_paths) {
  auto dir = resolve_extension_dir(app_data_dir, id);
  if (!dir) return std::unexpected(dir.error());
  // Sized in advance, so the early return for a missing folder still gives one answer per path.
  std::vector<bool> answers(file_paths.size(), false);
  if (is_missing(*dir)) return answers;
  auto root = canonical_extension_dir(*dir);
  if (!root) return std::unexpected(root.error());
  for (size_t i = 0; i < file_paths.size(); ++i) {
    // The folder is resolved once for the whole list. An error for one path becomes false at its
    // own index, while a bad id or folder fails the whole call above.
    answers[i] = check_path_traversal(*root, join_as_given(*dir, file_paths[i])).value_or(false);
  }
  return answers;
}

Result<std::string> read_extension_file(const Result<std::string>& app_data_dir, std::string_view id,
                                        std::string_view file_path) {
  auto dir = resolve_extension_dir(app_data_dir, id);
  if (!dir) return dir;
  auto root = canonical_extension_dir(*dir);
  if (!root) return root;
  // The canonical path is both checked and opened, so a link in the requested path is resolved
  // once, before the decision.
  auto file = canonicalize_existing_path(join_as_given(*dir, file_path), "file path");
  if (!file) return file;
  if (!is_within_root(*file, *root)) return fail("Access denied: path traversal detected", ErrorKind::kAccessDenied);
  auto opened = open_for_reading(*file);
  if (!opened) return fail(platform::to_error(opened.error(), "Failed to open file"));
  auto content = read_to_end(**opened);
  if (!content) return fail(fmt::format("Failed to read file: {}", content.error()));
  return std::move(*content);
}

Result<std::string> import_extension_storage_file(const Result<std::string>& app_data_dir, std::string_view id,
                                                  std::string_view source_path, std::string_view target_relative_path) {
  if (auto source = require_file(source_path); !source) return std::unexpected(source.error());
  const auto invalid_target = [] { return fail("Invalid target path", ErrorKind::kInvalidInput); };
  if (!is_plain_relative(target_relative_path)) return invalid_target();
  auto storage = resolve_extension_storage_dir(app_data_dir, id);
  if (!storage) return storage;
  // Keeps the spelling that the caller gets back; the file work below uses `target`, built on the
  // canonical folder.
  const std::string destination = fmt::format("{}/{}", *storage, target_relative_path);
  std::optional<std::string_view> parent = parent_path(destination);
  if (!parent) return invalid_target();
  platform::FileSystem& fs = platform::fs();
  // Folders are created first because canonicalizing the parent needs it to exist.
  if (is_missing(*parent)) {
    if (auto made = platform::create_dir_all(fs, *parent); !made) {
      return fail(platform::to_error(made.error(), "Failed to create parent directory"));
    }
  }
  // The copy lands only in a folder inside the storage folder: a link on the way out is refused.
  auto canonical_storage = canonicalize_existing_path(*storage, "storage dir");
  if (!canonical_storage) return canonical_storage;
  auto folder = canonicalize_existing_path(*parent, "target dir");
  if (!folder) return folder;
  std::optional<std::string_view> name = file_name(destination);
  if (!name) return invalid_target();
  // Only the folder is resolved, not the last name. A link with that name therefore stays a link
  // here and is replaced by the rename instead of being followed.
  const std::string target = join_name(*folder, *name);
  if (!is_within_root(target, *canonical_storage)) return invalid_target();
  // In the same folder, so the rename stays within one file system. Cutting the name to 200 bytes
  // leaves room for the rest under the usual limit of 255: a ten-digit process id and a
  // twenty-digit counter give at most 240. Example: ".a.json.4711.0.import".
  const std::string temp = join_name(*folder, fmt::format(".{}.{}.{}.import", name->substr(0, 200),
                                                          platform::current_process_id(), g_import_counter.fetch_add(1)));
  auto copied = fs.copy_file(source_path, temp, nullptr);
  // A link at the destination is replaced by the rename, never written through.
  platform::SysResult<void> placed = copied ? fs.rename(temp, target, platform::RenameMode::Replace)
                                            : platform::SysResult<void>(std::unexpected(copied.error()));
  // Covers a failed copy as well as a failed rename, since either can leave the temporary file
  // behind. The result of the removal is ignored so that the first error is the one reported.
  if (!placed) {
    (void)fs.remove_file(temp);
    return fail(platform::to_error(placed.error(), "Failed to import file"));
  }
  // Bytes that are not valid UTF-8 are replaced in the answer only; the file keeps its real name.
  return unicode::lossy_utf8(destination);
}

Result<std::string> read_file_binary(std::string_view path) {
  if (auto file = require_file(path); !file) return std::unexpected(file.error());
  auto opened = open_for_reading(path);
  if (!opened) return fail(platform::to_error(opened.error(), "Failed to read file"));
  auto content = read_to_end(**opened);
  if (!content) return fail(fmt::format("Failed to read file: {}", content.error()));
  return std::move(*content);
}

Result<void> write_file_binary(std::string_view path, std::string_view data) {
  std::optional<std::string_view> parent = parent_path(path);
  if (!parent) return fail("Invalid target path", ErrorKind::kInvalidInput);
  platform::FileSystem& fs = platform::fs();
  // An empty parent means a bare name in the working folder, so there is nothing to create.
  if (!parent->empty() && is_missing(*parent)) {
    if (auto made = platform::create_dir_all(fs, *parent); !made) {
      return fail(platform::to_error(made.error(), "Failed to create parent directory"));
    }
  }
  auto file = fs.open_file(path, platform::OpenMode::kReplace);
  if (!file) return fail(platform::to_error(file.error(), "Failed to write file"));
  if (auto written = (*file)->write_at(data, 0); !written) {
    return fail(platform::to_error(written.error(), "Failed to write file"));
  }
  // Closing is checked because some file systems report a delayed write error only then.
  if (auto closed = (*file)->close(); !closed) {
    return fail(platform::to_error(closed.error(), "Failed to write file"));
  }
  return {};
}

Result<void> delete_file_binary(std::string_view path) {
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  // Nothing to delete counts as success, so a repeated delete succeeds as well.
  if (!meta) return {};
  if (meta->is_dir()) return fail(fmt::format("Path is not a file: {}", path), ErrorKind::kInvalidInput);
  if (auto removed = platform::fs().remove_file(path); !removed) {
    return fail(platform::to_error(removed.error(), "Failed to delete file"));
  }
  return {};
}

Result<TextPreview> read_text_preview(std::string_view path, uint64_t max_bytes) {
  if (auto file = require_file(path); !file) return std::unexpected(file.error());
  auto opened = open_for_reading(path);
  if (!opened) return fail(platform::to_error(opened.error(), "Failed to open file"));
  platform::File& file = **opened;
  // One read never returns more than the file holds: the buffer need not be larger.
  const platform::OpenFileInfo info = file.info();
  // Size 0 is not trusted to mean empty, since files such as those under /proc report 0 and still
  // have content. They get the stream bound, as FIFOs and devices do.
  const uint64_t room = info.regular && info.size > 0 ? info.size : kMaxStreamPreviewBytes;
  TextPreview preview;
  // A caller may send a huge limit: with max_bytes 2^62 and a ten-byte file the buffer is ten
  // bytes.
  preview.bytes.resize(static_cast<size_t>(std::min(max_bytes, room)));
  auto got = file.read(preview.bytes);
  if (!got) return fail(platform::to_error(got.error(), "Failed to read file"));
  preview.bytes.resize(*got);
  // More can follow only if the limit itself was reached. For ten bytes, a limit of 4 reads 4,
  // finds one more and sets `truncated`; a limit of 10 reads 10 and then finds the end. A limit of
  // 0 is left out, as 0 == 0 would otherwise cause a pointless read.
  if (max_bytes > 0 && *got == max_bytes) {
    char one = 0;
    auto more = file.read(std::span<char>(&one, 1));
    if (!more) return fail(platform::to_error(more.error(), "Failed to read file"));
    preview.truncated = *more == 1;
  }
  return preview;
}

Result<bool> is_path_within_directory(std::string_view path, std::string_view directory) {
  platform::FileSystem& fs = platform::fs();
  if (is_missing(directory)) return false;
  auto root = fs.canonical_path(directory);
  if (!root) return fail(platform::to_error(root.error(), "Failed to canonicalize directory"));
  // For an existing path the canonical form decides alone, so a link inside the directory that
  // points out of it gives false.
  if (auto canonical = fs.canonical_path(path)) return is_within_root(*canonical, *root);
  std::optional<std::string_view> parent = parent_path(path);
  std::string_view folder = parent && !parent->empty() ? *parent : std::string_view(".");
  // Only the last component may be missing. With its folder missing too, the answer is false, not
  // an error.
  if (is_missing(folder)) return false;
  auto canonical_parent = fs.canonical_path(folder);
  if (!canonical_parent) return fail(platform::to_error(canonical_parent.error(), "Failed to canonicalize path"));
  std::optional<std::string_view> name = file_name(path);
  if (!name) return false;
  return is_within_root(join_name(*canonical_parent, *name), *root);
}

Result<void> download_extension_file(const Result<std::string>& app_data_dir, std::string_view id,
                                     std::string_view file_path, std::string_view url,
                                     const std::optional<std::string>& integrity, const FileDownloadEnvironment& env) {
  auto address = check_public_download_url(url);
  if (!address) return std::unexpected(address.error());
  // Programs in the extension folder may be run by its commands: unchecked bytes only over https.
  const bool https_only = !integrity;
  if (https_only && address->scheme != "https") return fail(std::string(kDigestRequiredText), ErrorKind::kAccessDenied);
  auto dir = resolve_extension_dir(app_data_dir, id);
  if (!dir) return std::unexpected(dir.error());
  auto root = canonical_extension_dir(*dir);
  if (!root) return std::unexpected(root.error());
  const std::string target = join_as_given(*dir, file_path);
  std::optional<std::string_view> parent = parent_path(target);
  if (!parent) return fail("Invalid target path", ErrorKind::kInvalidInput);
  constexpr std::string_view kOutside = "Access denied: target is outside extension directory";
  // Worked out before anything is created: a target such as "../new/x.bin" must be refused without
  // leaving the folder `new` behind.
  auto planned = resolve_through_existing(target, "target path");
  if (!planned) return std::unexpected(planned.error());
  if (!is_within_root(*planned, *root)) return fail(std::string(kOutside), ErrorKind::kAccessDenied);
  if (!parent->empty() && is_missing(*parent)) {
    if (auto made = platform::create_dir_all(platform::fs(), *parent); !made) {
      return fail(platform::to_error(made.error(), "Failed to create target directory"));
    }
  }
  // The plan above joined the missing components as text. Now that the parent exists, the target
  // is resolved on disk and tested again, and this canonical form is the one written.
  auto canonical_target = canonicalize_target_path(target, "target path");
  if (!canonical_target) return std::unexpected(canonical_target.error());
  const std::string roots[] = {*root};
  if (auto inside = ensure_within_roots(*canonical_target, roots, kOutside); !inside) return inside;

  auto client = env.build_client ? env.build_client() : build_extension_http_client();
  if (!client) return std::unexpected(client.error());
  const RetryEnvironment& retry = env.retry ? *env.retry : real_retry_environment();
  // The client is built once and shared by the attempts. The body stays in memory until it is
  // complete, so a failed attempt leaves nothing on disk.
  auto body = retry_with_backoff<std::string>(
      "download file", kDownloadRetryPolicy, nullptr,
      [&]() { return fetch_once(**client, *address, https_only); }, retry);
  if (!body) return fail(std::move(body.error().message));
  // Must come before the write: on a mismatch the file already at the target keeps its content.
  if (auto verified = verify_sha256_integrity(*body, integrity); !verified) return verified;
  if (auto written = file_operations::write_file_atomically(*canonical_target, *body); !written) {
    return fail(fmt::format("Failed to write file: {}", written.error().message));
  }
  return {};
}

}  // namespace nolvo::extensions
