#pragma once
// The 28-byte footer that ends a document store: u32 version, u64 offset of the skip index
// (the total size of the blocks), u8 compressor id, 15 reserved zero bytes.

#include <cstdint>
#include <utility>
#include <vector>

#include "obrinda/common/file_slice.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/store/internal/compressor.hpp"

namespace obrinda::store {

inline constexpr std::size_t kDocStoreFooterSize = 28;
// Version 2 is written; version 1 stores (dates in microseconds) are still read.
inline constexpr std::uint32_t kDocStoreVersion = 2;

struct DocStoreFooter {
  std::uint32_t version = kDocStoreVersion;
  std::uint64_t skip_index_offset = 0;
  Compressor compressor = Compressor::kLz4;
};

void append_doc_store_footer(const DocStoreFooter& footer, std::vector<std::uint8_t>& out);

// The footer and the bytes before it. Fails with "File corrupted. The file is smaller than
// Footer::SIZE_IN_BYTES (len={}).", "Invalid doc store version {}", "unknown compressor id {}"
// or, for an offset beyond the bytes before the footer, an invalid-data error.
common::IoResult<std::pair<DocStoreFooter, common::FileSlice>> open_doc_store_footer(
    const common::FileSlice& file);

}  // namespace obrinda::store
