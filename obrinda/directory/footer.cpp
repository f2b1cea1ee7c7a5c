/*
 * Adds a footer to a file as it is written and splits it off when the file is opened. On the way
 * out, FooterWriter passes bytes on while summing them, and terminate() appends the JSON, its
 * length and the magic number. On the way in, read_file_footer works backwards from the last eight
 * bytes to find the text and the body, and open_read_with_footer_check then decides by the index
 * format whether the body may be used. The JSON is written by hand in a fixed order but read
 * through record shapes, which accept more than one form.
 */
#include "obrinda/directory/footer.hpp"

#include <zlib.h>

#include <array>

#include "obrinda/core/json_record.hpp"
#include "obrinda/core/json_value.hpp"
#include "obrinda/core/json_writer.hpp"

namespace obrinda::directory {
namespace {

using common::IoErrorKind;
using common::io_fail;

// The position of a name here is the index that read_record hands to the callback, so the order
// must match the slots in read_version.
constexpr core::RecordField kVersionFields[] = {
    {"major"}, {"minor"}, {"patch"}, {"index_format_version"}};
constexpr core::RecordShape kVersionShape{"Version", kVersionFields};
// parse_footer_json relies on this order: 0 is the version, anything else the checksum.
constexpr core::RecordField kFooterFields[] = {{"version"}, {"crc"}};
constexpr core::RecordShape kFooterShape{"Footer", kFooterFields};

core::JsonResult<core::Version> read_version(const core::JsonValue& value) {
  core::Version version;
  std::uint32_t* slots[] = {&version.major, &version.minor, &version.patch,
                            &version.index_format_version};
  auto ok = core::read_record(value, kVersionShape,
                              [&](std::size_t i, const core::JsonValue& v) -> core::JsonResult<void> {
                                // A number that does not fit 32 bits ends the whole read with its
                                // error.
                                auto n = core::read_u32(v);
                                if (!n) return std::unexpected(n.error());
                                *slots[i] = *n;
                                return {};
                              });
  if (!ok) return std::unexpected(ok.error());
  return version;
}

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  uLong value = crc;
  // An empty span must not reach zlib: its data pointer may be null, and crc32 answers a null
  // buffer with the initial value, which would discard the running sum.
  while (!bytes.empty()) {
    // zlib takes the length as uInt, which can be narrower than size_t, so long input goes in
    // pieces of at most 1 GiB; 2.5 GiB takes three calls.
    auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
    value = ::crc32(value, bytes.data(), chunk);
    bytes = bytes.subspan(chunk);
  }
  return static_cast<std::uint32_t>(value);
}

void put_u32_le(std::string& out, std::uint32_t v) {
  // Lowest byte first whatever the host's byte order: 1337 is 0x539 and becomes 39 05 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32_le(const std::uint8_t* p) {
  // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a top byte of 0x80
  // or more would be shifted into the sign bit. The caller must have four readable bytes at p.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace

std::string footer_to_json(const Footer& footer) {
  std::string out;
  // The fixed text takes 71 characters and five numbers of up to ten digits at most 50, so 121 is
  // the longest result and the string does not grow.
  out.reserve(128);
  core::JsonWriter w(out, core::JsonLayout::kCompact);
  w.begin_object();
  w.key("version");
  w.begin_object();
  w.key("major");
  w.value(footer.version.major);
  w.key("minor");
  w.value(footer.version.minor);
  w.key("patch");
  w.value(footer.version.patch);
  w.key("index_format_version");
  w.value(footer.version.index_format_version);
  w.end_object();
  w.key("crc");
  w.value(footer.crc);
  w.end_object();
  return out;
}

core::JsonResult<Footer> parse_footer_json(std::string_view text) {
  // The text is parsed in full before the record is matched, so broken JSON is reported as a
  // syntax error and not as a missing field.
  auto doc = core::parse_json(text);
  if (!doc) return std::unexpected(doc.error());
  Footer footer;
  auto ok = core::read_record(*doc, kFooterShape,
                              [&](std::size_t i, const core::JsonValue& v) -> core::JsonResult<void> {
                                if (i == 0) {
                                  auto version = read_version(v);
                                  if (!version) return std::unexpected(version.error());
                                  footer.version = *version;
                                  return {};
                                }
                                auto crc = core::read_u32(v);
                                if (!crc) return std::unexpected(crc.error());
                                footer.crc = *crc;
                                return {};
                              });
  if (!ok) return std::unexpected(ok.error());
  return footer;
}

// crc32 with a null buffer returns the starting value 0, which is therefore the checksum of an
// empty body.
FooterWriter::FooterWriter(std::unique_ptr<TerminatingWrite> sink)
    : crc_(static_cast<std::uint32_t>(::crc32(0, nullptr, 0))), sink_(std::move(sink)) {}

common::IoResult<std::size_t> FooterWriter::write(std::span<const std::uint8_t> bytes) {
  auto written = sink_->write(bytes);
  // Only the accepted bytes are summed. If the sink takes "ab" of "abc", the caller offers "c"
  // again, and each byte still counts once.
  if (written) crc_ = crc32_update(crc_, bytes.first(*written));
  return written;
}

common::IoResult<void> FooterWriter::flush() { return sink_->flush(); }

common::IoResult<void> FooterWriter::terminate() {
  // Taking the sink into a local releases it on each way out, failure included. No write, flush or
  // second terminate may follow, since sink_ is now null.
  std::unique_ptr<TerminatingWrite> sink = std::move(sink_);
  std::string tail = footer_to_json(Footer{core::kEngineVersion, crc_});
  // Measured before anything is appended, so the length covers the JSON alone and not the eight
  // bytes after it.
  auto json_len = static_cast<std::uint32_t>(tail.size());
  put_u32_le(tail, json_len);
  put_u32_le(tail, kFooterMagic);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size());
  // Goes straight to the sink and not through write(), which keeps the footer out of the checksum.
  if (auto ok = sink->write_all(bytes); !ok) return ok;
  return sink->terminate();
}

common::IoResult<std::pair<Footer, common::FileSlice>> read_file_footer(const common::FileSlice& file) {
  std::uint64_t len = common::file_slice_len(file);
  if (len < 4) {
    return io_fail(IoErrorKind::kUnexpectedEof,
                   "File corrupted. The file is smaller than 4 bytes (len=" + std::to_string(len) + ").");
  }
  // The length and the magic number take four bytes each, so a shorter file cannot hold both.
  if (len < 8) return io_fail(IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
  auto tail = common::file_slice_read_range(file, len - 8, len);
  if (!tail) return std::unexpected(tail.error());
  std::uint32_t footer_len = get_u32_le(tail->data());
  std::uint32_t magic = get_u32_le(tail->data() + 4);
  // Tested before the length, because without the magic number the four bytes before it need not
  // be a length at all.
  if (magic != kFooterMagic) {
    return io_fail(IoErrorKind::kInvalidData,
                   "Footer magic byte mismatch. File corrupted or index was created using old an "
                   "obrinda version which is not supported anymore. Please use obrinda 0.15 or "
                   "above to recreate the index.");
  }
  // Also bounds how much is read for the text below, whatever the file claims.
  if (footer_len > kFooterMaxLen) {
    return io_fail(IoErrorKind::kInvalidData,
                   "Footer seems invalid as it suggests a footer len of " + std::to_string(footer_len) +
                       ". File is corrupted, or the index was created with a different & old "
                       "version of obrinda.");
  }
  std::uint64_t total = std::uint64_t{footer_len} + 8;
  // After this check the subtractions below cannot wrap around.
  if (len < total) {
    return io_fail(IoErrorKind::kUnexpectedEof,
                   "File corrupted. The file is smaller than it's footer bytes (len=" +
                       std::to_string(total) + ").");
  }
  // With a 3-byte body and 80 bytes of JSON, len is 91 and total 88: the text is bytes 3 to 83 and
  // the body bytes 0 to 3, ends excluded.
  auto text = common::file_slice_read_range(file, len - total, len - 8);
  if (!text) return std::unexpected(text.error());
  auto footer = parse_footer_json(text->as_string_view());
  if (!footer) return std::unexpected(core::json_error_to_io(footer.error()));
  auto body = common::file_slice_first_bytes(file, len - total);
  if (!body) return std::unexpected(body.error());
  return std::pair{*footer, std::move(*body)};
}

std::expected<common::FileSlice, core::OpenReadError> open_read_with_footer_check(
    const Directory& directory, std::string_view path) {
  auto file = directory.open_read(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto split = read_file_footer(*file);
  // The footer reader knows no file name, so the path is added to its error here.
  if (!split) return std::unexpected(core::OpenReadError::io(std::move(split.error()), std::string(path)));
  const core::Version& version = split->first.version;
  // Only the format number decides; the major, minor and patch numbers serve the error report.
  if (!core::is_readable_index_format(version.index_format_version)) {
    return std::unexpected(core::OpenReadError::incompatible_index(
        core::FormatVersionMismatch{core::kEngineVersion, version}));
  }
  // The body is a member of split, which a plain return would copy, so it is moved explicitly.
  return std::move(split->second);
}

}  // namespace obrinda::directory
