#pragma once
// Background media: local copies of the images and other files the interface shows behind its
// views. Copies local files into a folder, downloads a remote file to a path, or keeps a remote
// file in a cache folder under a name the interface chose. Paths answered are the folder as given,
// '/', then the file name. A background address may come from outside (a pasted or synced
// setting), so downloads reach public targets only, through the extension service's guard.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "runtime/asio.hpp"

namespace nolvo::platform {
class HttpClient;
}

namespace nolvo::background_media {

using DownloadClient = std::shared_ptr<const platform::HttpClient>;

// The client of the downloads; empty: the guarded background client (public targets only, each
// looked-up address checked and used, every redirect hop checked, at most 9 redirects, 300 s to
// connect, no overall time-out). Tests put in a guarded client of their own.
struct DownloadEnvironment {
  std::function<DownloadClient()> client;
};

// True when `path` is a regular file whose first byte can be read. An empty file, a folder or a
// FIFO is not readable; the test never blocks.
bool is_file_readable(std::string_view path);

// Tests `path` up to 50 times, 10 ms apart on the runtime's timer. Fails with "File not readable
// after retries: {path}".
runtime::Task<Result<void>> wait_until_file_readable(std::string path);

// Copies each regular file of `sources` into `destination` (made when missing) under its own
// name or the next free "name (n).ext", never replacing anything, and answers the copies' paths
// in order. Missing sources and anything that is no regular file are skipped.
runtime::Task<Result<std::vector<std::string>>> copy_files_to_backgrounds(std::vector<std::string> sources,
                                                                          std::string destination);

// Makes sure `folder`/`file_name` exists, downloading `url` (http or https only) when nothing is
// there, and answers its path. An existing file is answered as it is, without a request. An
// internal target fails with "Access denied: target host is not allowed" before any request, or
// with "Failed to download: " and that text when a name or a redirect leads inside. The body is
// streamed to a hidden file beside the target and renamed into place only when complete and
// readable, so a failure leaves no file behind.
runtime::Task<Result<std::string>> download_background_source(std::string url, std::string folder,
                                                              std::string file_name,
                                                              DownloadEnvironment env = {});

// download_background_source into the parent of `dest_path` under its file name ("image.jpg"
// when it has none, or none in UTF-8). Fails with "Invalid destination path" for a path without
// a parent.
runtime::Task<Result<std::string>> download_url_to_path(std::string url, std::string dest_path,
                                                        DownloadEnvironment env = {});

// download_background_source into `cache_dir`: a file already named `filename` is the cached
// copy, whatever `url` is.
runtime::Task<Result<std::string>> resolve_background_source_to_cache(std::string url, std::string cache_dir,
                                                                      std::string filename,
                                                                      DownloadEnvironment env = {});

}  // namespace nolvo::background_media
