#pragma once
// Answer records of the extension commands and the payloads of the two download events, each
// written as one JSON object with its keys in a fixed order. Byte arrays are written as arrays
// of integers 0-255.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/app.hpp"
#include "src/extensions/internal/http_download.hpp"

namespace nolvo::extensions {

struct ExtensionOperationResult {
  bool success = false;
  std::optional<std::string> error;  // null on success
};

struct FetchUrlTextResult {
  bool ok = false;
  uint16_t status = 0;
  std::string body;
};

struct ExtensionHttpResponse {
  bool ok = false;
  uint16_t status = 0;
  std::map<std::string, std::string> headers;
  std::string body;  // bytes
};

struct TextPreview {
  std::string bytes;
  bool truncated = false;
};

struct ExtensionCommandOutput {
  int32_t code = 0;
  std::string stdout_text;
  std::string stderr_text;
};

struct BinaryDownloadProgress {
  std::string progress_event_id;
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
};

struct BinaryDownloadStage {
  std::string progress_event_id;
  std::string stage;
};

inline constexpr std::string_view kBinaryDownloadProgressEvent = "binary-download-progress";
inline constexpr std::string_view kBinaryDownloadStageEvent = "binary-download-stage";
inline constexpr std::string_view kStageInstalling = "installing";

nlohmann::ordered_json to_json(const ExtensionOperationResult& r);
nlohmann::ordered_json to_json(const FetchUrlTextResult& r);
nlohmann::ordered_json to_json(const ExtensionHttpResponse& r);
nlohmann::ordered_json to_json(const TextPreview& r);
nlohmann::ordered_json to_json(const ExtensionCommandOutput& r);
nlohmann::ordered_json to_json(const BinaryDownloadProgress& r);
nlohmann::ordered_json to_json(const BinaryDownloadStage& r);

// Sends one event with its payload.
using EventEmitter = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// The progress hook over `emit`: one "binary-download-progress" per call; a hook that does
// nothing without a `progress_event_id`.
DownloadProgressHook binary_download_progress_hook(EventEmitter emit, std::optional<std::string> progress_event_id);

// The progress hook of the shared-binary downloads: one "binary-download-progress" event per
// call; a hook that does nothing without a `progress_event_id`.
DownloadProgressHook emit_binary_download_progress(host::AppHandle app, std::optional<std::string> progress_event_id);

// Sends "binary-download-stage" with `stage`; nothing without a `progress_event_id`.
void emit_binary_download_stage(const host::AppHandle& app, const std::optional<std::string>& progress_event_id,
                                std::string_view stage);

}  // namespace nolvo::extensions
