#pragma once
// Unpacking of downloaded archives (helper programs and extensions): ZIP through the archive
// subsystem, tar compressed with gzip or xz read here. The compressed stream is decoded once into
// a spool file beside the archive, so decoded data costs disk, never memory; the tar is then read
// twice from it: once to check every path and find a common top folder, once to write. Either
// way the decoded data may be at most 256 times the archive, within SpoolLimits.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::extensions {

enum class DownloadedArchiveFormat { kZip, kTarXz, kTarGz };

// The format told by the lower-cased ending of the whole URL (query included); fails with
// "Unsupported archive format for URL: {url as given}".
Result<DownloadedArchiveFormat> archive_format_for_url(std::string_view url);

// Bounds of an archive's decoded data: 256 times the archive's size, within [min, max]. A tar
// stream that decodes to more fails ("Failed to read tar stream: ..."), a ZIP whose entries
// record more is refused before anything is written, so a bomb cannot fill the disk.
struct SpoolLimits {
  uint64_t min = uint64_t{1} << 30;
  uint64_t max = uint64_t{16} << 30;
};

// The bound of SpoolLimits for an archive of `archive_size` bytes.
uint64_t decoded_size_limit(uint64_t archive_size, const SpoolLimits& limits);

// Unpacks a downloaded ZIP into `destination` without its single top folder, refused with
// "Failed to read zip archive: decoded data exceeds the limit of {} bytes" when its files record
// more than decoded_size_limit (an entry that writes more than it records fails in the reader).
// Nothing is left in `destination` on failure.
Result<void> extract_downloaded_zip(std::string_view archive_path, std::string_view destination,
                                    const SpoolLimits& limits = {});

// Unpacks the archive at `archive_path` into `destination`, without the single top folder all
// entries share. Tar entries other than files and folders are not written; tar files get 0755
// when their mode has an execute bit, else 0644. A failure in the checking pass writes nothing;
// the spool file is removed on every outcome.
Result<void> extract_downloaded_archive(std::string_view archive_path, std::string_view destination,
                                        std::string_view url, const SpoolLimits& limits = {});

// The two tar passes over an uncompressed tar file.
Result<void> extract_tar_file(std::string_view tar_path, std::string_view destination);

}  // namespace nolvo::extensions
