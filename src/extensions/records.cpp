/*
 * Turns the extension records into ordered JSON objects and sends the two download events through
 * the app. ordered_json keeps insertion order, so moving an assignment changes the text that goes
 * out. The progress hook and the stage sender build their payloads with the same to_json overloads
 * and stay silent without an event id.
 */
#include "src/extensions/records.hpp"

#include <nlohmann/json.hpp>

namespace nolvo::extensions {
namespace {

using Json = nlohmann::ordered_json;

Json byte_array(std::string_view bytes) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(bytes.size());
  // The unsigned char keeps bytes from 0x80 up positive: 0xff becomes 255, where a signed char
  // would give -1.
  for (unsigned char c : bytes) out.push_back(static_cast<int>(c));
  return out;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json to_json(const ExtensionOperationResult& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["error"] = optional_text(r.error);
  return j;
}

Json to_json(const FetchUrlTextResult& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["status"] = r.status;
  j["body"] = r.body;
  return j;
}

Json to_json(const ExtensionHttpResponse& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["status"] = r.status;
  // Starting from object() makes an empty header map come out as {} instead of null.
  Json headers = Json::object();
  for (const auto& [name, value] : r.headers) headers[name] = value;
  j["headers"] = std::move(headers);
  // The body may hold any bytes, and dump() throws on a string that is not valid UTF-8, so it goes
  // out as integers.
  j["body"] = byte_array(r.body);
  return j;
}

Json to_json(const TextPreview& r) {
  Json j = Json::object();
  j["bytes"] = byte_array(r.bytes);
  j["truncated"] = r.truncated;
  return j;
}

Json to_json(const ExtensionCommandOutput& r) {
  Json j = Json::object();
  j["code"] = r.code;
  j["stdout"] = r.stdout_text;
  j["stderr"] = r.stderr_text;
  return j;
}

Json to_json(const BinaryDownloadProgress& r) {
  Json j = Json::object();
  j["progressEventId"] = r.progress_event_id;
  j["downloaded"] = r.downloaded;
  j["total"] = r.total ? Json(*r.total) : Json(nullptr);
  return j;
}

Json to_json(const BinaryDownloadStage& r) {
  Json j = Json::object();
  j["progressEventId"] = r.progress_event_id;
  j["stage"] = r.stage;
  return j;
}

DownloadProgressHook binary_download_progress_hook(EventEmitter emit, std::optional<std::string> progress_event_id) {
  // The result is callable even without an id, so whoever runs the hook needs no check.
  if (!progress_event_id) return [](uint64_t, std::optional<uint64_t>) {};
  // The hook owns the emitter and the id and can outlive this call.
  return [emit = std::move(emit), id = std::move(*progress_event_id)](uint64_t downloaded, std::optional<uint64_t> total) {
    emit(kBinaryDownloadProgressEvent, to_json(BinaryDownloadProgress{id, downloaded, total}));
  };
}

DownloadProgressHook emit_binary_download_progress(host::AppHandle app, std::optional<std::string> progress_event_id) {
  EventEmitter emit = [app = std::move(app)](std::string_view event, const Json& payload) { app.emit(event, payload); };
  return binary_download_progress_hook(std::move(emit), std::move(progress_event_id));
}

void emit_binary_download_stage(const host::AppHandle& app, const std::optional<std::string>& progress_event_id,
                                std::string_view stage) {
  if (!progress_event_id) return;
  app.emit(kBinaryDownloadStageEvent, to_json(BinaryDownloadStage{*progress_event_id, std::string(stage)}));
}

}  // namespace nolvo::extensions
