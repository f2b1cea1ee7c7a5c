#include "src/ipc/internal/archive_commands.hpp"

#include <fmt/format.h>

#include "src/ipc/internal/records.hpp"

namespace nolvo::ipc {
namespace {

constexpr std::string_view kEnumName = "internally tagged enum ArchiveJobRequest";

// The member `key` of `object`, nullptr when absent; throws when the object names it twice.
const OrderedJson* member(const OrderedJson& object, std::string_view key) {
  const OrderedJson* found = nullptr;
  for (const auto& [name, value] : object.get_ref<const OrderedJson::object_t&>()) {
    if (name != key) continue;
    if (found) throw DecodeFailure{fmt::format("duplicate field `{}`", key)};
    found = &value;
  }
  return found;
}

// Reads the members of one variant object; throws the decoding text.
class Fields {
 public:
  explicit Fields(const OrderedJson& object) : object_(object) {}

  const OrderedJson* find(std::string_view key) const { return member(object_, key); }
  std::string text(std::string_view key) const {
    const OrderedJson* value = find(key);
    if (!value) throw DecodeFailure{fmt::format("missing field `{}`", key)};
    return as_text(*value);
  }
  std::optional<std::string> optional_text(std::string_view key) const {
    const OrderedJson* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    return as_text(*value);
  }
  std::vector<std::string> texts(std::string_view key) const {
    const OrderedJson* value = find(key);
    if (!value) throw DecodeFailure{fmt::format("missing field `{}`", key)};
    if (!value->is_array()) throw DecodeFailure{invalid_type(*value, "a sequence")};
    std::vector<std::string> out;
    for (const OrderedJson& item : *value) out.push_back(as_text(item));
    return out;
  }
  // A list of records by `record`, each item checked as the interface's decoder checks it.
  std::optional<OrderedJson> optional_records(std::string_view key, const RecordSpec& record) const {
    const OrderedJson* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    auto records = convert(*value, ArgSpec{key, ArgKind::kRecords, &record});
    if (!records) throw DecodeFailure{std::move(records.error().message)};
    return std::move(*records);
  }

 private:
  static std::string as_text(const OrderedJson& value) {
    if (!value.is_string()) throw DecodeFailure{invalid_type(value, "a string")};
    return value.get<std::string>();
  }
  const OrderedJson& object_;
};

archive::ArchiveJobRequest decode_or_throw(const OrderedJson& value) {
  using archive::ArchiveJobKind;
  if (!value.is_object()) throw DecodeFailure{invalid_type(value, kEnumName)};
  const OrderedJson* tag = member(value, "kind");
  if (!tag) throw DecodeFailure{"missing field `kind`"};
  if (!tag->is_string()) throw DecodeFailure{invalid_type(*tag, "variant identifier")};
  std::string kind = tag->get<std::string>();
  archive::ArchiveJobRequest request;
  if (kind == "compress") {
    Fields f(value);
    request.kind = ArchiveJobKind::Compress;
    request.source_paths = f.texts("sourcePaths");
    request.destination_zip_path = f.text("destinationZipPath");
    return request;
  }
  if (kind != "extractHere" && kind != "extractToNamedFolder") {
    throw DecodeFailure{fmt::format(
        "unknown variant `{}`, expected one of `compress`, `extractHere`, `extractToNamedFolder`", kind)};
  }
  bool here = kind == "extractHere";
  Fields f(value);
  request.kind = here ? ArchiveJobKind::ExtractHere : ArchiveJobKind::ExtractToNamedFolder;
  request.archive_path = f.text("archivePath");
  if (here) request.destination_dir = f.text("destinationDir");
  request.password = f.optional_text("password");
  request.encoding = f.optional_text("encoding");
  request.per_path_resolutions = f.optional_records("perPathResolutions", records::path_resolution());
  return request;
}

}  // namespace

Result<archive::ArchiveJobRequest> decode_archive_job_request(const OrderedJson& value) {
  try {
    return decode_or_throw(value);
  } catch (const DecodeFailure& failure) {
    return fail(failure.text);
  }
}

runtime::Task<host::IpcReply> start_archive_job_command(Args args) {
  auto request = decode_archive_job_request(args.value_as_given("request"));
  if (!request) {
    co_return host::IpcReply(
        fail(fmt::format("invalid args `request` for command `start_archive_job`: {}", request.error().message)));
  }
  std::optional<std::string> job_id = args.optional_text("jobId");
  host::AppHandle app = args.app();
  args.release();
  // Holds the program open until the job's last copy of the sink goes, after its last event.
  archive::JobEventSink sink = [hold = app.hold_open_work(), app](std::string_view event, const OrderedJson& payload) {
    app.emit(event, payload);
  };
  auto started = archive::start_archive_job(std::move(*request), job_id ? *job_id : archive::make_job_id(),
                                            std::move(sink));
  if (!started) co_return host::IpcReply(fail(started.error().message));
  co_return OrderedJson(*started);
}

host::IpcReply cancel_archive_job_command(Args& args) {
  return OrderedJson(archive::cancel_archive_job(args.text("jobId")));
}

}  // namespace nolvo::ipc
