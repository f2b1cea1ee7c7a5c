/*
 * Builds fieldnorm readers, either for one constant count or from the sections of a composite
 * file. Opening reads up to 16 index-0 sections ahead; get_field searches those first and
 * otherwise reads the section from the shared composite. A failed read-ahead is dropped here, so
 * its error can only surface when that field is asked for.
 */
#include "obrinda/fieldnorm/fieldnorm_reader.hpp"

namespace obrinda::fieldnorm {

FieldnormReader FieldnormReader::constant(std::uint32_t num_docs, std::uint32_t fieldnorm) {
  FieldnormReader reader;
  reader.constant_ = true;
  // Only the id is kept, so fieldnorm() gives the rounded table value: a count of 41 reads back as
  // 40.
  reader.constant_id_ = fieldnorm_to_id(fieldnorm);
  reader.constant_num_docs_ = num_docs;
  return reader;
}

common::IoResult<FieldnormReaders> FieldnormReaders::open(const common::FileSlice& component) {
  auto file = directory::CompositeFile::open(component);
  if (!file) return std::unexpected(file.error());
  FieldnormReaders readers;
  readers.file_ = std::make_shared<const directory::CompositeFile>(std::move(*file));
  constexpr std::size_t kReadAtOpen = 16;
  readers.file_->for_each_address([&](directory::SectionAddress address) {
    if (address.index != 0 || readers.read_.size() >= kReadAtOpen) return;
    auto section = readers.file_->open_read(address);
    if (!section) return;
    if (auto bytes = common::read_file_slice_bytes(*section)) readers.read_.emplace_back(address.field, std::move(*bytes));
  });
  return readers;
}

common::IoResult<std::optional<FieldnormReader>> FieldnormReaders::get_field(
    std::uint32_t field) const {
  for (const auto& [read_field, ids] : read_) {
    if (read_field == field) return std::optional<FieldnormReader>(FieldnormReader(ids));
  }
  auto section = file_->open_read(field);
  // A section that does not open counts as a field without norms, not as an error.
  if (!section) return std::optional<FieldnormReader>();
  auto bytes = common::read_file_slice_bytes(*section);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<FieldnormReader>(FieldnormReader(std::move(*bytes)));
}

}  // namespace obrinda::fieldnorm
