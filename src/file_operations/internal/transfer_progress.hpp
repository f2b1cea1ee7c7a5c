#pragma once
// The progress-reporting folder copy: each top-level source owns an equal slice of 0..100
// percent, refined by the items finished inside it; a counting pass fills the source's total.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "src/file_operations/internal/transfer.hpp"

namespace nolvo::file_operations {

// percent (0..100), detail, processed count, total count.
using TransferProgress =
    std::function<void(uint32_t, std::string_view, std::optional<uint64_t>, std::optional<uint64_t>)>;

// The slice of one top-level source.
struct SourceSlice {
  uint32_t index = 0;
  uint32_t count = 0;
  uint64_t processed = 0;
  uint64_t total = 0;
  std::string label;
  uint32_t last_percent = 0;
};

// Entries of one top-level source that failed without stopping it.
struct FailureTally {
  uint32_t failed = 0;
  std::optional<std::string> last_error;
  ErrorKind last_kind = ErrorKind::kOther;  // the kind of `last_error`
};

// "{parent}/{name}", or the name alone under an empty parent.
std::string join_relative_label(std::string_view parent, std::string_view name);

// The percent of `processed` of `total` inside slice `index` of `count`.
uint32_t transfer_percent(uint32_t index, uint32_t count, uint64_t processed, uint64_t total);

// Reports the slice's progress when it moved forward (always when forced or when the source is done).
void report_transfer_progress(const TransferProgress& progress, uint32_t index, uint32_t count, uint64_t processed,
                              uint64_t total, std::string_view label, std::string_view relative_label,
                              uint32_t& last_percent, bool force);

// "{label} · Preparing" at the first item counted and then at most once per 256 items.
void report_counting_progress(const TransferProgress& progress, std::string_view label, uint64_t counted,
                              uint64_t& last_reported);

// The slice's end percent with the label alone.
void report_item_finished(const TransferProgress& progress, uint32_t index, uint32_t count, std::string_view label);

// Plain files, links and empty folders below `path` (links are not followed).
Result<uint64_t> count_transfer_items(std::string_view path, const CancelFlag& cancel,
                                      const TransferProgress& progress, std::string_view label, uint64_t& counted,
                                      uint64_t& last_reported);

// Copies the contents of `source` into `target`, reporting each finished entry and tallying the
// entries that fail. Folder-level failures and cancellation end the walk with an error text. A
// move removes from the source what it copied (see TransferKind); what changed meanwhile is tallied.
Result<void> transfer_item_recursive(std::string_view source, std::string_view target, const CancelFlag& cancel,
                                     const TransferProgress& progress, SourceSlice& slice,
                                     std::string_view relative_label, FailureTally& tally,
                                     TransferKind kind = TransferKind::kCopy);

}  // namespace nolvo::file_operations
