/*
 * Reads an archive request from tagged JSON, starts the job it describes and cancels jobs by id.
 * The `kind` tag chooses a record, the record reads the fields, and a decoding failure thrown
 * below is turned into an error Result in one place. Starting a job replies with its id, while
 * progress and outcome go out as app events through a sink.
 */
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
    // The scan goes on past the first match, since stopping there would let a second `kind` go
    // unnoticed.
    if (found) throw DecodeFailure{fmt::format("duplicate field `{}`", key)};
    found = &value;
  }
  return found;
}

// The members of one variant object, checked as records check them; throws the decoding text.
archive::ArchiveJobRequest read_variant(const OrderedJson& object, const BoundRecord<archive::ArchiveJobRequest>& record) {
  auto members = convert(object, ArgSpec{"request", ArgKind::kRecord, &record});
  // convert reports failure through its Result; throwing the text again gives it the same way out
  // as the tag errors.
  if (!members) throw DecodeFailure{std::move(members.error().message)};
  return record.read(*members);
}

archive::ArchiveJobRequest decode_or_throw(const OrderedJson& value) {
  using archive::ArchiveJobKind;
  if (!value.is_object()) throw DecodeFailure{invalid_type(value, kEnumName)};
  const OrderedJson* tag = member(value, "kind");
  if (!tag) throw DecodeFailure{"missing field `kind`"};
  if (!tag->is_string()) throw DecodeFailure{invalid_type(*tag, "variant identifier")};
  const std::string& kind = tag->get_ref<const std::string&>();
  archive::ArchiveJobRequest request;
  if (kind == "compress") {
    request = read_variant(value, records::archive_compress_request());
    // Set after read_variant, because that assignment replaces the whole request and would
    // overwrite a kind set earlier.
    request.kind = ArchiveJobKind::Compress;
  } else if (kind == "extractHere") {
    request = read_variant(value, records::archive_extract_here_request());
    request.kind = ArchiveJobKind::ExtractHere;
  } else if (kind == "extractToNamedFolder") {
    request = read_variant(value, records::archive_extract_to_named_folder_request());
    request.kind = ArchiveJobKind::ExtractToNamedFolder;
  } else {
    throw DecodeFailure{fmt::format(
        "unknown variant `{}`, expected one of `compress`, `extractHere`, `extractToNamedFolder`", kind)};
  }
  return request;
}

}  // namespace

Result<archive::ArchiveJobRequest> decode_archive_job_request(const OrderedJson& value) {
  try {
    // Only DecodeFailure becomes an error Result; other exceptions pass through to the caller.
    return decode_or_throw(value);
  } catch (const DecodeFailure& failure) {
    return fail(failure.text);
  }
}

runtime::Task<host::IpcReply> start_archive_job_command(Args args) {
  auto request = decode_archive_job_request(args.value_as_given("request"));
  if (!request) {
    // A request without a tag, for example, ends in "missing field `kind`" after this prefix.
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
  // The id is the caller's own or a generated one, and the reply below carries it either way.
  auto started = archive::start_archive_job(std::move(*request), job_id ? *job_id : archive::make_job_id(),
                                            std::move(sink));
  if (!started) co_return host::IpcReply(fail(started.error().message));
  co_return OrderedJson(*started);
}

host::IpcReply cancel_archive_job_command(Args& args) {
  // An id without a running job gives the value false, not an error.
  return OrderedJson(archive::cancel_archive_job(args.text("jobId")));
}

}  // namespace nolvo::ipc
