#pragma once
// Free names beside existing items: "name (1).ext", "name (2).ext", ...

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::file_operations {

// `path` itself when nothing is there (read without following links, so a dangling link counts
// as something); else the parent joined with "{stem} ({n}){.ext}" for the first free n from
// `start`. The stem is the name's when valid UTF-8, else `fallback_stem`; the extension is the
// name's (after the last '.', not a leading one), else `fallback_ext` when given. With `bounded`,
// only n below `bound` are tried and `path` comes back unchanged when all are taken.
std::string next_available_path(std::string_view path, uint32_t start, std::string_view fallback_stem,
                                std::optional<std::string_view> fallback_ext, bool bounded, uint32_t bound);

// The same rule with `taken` in place of the file-system test: a path counts as occupied when
// `taken` answers true for it.
std::string next_available_path(std::string_view path, uint32_t start, std::string_view fallback_stem,
                                std::optional<std::string_view> fallback_ext, bool bounded, uint32_t bound,
                                const std::function<bool(std::string_view)>& taken);

// The common form: start 1, the name as fallback stem, no fallback extension, unbounded. Fails
// with "No parent directory" or "Invalid destination file name".
Result<std::string> unique_path_beside(std::string_view path);

}  // namespace nolvo::file_operations
