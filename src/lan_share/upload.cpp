// The upload handler of the folder share.

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/path_policy.hpp"
#include "runtime/run_blocking.hpp"
#include "src/file_operations/atomic_write.hpp"
#include "src/file_operations/free_name.hpp"
#include "src/lan_share/internal/handlers.hpp"
#include "src/lan_share/internal/multipart.hpp"
#include "src/lan_share/internal/request_rules.hpp"
#include "src/lan_share/internal/upload_temps.hpp"

namespace nolvo::lan_share {
namespace {

using file_operations::AtomicFileWriter;

// Bounds the retries when other writers keep taking the name that was just found free.
constexpr int kClaimAttempts = 16;

// Flushes `writer` and gives it the first free name from `wanted`; false after removing it.
bool claim(AtomicFileWriter& writer, const std::string& wanted) {
  // The data is flushed before the file gets its final name, so a failed flush never leaves a file
  // under that name.
  if (!writer.flush()) {
    writer.abort();
    return false;
  }
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    // The search and the commit are separate steps, so another upload can take the name in
    // between. The commit refuses to replace a file, and the search then runs again: with
    // photo.jpg and photo (1).jpg present it gives photo (2).jpg.
    const std::string target = file_operations::next_available_path(wanted, 1, "file", std::nullopt, false, 0);
    auto committed = writer.commit_no_replace(target);
    if (committed) return true;
    const uint32_t code = committed.error().code;
    // Only a name that is already taken is worth another try; any other error would not be cured
    // by a new name.
    if (code != platform::win32::kAlreadyExists && code != platform::win32::kFileExists) break;
  }
  writer.abort();
  return false;
}

}  // namespace

// Keeps just the last component of the name a client sent. Windows rules also split at
// backslashes, so "..\..\evil.txt" becomes "evil.txt" and cannot lead out of the folder. Names
// that end in "." or ".." or have no component give nothing.
std::optional<std::string> upload_file_name(std::string_view name) {
  const platform::PathParts parts = platform::split_path(platform::PathPolicy::Windows, name);
  if (parts.parts.empty()) return std::nullopt;
  const std::string_view last = parts.parts.back();
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return unicode::lossy_utf8(last);
}

// `state` and `body` are references held across suspensions, so both must outlive the task. The
// query, the content type and the hub rule are checked before the body is touched.
runtime::Task<http_server::Response> handle_share_upload(const LanShareState& state, std::string query,
                                                         std::optional<std::string> content_type,
                                                         http_server::BodyReader& body) {
  auto parsed = parse_list_query(query);
  if (!parsed) co_return to_response(std::move(parsed.error()));
  std::optional<std::string> boundary = content_type ? multipart_boundary(*content_type) : std::nullopt;
  if (!boundary) co_return http_server::text_response(400, "Invalid `boundary` for `multipart/form-data` request");
  if (state.hub_files) co_return http_server::text_response(403, "Upload not allowed");

  // Runs on the blocking pool because it reads the file system. It borrows `state` and `parsed`,
  // which stay alive since the coroutine waits for the result.
  auto target = [&state, &parsed]() -> std::expected<std::string, HttpReply> {
    auto folder = resolve_share_request_path(state.root, parsed->path);
    if (!folder) return std::unexpected(text_reply(folder.error(), "Invalid upload path"));
    auto meta = platform::fs().metadata(*folder, platform::Follow::kYes);
    if (!meta || !meta->is_dir()) return std::unexpected(text_reply(400, "Target is not a directory"));
    // Uploads into sub-folders leave their temporaries there when the program dies mid-way.
    remove_stale_upload_temps(*folder);
    return std::move(*folder);
  };
  // The outer Result tells whether the job ran, the inner one carries the reply for a refused
  // folder.
  Result<std::expected<std::string, HttpReply>> resolved = co_await runtime::run_blocking(std::move(target));
  if (!resolved) co_return http_server::text_response(500, "Failed to read directory");
  if (!*resolved) co_return to_response(std::move(resolved->error()));
  const std::string folder = std::move(**resolved);

  MultipartReader reader(std::move(*boundary), body);
  uint32_t uploaded = 0;
  bool body_failed = false;
  for (;;) {
    // Three outcomes: an error means the body broke off, an empty optional is the regular end, and
    // headers start a new part.
    Result<std::optional<PartHeaders>> part = co_await reader.next_part();
    if (!part) body_failed = true;
    if (!part || !*part) break;
    // A part without a file name is an ordinary form field and is not stored.
    if (!(*part)->file_name) continue;
    const std::optional<std::string> name = upload_file_name(*(*part)->file_name);
    // A file named like an upload's temporary would be hidden and could be taken for stale.
    if (!name || is_upload_temp_name(*name)) continue;
    const std::string wanted = folder.ends_with('/') ? folder + *name : folder + "/" + *name;

    // The temporary is made in the target folder itself, under the stem that marks it as an
    // upload's.
    auto create = [&folder] { return AtomicFileWriter::create(folder, kUploadTempStem); };
    Result<Result<AtomicFileWriter>> created = co_await runtime::run_blocking(std::move(create));
    if (!created || !*created) continue;  // the part's data is passed over by the next next_part()
    AtomicFileWriter writer = std::move(**created);

    bool written = true;
    for (;;) {
      Result<std::string_view> chunk = co_await reader.read_chunk();
      if (!chunk) {
        body_failed = true;
        break;
      }
      if (chunk->empty()) break;
      // After a failed write the rest of the part is still read but dropped, so the parts behind
      // it can be reached.
      if (!written) continue;
      // `data` is a view from the reader; the write is awaited before the next read_chunk(), so
      // the view is not used beyond that call.
      auto write = [&writer, data = *chunk] { return writer.write(data); };
      Result<Result<void>> wrote = co_await runtime::run_blocking(std::move(write));
      written = wrote && *wrote;
    }
    // A failed write costs only this file, while a broken body ends the loop as nothing after it
    // can be read.
    if (body_failed || !written) {
      auto remove = [&writer] { writer.abort(); };
      (void)co_await runtime::run_blocking(std::move(remove));
      if (body_failed) break;
      continue;
    }
    auto finish = [&writer, &wanted] { return claim(writer, wanted); };
    Result<bool> claimed = co_await runtime::run_blocking(std::move(finish));
    if (claimed && *claimed) ++uploaded;
  }
  http_server::Response response =
      http_server::bytes_response(200, "application/json", "{\"uploaded\":" + std::to_string(uploaded) + "}");
  // After a broken body the position in the stream is unknown, so the connection cannot carry
  // another request. The answer is still 200 with the count of files stored before the break.
  response.close = body_failed;
  co_return response;
}

}  // namespace nolvo::lan_share
