#pragma once
// The interface files compiled into the executable: one constant table of brotli streams, the
// script-hash list and the page-hash map. Generated at build time by asset_gen; read-only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nolvo::config {

struct AssetRecord {
  std::string_view path;  // the key: "/" first, "/" between folders
  std::string_view data;  // one brotli stream
};

enum class HashKind { kScript, kStyle };

// A content-security-policy source: "'sha256-" + Base64 digest + "'".
struct CspHash {
  HashKind kind;
  std::string_view value;
};

struct PageHashes {
  std::string_view page;
  std::span<const CspHash> hashes;
};

// A small handle on constant storage; copying it never copies the data.
class EmbeddedAssetTable {
 public:
  // Requires: `records` sorted by path in byte order, without duplicates.
  constexpr EmbeddedAssetTable(std::span<const AssetRecord> records, std::span<const CspHash> script_hashes,
                               std::span<const PageHashes> page_hashes)
      : records_(records), script_hashes_(script_hashes), page_hashes_(page_hashes) {}

  // The record whose path equals `key` byte for byte, nullptr when none.
  const AssetRecord* find(std::string_view key) const;

  // The decoded contents of `key`, decoded anew on each call; nothing when the key is absent or
  // its stream does not decode.
  std::optional<std::string> get(std::string_view key) const;

  // Every record in table order, still compressed.
  std::span<const AssetRecord> records() const { return records_; }

  // The page's own hashes followed by the whole script-hash list.
  std::vector<CspHash> script_hashes(std::string_view page) const;

  // Same storage, so the same table.
  friend bool operator==(const EmbeddedAssetTable& a, const EmbeddedAssetTable& b) {
    return a.records_.data() == b.records_.data() && a.records_.size() == b.records_.size() &&
           a.script_hashes_.data() == b.script_hashes_.data() && a.script_hashes_.size() == b.script_hashes_.size() &&
           a.page_hashes_.data() == b.page_hashes_.data() && a.page_hashes_.size() == b.page_hashes_.size();
  }

 private:
  std::span<const AssetRecord> records_;
  std::span<const CspHash> script_hashes_;
  std::span<const PageHashes> page_hashes_;
};

// Decodes one brotli stream through 4,096-byte buffers; nothing when it is not a complete,
// valid stream.
std::optional<std::string> brotli_decode(std::string_view stream);

// The interface's table, generated from ui/.
EmbeddedAssetTable embedded_assets();

}  // namespace nolvo::config
