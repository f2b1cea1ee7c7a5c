/*
 * Finds a compiled-in file by binary search, decompresses its brotli stream and gathers the policy
 * hashes for a page. The search relies on the records being sorted by path. get() joins search and
 * decoder, so an absent key and a broken stream look the same to its caller.
 */
#include "config/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace nolvo::config {
namespace {

constexpr size_t kBufferBytes = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

const AssetRecord* EmbeddedAssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(records_.begin(), records_.end(), key,
                             [](const AssetRecord& r, std::string_view k) { return r.path < k; });
  // The search gives the first path not below the key, which can be another one: among "/a" and
  // "/c", "/b" lands on "/c".
  if (it == records_.end() || it->path != key) return nullptr;
  return &*it;
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
  const AssetRecord* record = find(key);
  if (!record) return std::nullopt;
  return brotli_decode(record->data);
}

std::vector<CspHash> EmbeddedAssetTable::script_hashes(std::string_view page) const {
  std::vector<CspHash> out;
  for (const auto& p : page_hashes_) {
    // assign() replaces, so with a page listed twice the later entry would count.
    if (p.page == page) out.assign(p.hashes.begin(), p.hashes.end());
  }
  out.insert(out.end(), script_hashes_.begin(), script_hashes_.end());
  return out;
}

std::optional<std::string> brotli_decode(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  // The compressed size is only a starting capacity; the string grows as output arrives.
  out.reserve(stream.size());
  uint8_t in_buf[kBufferBytes];
  uint8_t out_buf[kBufferBytes];
  size_t consumed = 0;
  size_t avail_in = 0;
  const uint8_t* next_in = in_buf;
  for (;;) {
    // Refills only when the decoder has used up the buffer, since next_in may still point at
    // unread bytes. A 10,000-byte stream arrives as 4,096, 4,096 and 1,808.
    if (avail_in == 0 && consumed < stream.size()) {
      avail_in = std::min(kBufferBytes, stream.size() - consumed);
      std::copy_n(stream.data() + consumed, avail_in, reinterpret_cast<char*>(in_buf));
      consumed += avail_in;
      next_in = in_buf;
    }
    size_t avail_out = kBufferBytes;
    uint8_t* next_out = out_buf;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder lowers avail_out by what it wrote, so the difference is the new output.
    out.append(reinterpret_cast<const char*>(out_buf), kBufferBytes - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // An empty stream also ends here, on the first turn.
        if (consumed == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace nolvo::config
