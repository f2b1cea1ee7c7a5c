/*
 * Writes byte sections one after another and finds them again through a table at the end. The
 * writer records only where each section starts; closing turns the starts into deltas and appends
 * the table and its length. Opening works backwards from the last four bytes to the table, checks
 * every entry against the data size, and derives each section's end from the next start. Reads
 * afterwards are lookups that cut a range out of the data.
 */
#include "obrinda/directory/composite_file.hpp"

#include <string>

#include "obrinda/common/vint.hpp"

namespace obrinda::directory {

namespace {

// Smallest table entry: a one-byte delta, the field word and a one-byte index.
constexpr std::uint64_t kMinEntryLen = 6;

// Reads the low byte first. On short input it also empties the cursor, so nothing can be read from
// the leftover bytes.
common::IoResult<std::uint32_t> take_u32(common::ByteCursor& cursor) {
  if (cursor.size() < 4) {
    cursor = cursor.subspan(cursor.size());
    return common::invalid_data("Reach end of buffer while reading VInt");
  }
  // Each byte is widened to unsigned before shifting; a plain byte would become a signed int, and
  // a high top byte would reach its sign bit.
  std::uint32_t v = std::uint32_t{cursor[0]} | std::uint32_t{cursor[1]} << 8 |
                    std::uint32_t{cursor[2]} << 16 | std::uint32_t{cursor[3]} << 24;
  cursor = cursor.subspan(4);
  return v;
}

void append_u32(std::uint32_t v, std::vector<std::uint8_t>& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// The counting writer is bound to output_, which is declared before it and so is already
// constructed.
CompositeFileWriter::CompositeFileWriter(WriteHandle output) : output_(std::move(output)) {}

common::Writer& CompositeFileWriter::open_section(SectionAddress address) {
  for (const auto& [existing, start] : sections_) {
    if (existing == address) common::fatal("assertion failed: !self.offsets.contains_key(&file_addr)");
  }
  // No end is stored: a section runs until the next one opens, or until the table for the last.
  sections_.emplace_back(address, counting_.written_bytes());
  return counting_;
}

common::IoResult<void> CompositeFileWriter::add_section(std::uint32_t field,
                                                        std::span<const std::uint8_t> bytes) {
  common::Writer& out = open_section(SectionAddress{field, 0});
  if (auto w = out.write_all(bytes); !w) return w;
  return out.flush();
}

common::IoResult<void> CompositeFileWriter::close() {
  // Taken before any table byte is written, so the difference below is the table's length alone.
  const std::uint64_t table_start = counting_.written_bytes();
  std::vector<std::uint8_t> table;
  common::write_vint_bytes(sections_.size(), table);
  std::uint64_t previous = 0;
  for (const auto& [address, start] : sections_) {
    // Starts of 0, 100 and 250 are stored as 0, 100 and 150. Opening order keeps the starts from
    // decreasing, so the subtraction cannot wrap.
    common::write_vint_bytes(start - previous, table);
    append_u32(address.field, table);
    common::write_vint_bytes(address.index, table);
    previous = start;
  }
  if (auto w = counting_.write_all(table); !w) return w;
  std::vector<std::uint8_t> len;
  // The length is computed before its own four bytes are written, so they are not included in it.
  append_u32(static_cast<std::uint32_t>(counting_.written_bytes() - table_start), len);
  if (auto w = counting_.write_all(len); !w) return w;
  if (auto f = counting_.flush(); !f) return f;
  return output_.terminate();
}

common::IoResult<CompositeFile> CompositeFile::open(const common::FileSlice& component) {
  const std::uint64_t n = common::file_slice_len(component);
  // Guards the unsigned n - 4 below, which would wrap for a shorter file.
  if (n < 4) return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
  auto len_bytes = common::file_slice_read_range(component, n - 4, n);
  if (!len_bytes) return std::unexpected(len_bytes.error());
  common::ByteCursor len_cursor = len_bytes->span();
  const std::uint64_t table_len = *take_u32(len_cursor);
  // Must come before table_start is computed, for the same reason; a length of exactly n - 4 is
  // allowed and leaves no section data.
  if (table_len > n - 4) {
    return common::invalid_data("Composite file table length " + std::to_string(table_len) +
                                " exceeds the file length " + std::to_string(n));
  }
  const std::uint64_t table_start = n - 4 - table_len;
  auto table_bytes = common::file_slice_read_range(component, table_start, n - 4);
  if (!table_bytes) return std::unexpected(table_bytes.error());
  common::ByteCursor cursor = table_bytes->span();

  auto count = common::read_vint(cursor);
  if (!count) return std::unexpected(count.error());
  // Dividing avoids the overflow that multiplying a huge count could cause. With 13 bytes left, at
  // most 2 entries are possible.
  if (*count > cursor.size() / kMinEntryLen) {
    // More entries than the table can hold: the read below would run out anyway; refuse
    // before reserving memory for them.
    return common::invalid_data("Reach end of buffer while reading VInt");
  }
  std::vector<std::pair<SectionAddress, std::uint64_t>> entries;
  entries.reserve(*count);
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto delta = common::read_vint(cursor);
    if (!delta) return std::unexpected(delta.error());
    auto field = take_u32(cursor);
    if (!field) return std::unexpected(field.error());
    auto index = common::read_vint(cursor);
    if (!index) return std::unexpected(index.error());
    // The offset never exceeds table_start, so this cannot wrap, while adding the delta first
    // could. With the table at 250 and offset 100, a delta of 150 gives an empty section at the
    // end and 151 is refused.
    if (*delta > table_start - offset) {
      return common::invalid_data("Composite file section starts past its table");
    }
    offset += *delta;
    entries.emplace_back(SectionAddress{*field, *index}, offset);
  }

  CompositeFile file;
  auto data = common::file_slice_first_bytes(component, table_start);
  if (!data) return std::unexpected(data.error());
  file.data_ = std::move(*data);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // With starts 0 and 100 and the table at 250, the ranges are 0 to 100 and 100 to 250.
    const std::uint64_t end = i + 1 < entries.size() ? entries[i + 1].second : table_start;
    // If an address occurs twice in the table, the later entry replaces the earlier one.
    file.ranges_.insert_or_assign(entries[i].first, std::make_pair(entries[i].second, end));
  }
  return file;
}

std::optional<common::FileSlice> CompositeFile::open_read(SectionAddress address) const {
  auto it = ranges_.find(address);
  if (it == ranges_.end()) return std::nullopt;
  // open() keeps every range ordered and inside the data.
  auto section = data_.cut(it->second.first, it->second.second);
  // A failed cut is reported just like an absent section, so callers cannot tell the two apart.
  if (!section) return std::nullopt;
  return std::move(*section);
}

}  // namespace obrinda::directory
