/*
 * Checks, mostly as exact text, how structured IPC arguments are validated and normalised, and
 * then how the normalised JSON is read into C++ structs. A test describes the argument in an
 * ArgSpec (name, kind and a record or variant list) and sends literal JSON through convert. The
 * run helper folds success and failure into one string, so accepted and refused input are compared
 * alike. The read_as helper goes one step further: it converts first and hands the result to the
 * record, which fills the struct from the normalised form rather than from the caller's own
 * spelling.
 */
#include "src/ipc/internal/records.hpp"

#include <gtest/gtest.h>

namespace nolvo::ipc {
namespace {

// The converted value's JSON text, or the failure text prefixed with "!".
std::string run(const ArgSpec& spec, const char* json) {
  auto r = convert(OrderedJson::parse(json), spec);
  // JSON text cannot begin with "!", so an expected failure can never match a successful
  // conversion by accident.
  return r ? r->dump() : "!" + r.error().message;
}

TEST(Records, PathResolutionsInAList) {
  ArgSpec spec{"perPathResolutions", ArgKind::kOptRecords, &records::path_resolution()};
  EXPECT_EQ(run(spec, "null"), "null");
  // An element may be an object or an array of field values in record order, and both come out as
  // objects. The unknown key x is dropped without an error.
  EXPECT_EQ(run(spec, R"([{"destination_path":"/d/a","resolution":"skip","x":1},["/d/b","replace"]])"),
            R"([{"destination_path":"/d/a","resolution":"skip"},{"destination_path":"/d/b","resolution":"replace"}])");
  // A bare string is neither form of the record, so the element is refused under the struct's name
  // instead of being taken as the first field.
  EXPECT_EQ(run(spec, R"(["/d/a"])"), "!invalid type: string \"/d/a\", expected struct PathResolution");
  // Keys must match exactly. The camelCase spelling counts as an unknown key and is dropped, so
  // the failure names the missing field and not the misspelt one.
  EXPECT_EQ(run(spec, R"([{"destinationPath":"/d/a","resolution":"skip"}])"), "!missing field `destination_path`");
  // A single object is not wrapped into a list of one.
  EXPECT_EQ(run(spec, R"({"destination_path":"/d"})"), "!invalid type: map, expected a sequence");
}

TEST(Records, CopyMoveJobRequest) {
  ArgSpec spec{"request", ArgKind::kRecord, &records::copy_move_job_request()};
  // The output follows the record's field order and not the caller's: jobId comes in first and
  // goes out last. Optional fields that were left out appear as null, so a reader finds each key
  // present.
  EXPECT_EQ(run(spec, R"({"jobId":"j","kind":"copy","sourcePaths":["/a"],"destinationPath":"/d"})"),
            R"({"kind":"copy","sourcePaths":["/a"],"destinationPath":"/d","conflictResolution":null,)"
            R"("perPathResolutions":null,"jobId":"j"})");
  // The array form uses the same order as the output, with null holding the place of an absent
  // optional field. The nested resolution list accepts the array form too, and its keys stay
  // snake_case inside this camelCase record.
  EXPECT_EQ(run(spec, R"(["move",["/a"],"/d",null,[["/d/a","skip"]],"j"])"),
            R"({"kind":"move","sourcePaths":["/a"],"destinationPath":"/d","conflictResolution":null,)"
            R"("perPathResolutions":[{"destination_path":"/d/a","resolution":"skip"}],"jobId":"j"})");
  EXPECT_EQ(run(spec, R"({"kind":"copy","sourcePaths":["/a"],"destinationPath":"/d"})"), "!missing field `jobId`");
  // The length is judged against all 6 fields, optional ones included, so 3 elements fail before a
  // single missing field is named.
  EXPECT_EQ(run(spec, R"(["move",["/a"],"/d"])"), "!invalid length 3, expected struct CopyMoveJobRequest with 6 elements");
}

TEST(Records, ReadDirAndItemCountOptions) {
  ArgSpec options{"options", ArgKind::kOptRecord, &records::read_dir_options()};
  EXPECT_EQ(run(options, "null"), "null");
  // The first two flags are required. The other three are optional and are filled with null.
  EXPECT_EQ(run(options, R"({"includeShortcutTargets":true,"includeHardLinkCounts":false})"),
            R"({"includeShortcutTargets":true,"includeHardLinkCounts":false,"includeItemCounts":null,)"
            R"("includeHiddenItemCounts":null,"directoriesOnly":null})");
  EXPECT_EQ(run(options, R"({"includeShortcutTargets":true})"), "!missing field `includeHardLinkCounts`");
  // Trailing optional fields may be left out of the object form but not of this array form: 3 of 5
  // elements is an error.
  EXPECT_EQ(run(options, "[true,false,true]"), "!invalid length 3, expected struct ReadDirOptions with 5 elements");
  // Too many elements fail with a different message from too few, so 6 values for 5 fields are not
  // cut down to fit.
  EXPECT_EQ(run(options, "[true,false,true,true,true,true]"), "!invalid length 6, expected fewer elements in array");
  ArgSpec counts{"options", ArgKind::kOptRecord, &records::dir_item_count_options()};
  // The only field is optional, so an empty object is a complete value here.
  EXPECT_EQ(run(counts, "{}"), R"({"includeHidden":null})");
  EXPECT_EQ(run(counts, "7"), "!invalid type: integer `7`, expected struct DirItemCountOptions");
}

TEST(Records, NetworkShareParams) {
  ArgSpec spec{"params", ArgKind::kRecord, &records::network_share_params()};
  EXPECT_EQ(run(spec, R"(["smb","srv",null,null,null,"share","Z"])"),
            R"({"protocol":"smb","host":"srv","port":null,"username":null,"password":null,)"
            R"("remote_path":"share","mount_name":"Z"})");
  // As remotePath is dropped as unknown, the required remote_path is still missing.
  EXPECT_EQ(run(spec, R"({"protocol":"smb","host":"srv","remotePath":"share","mount_name":"Z"})"),
            "!missing field `remote_path`");
  // The port may be null, but a number that is given must fit 16 bits: 70000 is above 65535 and is
  // refused, not wrapped.
  EXPECT_EQ(run(spec, R"(["smb","srv",70000,null,null,"share","Z"])"),
            "!invalid value: integer `70000`, expected u16");
  EXPECT_EQ(run(spec, R"(["smb","srv"])"), "!invalid length 2, expected struct NetworkShareParams with 7 elements");
  // The kind decides about null: kRecord refuses it, while kOptRecord passes it through.
  EXPECT_EQ(run(spec, "null"), "!invalid type: null, expected struct NetworkShareParams");
}

TEST(Records, GlobalSearchSettingsAndReasons) {
  ArgSpec spec{"settings", ArgKind::kRecord, &records::global_search_settings()};
  // The unknown version key is dropped, and the absent scan_reason is added as null.
  EXPECT_EQ(run(spec, R"({"scan_depth":3,"ignored_paths":[],"drive_roots":["/"],"parallel_scan":false,"version":2})"),
            R"({"scan_depth":3,"ignored_paths":[],"drive_roots":["/"],"parallel_scan":false,"scan_reason":null})");
  // The reason may be left out of the array form too.
  EXPECT_EQ(run(spec, R"([3,[],["/"],true])"),
            R"({"scan_depth":3,"ignored_paths":[],"drive_roots":["/"],"parallel_scan":true,"scan_reason":null})");
  EXPECT_EQ(run(spec, R"([3,[],["/"],true,"idle"])"),
            R"({"scan_depth":3,"ignored_paths":[],"drive_roots":["/"],"parallel_scan":true,"scan_reason":"idle"})");
  // A variant can be written as its name or as a map from its name to null. Both end up as the
  // bare name, so later code handles one form.
  EXPECT_EQ(run(spec, R"([3,[],["/"],true,{"driveChange":null}])"),
            R"({"scan_depth":3,"ignored_paths":[],"drive_roots":["/"],"parallel_scan":true,"scan_reason":"driveChange"})");
  EXPECT_EQ(run(spec, R"([3,[],["/"],true,"idle",1])"), "!invalid length 6, expected fewer elements in array");
  // Only the last field may be missing from the array. With 3 elements parallel_scan is absent as
  // well, and the message still counts all 5 fields.
  EXPECT_EQ(run(spec, R"([3,[],["/"]])"), "!invalid length 3, expected struct GlobalSearchSettings with 5 elements");
  // Variant names are case-sensitive, and the failure lists the accepted ones in declaration
  // order.
  EXPECT_EQ(run(spec, R"([3,[],["/"],true,"DriveChange"])"),
            "!unknown variant `DriveChange`, expected one of `manual`, `startup`, `idle`, `driveChange`, "
            "`settingsChange`");
  EXPECT_EQ(run(spec, R"([3,[],["/"],true,7])"), "!invalid type: integer `7`, expected string or map");
  // These variants carry no data, so the value beside the name must be null.
  EXPECT_EQ(run(spec, R"([3,[],["/"],true,{"idle":1}])"), "!invalid type: integer `1`, expected unit");
  // With two keys the choice would be ambiguous, so the map is refused even though both names are
  // valid.
  EXPECT_EQ(run(spec, R"([3,[],["/"],true,{"idle":null,"manual":null}])"),
            "!invalid value: map, expected map with a single key");
  // The bad value is reported although three required fields are missing too: values are checked
  // before absences.
  EXPECT_EQ(run(spec, R"({"scan_depth":-1})"), "!invalid value: integer `-1`, expected u64");
  // Left out it is null (the body's default); given as null it is refused.
  EXPECT_EQ(run(spec, R"({"scan_depth":1,"ignored_paths":[],"drive_roots":[],"parallel_scan":true,"scan_reason":null})"),
            "!invalid type: null, expected string or map");
}

TEST(Records, QueryOptionsAndIndexPaths) {
  ArgSpec query{"options", ArgKind::kRecord, &records::global_search_query_options()};
  // A limit of 0 is accepted as an ordinary number. The threshold is checked as f32 yet keeps its
  // text 0.7; a round trip through float would print 0.69999998 and further digits.
  EXPECT_EQ(run(query, R"({"limit":0,"include_files":true,"include_directories":false,"exact_match":false,)"
                       R"("typo_tolerance":true,"min_score_threshold":0.7})"),
            R"({"limit":0,"include_files":true,"include_directories":false,"exact_match":false,)"
            R"("typo_tolerance":true,"min_score_threshold":0.7})");
  // A number written with a fraction is a floating point value even when it is whole, so 25.0 does
  // not pass as 25.
  EXPECT_EQ(run(query, R"({"limit":25.0})"), "!invalid type: floating point `25.0`, expected u64");
  // Several required fields are absent; the first one in record order is named.
  EXPECT_EQ(run(query, R"({"include_directories":true})"), "!missing field `limit`");
  // Numeric text is not parsed into a number.
  EXPECT_EQ(run(query, R"([1,true,true,true,true,"0.7"])"), "!invalid type: string \"0.7\", expected f32");
  EXPECT_EQ(run(query, R"([1,true,true,true,true])"),
            "!invalid length 5, expected struct GlobalSearchQueryOptions with 6 elements");
  ArgSpec index{"settings", ArgKind::kRecord, &records::index_paths_settings()};
  EXPECT_EQ(run(index, R"([["/a"],2,[]])"), R"({"paths":["/a"],"scan_depth":2,"ignored_paths":[]})");
}

TEST(Records, BinaryDownloadOptions) {
  ArgSpec shared{"options", ArgKind::kRecord, &records::shared_binary_download_options()};
  // All four fields are optional, so an empty object passes. The record itself is still required,
  // which is why null fails below.
  EXPECT_EQ(run(shared, R"({})"),
            R"({"integrity":null,"version":null,"progressEventId":null,"cancellationId":null})");
  EXPECT_EQ(run(shared, R"([null,"1.0",null])"),
            "!invalid length 3, expected struct SharedBinaryDownloadOptions with 4 elements");
  EXPECT_EQ(run(shared, "null"), "!invalid type: null, expected struct SharedBinaryDownloadOptions");
  ArgSpec own{"options", ArgKind::kRecord, &records::binary_download_options()};
  // Text is not coerced to a boolean.
  EXPECT_EQ(run(own, R"({"allowMissingIntegrity":"yes"})"), "!invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(run(own, R"(["sha256:00",true,"c"])"),
            R"({"integrity":"sha256:00","allowMissingIntegrity":true,"cancellationId":"c"})");
}

TEST(Records, LinkKindsAndByteLists) {
  // A variant argument has no record, so that slot is nullptr and the accepted names come in the
  // next one.
  ArgSpec kind{"linkKind", ArgKind::kVariant, nullptr, records::link_creation_kinds()};
  EXPECT_EQ(run(kind, R"("junction")"), R"("junction")");
  EXPECT_EQ(run(kind, R"("Symlink")"),
            "!unknown variant `Symlink`, expected one of `symlink`, `shortcut`, `hardlink`, `junction`");
  EXPECT_EQ(run(kind, "null"), "!invalid type: null, expected string or map");

  ArgSpec bytes{"data", ArgKind::kBytes};
  // Bytes travel as a JSON array of integers from 0 to 255, both ends included.
  EXPECT_EQ(run(bytes, "[0,255,7]"), "[0,255,7]");
  EXPECT_EQ(run(bytes, "[0,256]"), "!invalid value: integer `256`, expected u8");
  EXPECT_EQ(run(bytes, "[1.5]"), "!invalid type: floating point `1.5`, expected u8");
  // Base64 text is not decoded; only an array counts as bytes.
  EXPECT_EQ(run(bytes, R"("AAE=")"), "!invalid type: string \"AAE=\", expected a sequence");
  EXPECT_EQ(run({"body", ArgKind::kOptBytes}, "null"), "null");
}

// A record converted from `json` by `record` and read into its struct as M.
template <class M, class T>
M read_as(const BoundRecord<T>& record, ArgKind kind, const char* json) {
  // M is the whole result, such as an optional vector for a list kind, while T is the struct that
  // one record describes.
  auto converted = convert(OrderedJson::parse(json), ArgSpec{"r", kind, &record});
  // The streamed part is evaluated only when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(converted) << json << ": " << converted.error().message;
  // A failed conversion yields an empty M, so the test records the failure and goes on instead of
  // reading a value that is not there.
  return converted ? record.template read_as<M>(*converted) : M{};
}

TEST(Records, ReadIntoTheirStructs) {
  using Resolutions = std::optional<std::vector<file_operations::PathResolution>>;
  const auto& resolution = records::path_resolution();
  auto list = read_as<Resolutions>(resolution, ArgKind::kOptRecords,
                                   R"([{"destination_path":"/d/a","resolution":"skip"},["/d/b","replace"]])");
  // An assertion and not an expectation: the indexing below needs a list that exists and holds two
  // entries.
  ASSERT_TRUE(list && list->size() == 2u);
  EXPECT_EQ((*list)[1].destination_path, "/d/b");
  EXPECT_EQ((*list)[1].resolution, "replace");
  EXPECT_FALSE(read_as<Resolutions>(resolution, ArgKind::kOptRecords, "null"));
  // An empty list is a list: it differs from none.
  auto empty = read_as<Resolutions>(resolution, ArgKind::kOptRecords, "[]");
  EXPECT_TRUE(empty && empty->empty());

  auto job = read_as<records::CopyMoveJobRequest>(records::copy_move_job_request(), ArgKind::kRecord,
                                                  R"(["move",["/a","/b"],"/d","skip",[["/d/a","replace"]],"j7"])");
  EXPECT_EQ(job.kind, "move");
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ(job.source_paths, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(job.destination_path, "/d");
  // An empty optional never equals a plain value, so this checks that the field is present as well
  // as its content.
  EXPECT_EQ(job.conflict_resolution, "skip");
  ASSERT_TRUE(job.per_path_resolutions && job.per_path_resolutions->size() == 1u);
  EXPECT_EQ(job.per_path_resolutions->front().resolution, "replace");
  EXPECT_EQ(job.job_id, "j7");

  // The object leaves out username, which must read as nullopt, while port and password given
  // beside it keep their values.
  auto share = read_as<drives::NetworkShareParams>(
      records::network_share_params(), ArgKind::kRecord,
      R"({"protocol":"smb","host":"srv","port":445,"password":"pw","remote_path":"share","mount_name":"Z"})");
  EXPECT_EQ(share.protocol, "smb");
  EXPECT_EQ(share.host, "srv");
  EXPECT_EQ(share.port, 445);
  EXPECT_EQ(share.username, std::nullopt);
  EXPECT_EQ(share.password, "pw");
  EXPECT_EQ(share.remote_path, "share");
  EXPECT_EQ(share.mount_name, "Z");

  auto shared = read_as<extensions::SharedBinaryDownloadOptions>(records::shared_binary_download_options(),
                                                                 ArgKind::kRecord, R"([null,"1.0","p",null])");
  EXPECT_EQ(shared.integrity, std::nullopt);
  EXPECT_EQ(shared.version, "1.0");
  EXPECT_EQ(shared.progress_event_id, "p");
  EXPECT_EQ(shared.cancellation_id, std::nullopt);
  auto own = read_as<extensions::BinaryDownloadOptions>(records::binary_download_options(), ArgKind::kRecord,
                                                        R"({"allowMissingIntegrity":false,"cancellationId":"c"})");
  EXPECT_EQ(own.integrity, std::nullopt);
  EXPECT_EQ(own.allow_missing_integrity, false);
  EXPECT_EQ(own.cancellation_id, "c");

  // Extracting and compressing have separate records but share one struct; each record fills the
  // members that its own request uses.
  auto extract = read_as<archive::ArchiveJobRequest>(
      records::archive_extract_here_request(), ArgKind::kRecord,
      R"({"kind":"extractHere","archivePath":"/a.zip","destinationDir":"/d","encoding":"cp437",)"
      R"("perPathResolutions":[]})");
  EXPECT_EQ(extract.archive_path, "/a.zip");
  EXPECT_EQ(extract.destination_dir, "/d");
  EXPECT_EQ(extract.password, std::nullopt);
  EXPECT_EQ(extract.encoding, "cp437");
  // As with the resolution list above, an empty array stays distinct from an absent one after
  // reading.
  EXPECT_TRUE(extract.per_path_resolutions && extract.per_path_resolutions->empty());
  auto compress = read_as<archive::ArchiveJobRequest>(records::archive_compress_request(), ArgKind::kRecord,
                                                      R"({"sourcePaths":["/x"],"destinationZipPath":"/x.zip"})");
  EXPECT_EQ(compress.source_paths, std::vector<std::string>{"/x"});
  EXPECT_EQ(compress.destination_zip_path, "/x.zip");
}

}  // namespace
}  // namespace nolvo::ipc
