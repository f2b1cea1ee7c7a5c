#pragma once
// The listing commands: the listing job on the runtime's blocking pool, waited for without a
// limit (`read_dir`) or raced against the caller's time-out (`read_dir_with_timeout`).

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "runtime/asio.hpp"
#include "src/dir_reader/read.hpp"
#include "src/dir_reader/records.hpp"

namespace nolvo::dir_reader {

inline constexpr uint64_t kDefaultReadDirTimeoutMs = 5000;

// The job's result or its error text unchanged; "Failed to read directory: {}" when the job
// ended abnormally.
runtime::Task<Result<ReadDirResult>> read_dir(std::string path, ReadDirOptions options);

// As read_dir, but "Reading directory timed out after {} ms" once `timeout_ms` (5000 when
// absent) has passed first. A timed-out job runs on to its end and its result is dropped.
runtime::Task<Result<ReadDirResult>> read_dir_with_timeout(std::string path, std::optional<uint64_t> timeout_ms,
                                                           ReadDirOptions options);

// As read_dir and read_dir_with_timeout, answering with the records and their order, which
// write_json_text (json_text.hpp) writes as the result's compact JSON text.
runtime::Task<Result<SortedListing>> read_dir_sorted(std::string path, ReadDirOptions options);
runtime::Task<Result<SortedListing>> read_dir_sorted_with_timeout(std::string path, std::optional<uint64_t> timeout_ms,
                                                                  ReadDirOptions options);

}  // namespace nolvo::dir_reader
