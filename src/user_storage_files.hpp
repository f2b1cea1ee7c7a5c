#pragma once
// The names of the user-data folder and of its four files, current and legacy, read from the
// shared file src-shared/user-storage-files.json that is compiled into the program.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::user_storage_files {

// In this order everywhere: userSettings, workspaces, userStats, extensions.
struct StorageFileNames {
  std::string userSettings;
  std::string workspaces;
  std::string userStats;
  std::string extensions;
};

struct LegacyStorageFileNames {
  std::string workspaces;
  std::string extensions;
};

struct UserStorageFilesConfig {
  std::string userDataDirName;
  StorageFileNames fileNames;
  LegacyStorageFileNames legacyFileNames;
};

// The embedded text, byte for byte.
std::string_view embedded_text();

// Decodes `text` by the record rules: an object (keys in any order, unknown keys skipped, every
// field required, no field twice) or an array of the field values in order; names are strings.
Result<UserStorageFilesConfig> decode_user_storage_files_config(std::string_view text);

// The process-wide record, decoded on the first call; a decoding failure ends the process.
const UserStorageFilesConfig& load_user_storage_files_config();

// How many times the embedded text was decoded (for tests).
int decode_count();

}  // namespace nolvo::user_storage_files
