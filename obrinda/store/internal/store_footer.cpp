/*
 * Writes and reads the fixed-size footer that closes a document store. Both directions use the
 * same hand-set offsets, 0 for the version, 4 for the skip index offset and 12 for the compressor
 * id, and must change together. Opening splits the footer off the end, checks its fields and
 * returns it with the bytes before it.
 */
#include "obrinda/store/internal/store_footer.hpp"

#include <cstring>
#include <string>

namespace obrinda::store {

void append_doc_store_footer(const DocStoreFooter& footer, std::vector<std::uint8_t>& out) {
  std::uint8_t raw[kDocStoreFooterSize] = {};
  // Copied field by field because the struct's alignment padding would usually place the offset at
  // byte 8 instead of 4.
  std::memcpy(raw, &footer.version, 4);
  std::memcpy(raw + 4, &footer.skip_index_offset, 8);
  raw[12] = static_cast<std::uint8_t>(footer.compressor);
  out.insert(out.end(), raw, raw + kDocStoreFooterSize);
}

common::IoResult<std::pair<DocStoreFooter, common::FileSlice>> open_doc_store_footer(
    const common::FileSlice& file) {
  std::uint64_t len = common::file_slice_len(file);
  if (len < kDocStoreFooterSize) {
    return common::io_fail(common::IoErrorKind::kUnexpectedEof,
                           "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=" +
                               std::to_string(len) + ").");
  }
  auto split = common::split_file_slice_from_end(file, kDocStoreFooterSize);
  if (!split) return std::unexpected(split.error());
  auto raw = common::read_file_slice_bytes(split->second);
  if (!raw) return std::unexpected(raw.error());
  DocStoreFooter footer;
  std::memcpy(&footer.version, raw->data(), 4);
  std::memcpy(&footer.skip_index_offset, raw->data() + 4, 8);
  if (footer.version != 1 && footer.version != 2) {
    return common::invalid_data("Invalid doc store version " + std::to_string(footer.version));
  }
  auto compressor = compressor_from_id((*raw)[12]);
  if (!compressor) return std::unexpected(compressor.error());
  footer.compressor = *compressor;
  // An offset equal to the length is accepted: with 100 bytes before the footer, 100 passes and
  // 101 fails.
  if (footer.skip_index_offset > common::file_slice_len(split->first)) {
    return common::invalid_data("doc store skip index offset " +
                                std::to_string(footer.skip_index_offset) + " past the end of the store");
  }
  return std::pair{footer, std::move(split->first)};
}

}  // namespace obrinda::store
