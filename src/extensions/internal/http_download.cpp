/*
 * Streams a response body into a temporary file and puts it in place only after the size and
 * digest checks have passed. Control runs from the candidate URLs, through the attempts at each
 * one, to a single GET that reads, counts, hashes and writes chunk by chunk. Nothing is resumed:
 * each attempt starts with its own file, hasher and byte count. Failures come back as values,
 * where a fatal one ends the download and a retryable one leads to another attempt or the next
 * URL.
 */
#include "src/extensions/internal/http_download.hpp"

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "base/sha256.hpp"
#include "platform/fs.hpp"
#include "src/extensions/guard.hpp"

namespace nolvo::extensions {
namespace {

using platform::HttpError;

// Atomic, so downloads running at once in this process draw different numbers; the process id
// separates them from other processes.
std::atomic<uint64_t> g_part_counter{0};

// Room left in a 255-byte file name for ".", ".{pid}.{n}.part".
constexpr size_t kMaxPartNameStem = 200;

// ".{name}.{pid}.{n}.part" beside `destination`, the name cut to fit a file name.
std::string temporary_sibling(std::string_view destination) {
  // The folder keeps its slash, so "/a/out.bin" splits into "/a/" and "out.bin", and a bare name
  // gets an empty folder.
  size_t slash = destination.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : destination.substr(0, slash + 1);
  std::string_view name = slash == std::string_view::npos ? destination : destination.substr(slash + 1);
  // Even with a ten-digit process id and a twenty-digit counter, a 200-byte stem gives 238 bytes.
  name = name.substr(0, kMaxPartNameStem);
  return fmt::format("{}.{}.{}.{}.part", folder, name, platform::current_process_id(), g_part_counter.fetch_add(1));
}

// The temporary file of one attempt: closed and removed unless it was moved into place.
class PartFile {
 public:
  PartFile() = default;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { discard(); }

  // The path is stored only after creation succeeds, so a failed create leaves the destructor
  // nothing to delete.
  std::optional<HttpFailure> create(std::string path) {
    auto file = platform::fs().create_new_file(path);
    if (!file) return HttpFailure::fatal(fmt::format("Failed to create download file: {}", file.error().to_string()));
    file_ = std::move(*file);
    path_ = std::move(path);
    return std::nullopt;
  }

  // Needs a successful create and no commit yet, because the file pointer is used unchecked.
  std::optional<HttpFailure> write(std::string_view bytes) {
    if (auto written = file_->write(bytes); !written) return write_failure(written.error());
    return std::nullopt;
  }

  // Closes the file (making it a program when `executable`) and renames it onto `destination`.
  std::optional<HttpFailure> commit(const std::string& destination, bool executable) {
    // Closing comes before the rename, and its error counts as a failed write. On each failure
    // here path_ stays set, so the destructor still removes the file.
    auto closed = file_->close();
    file_.reset();
    if (!closed) return write_failure(closed.error());
    if (executable) {
      if (auto made = platform::make_executable(path_); !made) return write_failure(made.error());
    }
    auto renamed = platform::fs().rename(path_, destination, platform::RenameMode::Replace);
    if (!renamed) return write_failure(renamed.error());
    // The file now belongs to the destination, so discard must find no path to delete.
    path_.clear();
    return std::nullopt;
  }

  // Deleting ignores a failure to delete.
  void discard() {
    file_.reset();
    if (!path_.empty()) (void)platform::fs().remove_file(path_);
    path_.clear();
  }

 private:
  static HttpFailure write_failure(const platform::SysError& error) {
    return HttpFailure::fatal(fmt::format("Failed to write download file: {}", error.to_string()));
  }

  std::string path_;
  std::unique_ptr<platform::WritableFile> file_;
};

class Download {
 public:
  explicit Download(const DownloadRequest& request) : r_(request) {}

  void report(uint64_t downloaded, std::optional<uint64_t> total) const {
    if (r_.progress) r_.progress(downloaded, total);
  }

  // A request without a flag can't be cancelled.
  bool cancelled() const { return r_.cancel && r_.cancel->load(); }
  bool digest_required() const { return r_.https_required_without_digest && !r_.integrity; }

  // One GET of `url` into a fresh temporary sibling, moved into place when complete and checked.
  std::optional<HttpFailure> attempt(const url::Url& url, const std::string& label) const {
    // Tests the starting URL before anything is sent; redirect targets are tested by hop_check
    // below.
    if (digest_required() && url.scheme != "https") return HttpFailure::fatal(std::string(kDigestRequiredText));
    platform::HttpRequest request;
    request.url = url;
    request.cancel = r_.cancel.get();
    // Lets the code after send tell a refused hop from other redirect errors and make it fatal
    // with the exact text.
    bool insecure_hop = false;
    if (digest_required()) {
      request.hop_check = [&insecure_hop](const url::Url& target, size_t) -> std::expected<void, HttpError> {
        if (target.scheme == "https") return {};
        insecure_hop = true;
        return std::unexpected(HttpError{HttpError::Kind::kRedirect, std::string(kDigestRequiredText), false});
      };
    }
    auto response = r_.client->send(std::move(request));
    if (!response) {
      if (insecure_hop) return HttpFailure::fatal(std::string(kDigestRequiredText));
      if (response.error().kind == HttpError::Kind::kCancelled) return HttpFailure::fatal(r_.what + " cancelled");
      return describe_http_error(label, response.error());
    }
    if (auto status = check_http_success_status(label, *response)) return status;
    const std::optional<uint64_t> total = response->content_length();
    if (total && *total > r_.limit) return too_big();

    // From here on, every return that doesn't commit deletes the temporary file through this
    // object's destructor.
    PartFile part;
    if (auto created = part.create(temporary_sibling(r_.destination))) return created;
    std::optional<Sha256Hasher> hasher;
    if (r_.integrity) hasher.emplace();
    report(0, total);

    uint64_t written = 0;
    uint64_t reported = 0;
    for (;;) {
      auto chunk = response->next_chunk();
      if (cancelled()) return HttpFailure::fatal("Download cancelled");
      if (!chunk) {
        if (chunk.error().kind == HttpError::Kind::kCancelled) return HttpFailure::fatal("Download cancelled");
        return describe_http_error(fmt::format("Failed to read {}", r_.response_label), chunk.error());
      }
      // The outer value carries a read error, the inner one is empty at the end of the body.
      if (!*chunk) break;
      std::string_view bytes = **chunk;
      // Subtracting avoids overflow, since written never exceeds the limit. With a limit of 999
      // and 900 written, a chunk of 100 is refused because only 99 remain.
      if (bytes.size() > r_.limit - written) return too_big();
      written += bytes.size();
      if (auto failed = part.write(bytes)) return failed;
      if (hasher) hasher->update(bytes);
      // Reports follow chunk ends, not exact multiples: chunks of 100,000 bytes report at 300,000
      // and 600,000.
      if (written - reported >= kProgressStep) {
        reported = written;
        report(written, total);
      }
    }
    // Sent before the digest check and the rename, so a full count doesn't yet mean the file is in
    // place.
    report(written, total);
    if (hasher) {
      Result<void> verified = verify_download_integrity(hasher->finish(), *r_.integrity);
      // Fatal, so a mismatch is neither retried nor taken to a fallback URL.
      if (!verified) return HttpFailure::fatal(std::move(verified.error().message));
    }
    return part.commit(r_.destination, r_.executable);
  }

 private:
  HttpFailure too_big() const {
    return HttpFailure::fatal(fmt::format("Download exceeds size limit of {} bytes", r_.limit));
  }

  // Only a reference, so the request must outlive this object.
  const DownloadRequest& r_;
};

}  // namespace

Result<void> download_with_progress(const DownloadRequest& request, const RetryEnvironment& env) {
  Download download(request);
  download.report(0, std::nullopt);
  std::optional<HttpFailure> failure = run_url_candidates(
      request.what, request.candidates, [&](const url::Url& url, const std::string& label) {
        AttemptLoop loop{request.what, request.what + " cancelled", host_or_unknown(url), kDownloadRetryPolicy,
                         request.cancel, &env};
        return run_attempts(loop, [&] { return download.attempt(url, label); });
      });
  if (failure) return fail(std::move(failure->message));
  return {};
}

}  // namespace nolvo::extensions
