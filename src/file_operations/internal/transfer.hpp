#pragma once
// The item transfer engine: single file copies with retries and cancellation, link recreation,
// plain tree copies, moves with the copy-then-remove fallback, and failure summaries.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/sys_error.hpp"
#include "src/file_operations/result.hpp"

namespace nolvo::file_operations {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The one error text that means cancellation.
inline constexpr std::string_view kOperationCancelled = "Operation cancelled";

// The error of a cancelled operation (kind kCancelled).
inline Error operation_cancelled() { return Error{std::string(kOperationCancelled), ErrorKind::kCancelled}; }

// This thread's cancel slot, read by the file copy and the folder walks.
void install_cancel_flag(CancelFlag flag);
void clear_cancel_flag();
CancelFlag current_cancel_flag();

// True when `flag` is given and reads true.
inline bool is_cancelled(const CancelFlag& flag) {
  return flag && flag->load(std::memory_order_relaxed);
}

// The pause before a retry of a file copy; tests put a recorder in place (this thread only).
using RetrySleep = void (*)(std::chrono::milliseconds);
class ScopedRetrySleep {
 public:
  explicit ScopedRetrySleep(RetrySleep sleep);
  ~ScopedRetrySleep();
  ScopedRetrySleep(const ScopedRetrySleep&) = delete;
  ScopedRetrySleep& operator=(const ScopedRetrySleep&) = delete;

 private:
  RetrySleep previous_;
};

// This thread's retry pause (to hand to a helper thread).
RetrySleep current_retry_sleep();

// Copies the file `source` to `target` (replacing a file there; a link at `target` is replaced,
// never written through). The content is written under a hidden temporary name beside `target`
// (partial_path_beside) and renamed into place when complete, so `target` is never seen in part;
// an item that appears at `target` during the copy is not replaced (183). Only a target file
// with other names (hard links) is written in place, so that they all keep seeing it. Errors 5, 32 and
// 33 are retried after 20, 40, 60, 80 and 100 ms, six attempts in all. Cancellation through this
// thread's flag fails with 1235; a failure or a cancel leaves the target as it was and no
// temporary file.
platform::SysResult<uint64_t> copy_file_with_retry(std::string_view source, std::string_view target);

// operation_cancelled() for a cancelled copy, else "{target}: {system error text}".
Error copy_error(std::string_view target, const platform::SysError& error);

// Makes a link at `target` storing what the link `source_link` stores.
platform::SysResult<void> recreate_link(std::string_view source_link, std::string_view target);

// What a tree walk does with the source: Copy leaves it; Move removes each file and link once its
// copy is made and the entry did not change meanwhile, and each folder once it is empty.
enum class TransferKind { kCopy, kMove };

// Text of a moved item of which something stays at the source (added or changed meanwhile).
std::string kept_in_source_text(std::string_view source);

// The end of moving the file or link `source`, whose metadata before the copy was `before`: when
// it is still as it was it is removed; otherwise the copy at `target` is removed, the source stays
// and the answer is kept_in_source_text.
Result<void> remove_moved_entry(std::string_view source, std::string_view target,
                                const platform::FileMetadata& before);

// Removes the folder `source` of a move when it is empty; one that is not stays without error
// (the caller reports a source that stayed).
Result<void> remove_moved_folder(std::string_view source);

// Copies one file, or recreates one link (copying what it points to when that is refused).
Result<void> copy_single_entry(std::string_view source, std::string_view target);

// Copies a folder's contents into `target` (created when missing); stops at the first error.
// A target at or inside the source folder is refused before anything is copied.
Result<void> copy_tree(std::string_view source, std::string_view target);

// Copies a top-level source that is not a folder (a link to a file is copied as the file).
Result<void> copy_top_level_file(std::string_view source, std::string_view target);

// True when `path` exists and, taken as itself, is a plain file.
bool is_plain_file(std::string_view path);

// Moves `source` to `target` by copying: each file and link goes from the source once its copy is
// made, each folder once it is empty. Whatever stays at the source (added or changed meanwhile, or
// not copied) makes it fail, with kept_in_source_text when no copy failed.
Result<void> move_by_copy(std::string_view source, std::string_view target);

// Renames `source` to `target`, moving it by copying when the rename cannot work.
Result<void> move_entry(std::string_view source, std::string_view target);

// True when a rename that failed with `error` is to be replaced by copy-then-remove.
bool needs_copy_fallback(const platform::SysError& error, std::string_view source, std::string_view target);

// True when `source` is a folder (links followed) and `target` lies strictly inside it, comparing
// canonical paths (a missing target by its deepest existing ancestor).
bool target_inside_source_folder(std::string_view source, std::string_view target);

// True when `source`, taken as itself, is a real folder and `target` lies strictly inside it: a
// rename there can never work, so nothing in the way may be removed for it.
bool moves_into_itself(std::string_view source, std::string_view target);

// True when `target` is the folder `source` itself or lies inside it (canonical paths).
bool copy_target_inside_source(std::string_view source, std::string_view target);

// Text of a refused copy of a folder into itself.
std::string copy_into_itself_text(std::string_view source);

// Text of a refused replace of `target`, which is or contains the item being transferred.
std::string replace_refused_text(std::string_view target);

MovedPath make_moved_path(std::string_view source, std::string_view target);

// None for no failure, the last error for one, "{n} items failed. Last error: {e}" for more.
std::optional<std::string> summarize_failed_items(uint32_t failed, const std::optional<std::string>& last_error);

}  // namespace nolvo::file_operations
