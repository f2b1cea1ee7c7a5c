#pragma once
// Test fixtures of the global search: a folder off the fixed skip list (/tmp is on it, and so is
// a component named like "dev" of build/dev), and the fast timing.

#include <filesystem>
#include <string>

#include "src/global_search/internal/ignore.hpp"
#include "src/global_search/internal/index_dirs.hpp"

namespace nolvo::global_search::fixture {

inline bool on_skip_list(const std::string& component) {
  for (std::string_view fixed : fixed_ignore_list()) {
    if ("/" + component == fixed) return true;
  }
  return false;
}

// `build_dir` cut before its first component on the skip list, plus "gs-fixtures".
inline std::string fixture_base_in(const std::string& build_dir) {
  std::filesystem::path base;
  for (const auto& part : std::filesystem::path(build_dir)) {
    if (on_skip_list(part.string())) break;
    base /= part;
  }
  return (base / "gs-fixtures").string();
}

#ifdef NOLVO_GS_BUILD_DIR
inline std::string fixture_base() { return fixture_base_in(NOLVO_GS_BUILD_DIR); }
#endif

inline const Timing kFast{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                          [](std::function<void()> job) { job(); }};

}  // namespace nolvo::global_search::fixture
