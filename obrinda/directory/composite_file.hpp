#pragma once
// Composite files: one component file of a segment holding an independent byte section per
// (field, index), written back to back, with a section table at the end:
//   sections | VInt N, N x (VInt start delta, u32 LE field, VInt index) | u32 LE table length
// The directory's file footer follows when the output is terminated.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "obrinda/common/file_slice.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"
#include "obrinda/directory/write_handle.hpp"

namespace obrinda::directory {

struct SectionAddress {
  std::uint32_t field = 0;
  std::uint64_t index = 0;  // every writer here uses 0; readers accept any value

  friend bool operator==(const SectionAddress&, const SectionAddress&) = default;
};

struct SectionAddressHash {
  std::size_t operator()(const SectionAddress& a) const noexcept {
    return std::hash<std::uint64_t>()((std::uint64_t{a.field} << 32) ^ a.index ^ (a.index >> 32));
  }
};

// Used by one thread. Not movable: open_section() hands out a writer bound to this object.
class CompositeFileWriter {
 public:
  explicit CompositeFileWriter(WriteHandle output);
  CompositeFileWriter(const CompositeFileWriter&) = delete;
  CompositeFileWriter& operator=(const CompositeFileWriter&) = delete;

  // Starts a section at the current byte count; its bytes go to the returned writer until the
  // next section opens. Requires: the address was never opened before (stops otherwise).
  common::Writer& open_section(SectionAddress address);
  // Opens (field, 0), writes `bytes` and flushes.
  common::IoResult<void> add_section(std::uint32_t field, std::span<const std::uint8_t> bytes);
  // Writes the section table and its length, flushes and terminates the output. Call once.
  common::IoResult<void> close();

  std::uint64_t written_bytes() const { return counting_.written_bytes(); }

 private:
  WriteHandle output_;
  common::CountingWriter counting_{output_};
  std::vector<std::pair<SectionAddress, std::uint64_t>> sections_;  // opening order, start
};

// An opened composite file: immutable, shared by every reader of the segment.
class CompositeFile {
 public:
  // Reads the table only; sections are read when used. Short or damaged tables are I/O
  // errors ("failed to fill whole buffer", "Reach end of buffer while reading VInt", or
  // invalid data for a table that points outside the file or out of order).
  static common::IoResult<CompositeFile> open(const common::FileSlice& component);
  // A file without sections.
  CompositeFile() = default;

  // The section's bytes, or nothing when the file has no such section.
  std::optional<common::FileSlice> open_read(SectionAddress address) const;
  std::optional<common::FileSlice> open_read(std::uint32_t field) const {
    return open_read(SectionAddress{field, 0});
  }
  std::size_t num_sections() const { return ranges_.size(); }
  // `visit(address)` for every section, in no particular order.
  template <class F>
  void for_each_address(F&& visit) const {
    for (const auto& [address, range] : ranges_) visit(address);
  }

 private:
  common::FileSlice data_;  // the sections, without the table
  std::unordered_map<SectionAddress, std::pair<std::uint64_t, std::uint64_t>, SectionAddressHash>
      ranges_;
};

}  // namespace obrinda::directory
