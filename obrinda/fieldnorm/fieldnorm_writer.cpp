/*
 * Gathers one id byte per document in a buffer for each norm field, with the document number as
 * the position, and writes the buffers as composite sections. Call fill_up_to_max_doc after the
 * last record and before serialize, or fields whose last documents had no value get short
 * sections.
 */
#include "obrinda/fieldnorm/fieldnorm_writer.hpp"

#include "obrinda/fieldnorm/fieldnorm_table.hpp"

namespace obrinda::fieldnorm {

namespace {
constexpr std::size_t kInitialCapacity = 1000;
}  // namespace

FieldnormWriter::FieldnormWriter(std::span<const bool> has_fieldnorms) {
  buffers_.resize(has_fieldnorms.size());
  for (std::size_t f = 0; f < has_fieldnorms.size(); ++f) {
    if (!has_fieldnorms[f]) continue;
    buffers_[f].emplace();
    buffers_[f]->reserve(kInitialCapacity);
  }
}

void FieldnormWriter::record(std::uint32_t doc, std::uint32_t field, std::uint32_t fieldnorm) {
  if (field >= buffers_.size() || !buffers_[field]) return;
  std::vector<std::uint8_t>& buffer = *buffers_[field];
  // The size is one past the last recorded document. After document 2 it is 3, so document 2 or 1
  // stops here, while document 5 first pads 3 and 4 with zeros.
  if (buffer.size() > doc) common::fatal("Cannot register a given fieldnorm twice");
  buffer.resize(doc, 0);
  buffer.push_back(fieldnorm_to_id(fieldnorm));
}

void FieldnormWriter::fill_up_to_max_doc(std::uint32_t max_doc) {
  for (auto& buffer : buffers_) {
    if (buffer && buffer->size() < max_doc) buffer->resize(max_doc, 0);
  }
}

common::IoResult<void> FieldnormWriter::serialize(directory::CompositeFileWriter& out) const {
  for (std::size_t f = 0; f < buffers_.size(); ++f) {
    if (!buffers_[f]) continue;
    if (auto w = out.add_section(static_cast<std::uint32_t>(f), *buffers_[f]); !w) return w;
  }
  return out.close();
}

std::size_t FieldnormWriter::mem_usage() const {
  std::size_t total = 0;
  for (const auto& buffer : buffers_) {
    if (buffer) total += buffer->capacity();
  }
  return total;
}

}  // namespace obrinda::fieldnorm
