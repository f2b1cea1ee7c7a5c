// An IPC call's payload from arbitrary text, read as the hosts read it (depth-limited, repeated
// keys kept), then every argument kind and record decoded from it: each decodes or fails with a
// framed text, never with another exception, and a decoded value describes and dumps; a decoded
// record reads into its struct.

#include <string>
#include <string_view>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/ipc/decode.hpp"
#include "src/ipc/internal/records.hpp"

using namespace nolvo;
using namespace nolvo::ipc;

namespace {

// Builds the specs each input is decoded with. The keys are few and fixed, "a" and "b" for plain
// kinds, "r" for records and "v" for variants, so the seeds and their mutations can hit them.
std::vector<ArgSpec> specs() {
  using K = ArgKind;
  std::vector<ArgSpec> out;
  // The record and variant kinds are missing here because they also need a record or a list of
  // names; they are added below.
  for (K kind : {K::kText, K::kOptText, K::kBool, K::kOptBool, K::kTexts, K::kOptTexts, K::kU8, K::kU16, K::kOptU16,
                 K::kU32, K::kOptU32, K::kU64, K::kOptU64, K::kI64, K::kOptI64, K::kF64, K::kOptF64, K::kAny, K::kOptAny,
                 K::kTextMap, K::kOptTextMap, K::kF32, K::kOptF32, K::kBytes, K::kOptBytes}) {
    out.push_back({"a", kind});
    out.push_back({"b", kind});
  }
  // The specs keep these addresses for the life of the process, so the functions must return
  // references to lasting objects.
  const std::initializer_list<const RecordSpec*> all_records = {
      &records::path_resolution(),        &records::copy_move_job_request(), &records::read_dir_options(),
      &records::network_share_params(),   &records::global_search_settings(),
      &records::global_search_query_options(), &records::archive_extract_here_request()};
  for (const RecordSpec* record : all_records) {
    for (K kind : {K::kRecord, K::kOptRecord, K::kRecords, K::kOptRecords}) out.push_back({"r", kind, record});
  }
  // The record pointer is null for variants, whose allowed names fill the next field.
  out.push_back({"v", K::kVariant, nullptr, records::link_creation_kinds()});
  out.push_back({"v", K::kOptVariant, nullptr, records::global_search_scan_reasons()});
  return out;
}

// The record "r" read into its struct, alone and as a list.
template <class T>
void read_bound(Args& args, const BoundRecord<T>& record) {
  // Each read has its own try, so a failure of the single record does not skip the list. Both may
  // accept an array, as a record can also be given as the array of its values.
  try {
    (void)record.template read_as<std::optional<T>>(args.value({"r", ArgKind::kOptRecord, &record}));
  } catch (const DecodeFailure&) {
  }
  try {
    (void)record.template read_as<std::optional<std::vector<T>>>(args.value({"r", ArgKind::kOptRecords, &record}));
  } catch (const DecodeFailure&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once, at the first input, as the specs do not depend on the data.
  static const std::vector<ArgSpec> kSpecs = specs();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto payload = parse_ordered_json(text, nullptr, DuplicateKeys::Keep);
  // Text that is no JSON never reaches the decoder, so there is nothing to check.
  if (!payload) return 0;
  host::IpcMessage message;
  message.command = "fuzz";
  message.window = "main";
  message.body = std::move(*payload);
  Args args(host::AppHandle(), std::move(message));
  for (const ArgSpec& spec : kSpecs) {
    // Only DecodeFailure is caught; another exception leaves the function and ends the run as a
    // finding. The try is inside the loop, so one refused spec does not stop the rest.
    try {
      OrderedJson value = args.value(spec);
      (void)describe_json(value);
      (void)dump_compact(value);
    } catch (const DecodeFailure& failure) {
      // Whatever failed inside, the text must carry the outer framing that callers see.
      FUZZ_CHECK(failure.text.starts_with("invalid args `"));
    }
  }
  // These reads go further than the loop above, from the decoded JSON into the structs, and also
  // cover records that specs() does not list.
  read_bound(args, records::path_resolution());
  read_bound(args, records::copy_move_job_request());
  read_bound(args, records::read_dir_options());
  read_bound(args, records::dir_item_count_options());
  read_bound(args, records::network_share_params());
  read_bound(args, records::global_search_settings());
  read_bound(args, records::index_paths_settings());
  read_bound(args, records::global_search_query_options());
  read_bound(args, records::shared_binary_download_options());
  read_bound(args, records::binary_download_options());
  read_bound(args, records::archive_compress_request());
  read_bound(args, records::archive_extract_here_request());
  read_bound(args, records::archive_extract_to_named_folder_request());
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  const char* texts[] = {
      R"({"a":"x","b":["p","q"],"r":{"sourcePath":"/a","destinationPath":"/b"},"v":"symlink"})",
      R"({"a":70000,"b":-1,"r":[["/a","/b",null]],"v":{"manual":null}})",
      R"({"a":1.5e300,"b":{"k":"v","k":"w"},"r":{"path":"/x","path":"/y"}})",
      R"({"a":[0,255,256],"b":true,"r":{"showHidden":true,"sortBy":"name"}})",
      R"({"a":null,"b":"\u0000\ud800","r":["\\\\server\\share","Z:",null,"user","pw",true,false]})",
      R"([1,{"a":[[[[{}]]]]}])",
  };
  std::vector<std::vector<std::uint8_t>> seeds;
  for (std::string_view t : texts) seeds.emplace_back(t.begin(), t.end());
  return seeds;
}
