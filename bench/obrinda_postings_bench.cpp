// Decoding speed of postings document ids: our 128-value four-lane blocks with strict deltas
// against Stream VByte decoding the same deltas with its prefix sum, over the same generated
// postings, in one run. Prints both speeds and their ratio (ours over theirs; above 1 is faster).

#include <streamvbyte.h>
#include <streamvbytedelta.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "obrinda/postings/internal/block_packer.hpp"

using namespace obrinda::postings;

namespace {

constexpr std::size_t kDocs = std::size_t{64} << 20;  // 64 Mi document ids
constexpr std::size_t kBlocks = kDocs / kBlockLen;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  // Gaps of mixed sizes, as terms of different frequencies give: mostly small, some large.
  std::mt19937 rng(42);
  std::geometric_distribution<std::uint32_t> small(0.2);
  std::vector<std::uint32_t> docs(kDocs);
  std::uint32_t doc = 0;
  for (std::size_t i = 0; i < kDocs; ++i) {
    if (i % (kBlockLen * 64) == 0) doc = 0;  // a new term every 64 blocks
    doc += 1 + (rng() % 16 == 0 ? rng() % 4096 : small(rng));
    docs[i] = doc;
  }

  // Ours: strict deltas packed per block; the predecessor is the previous block's last id.
  std::vector<std::uint8_t> ours;
  std::vector<std::uint8_t> widths(kBlocks);
  std::vector<std::size_t> offsets(kBlocks);
  std::uint8_t scratch[packed_block_len(32)];
  for (std::size_t b = 0; b < kBlocks; ++b) {
    const std::uint32_t* block = docs.data() + b * kBlockLen;
    const std::uint32_t pred = b % 64 == 0 ? 0 : block[-1];
    const std::uint32_t bits = block_num_bits_strictly_sorted(block, pred, pred != 0);
    widths[b] = static_cast<std::uint8_t>(bits);
    offsets[b] = ours.size();
    std::size_t n = pack_block_strictly_sorted(block, pred, pred != 0, bits, scratch);
    ours.insert(ours.end(), scratch, scratch + n);
  }

  // Theirs: each block's ids delta-coded against the same predecessor.
  std::vector<std::uint8_t> theirs(kBlocks * streamvbyte_max_compressedbytes(kBlockLen));
  std::vector<std::size_t> their_offsets(kBlocks);
  std::size_t their_len = 0;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    const std::uint32_t* block = docs.data() + b * kBlockLen;
    const std::uint32_t pred = b % 64 == 0 ? 0 : block[-1];
    their_offsets[b] = their_len;
    their_len += streamvbyte_delta_encode(block, kBlockLen, theirs.data() + their_len, pred);
  }
  theirs.resize(their_len);

  std::vector<std::uint32_t> out(kBlockLen);
  std::uint64_t check_ours = 0, check_theirs = 0;
  double best_ours = 1e9, best_theirs = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    std::uint32_t last = 0;
    for (std::size_t b = 0; b < kBlocks; ++b) {
      if (b % 64 == 0) last = 0;
      unpack_block_strictly_sorted(ours.data() + offsets[b], last, last != 0, widths[b], out.data());
      last = out[kBlockLen - 1];
      check_ours += last;
    }
    best_ours = std::min(best_ours, seconds_since(start));

    start = std::chrono::steady_clock::now();
    last = 0;
    for (std::size_t b = 0; b < kBlocks; ++b) {
      if (b % 64 == 0) last = 0;
      streamvbyte_delta_decode(theirs.data() + their_offsets[b], out.data(), kBlockLen, last);
      last = out[kBlockLen - 1];
      check_theirs += last;
    }
    best_theirs = std::min(best_theirs, seconds_since(start));
  }
  if (check_ours != check_theirs) {
    std::fprintf(stderr, "decoded ids differ\n");
    return 1;
  }
  const double m = static_cast<double>(kDocs) / 1e6;
  std::printf("document ids: %zu, ours %.1f MB, stream vbyte %.1f MB\n", kDocs,
              static_cast<double>(ours.size()) / 1e6, static_cast<double>(theirs.size()) / 1e6);
  std::printf("ours:         %.3f s  %.0f M ids/s\n", best_ours, m / best_ours);
  std::printf("stream vbyte: %.3f s  %.0f M ids/s\n", best_theirs, m / best_theirs);
  std::printf("speed ratio (ours / stream vbyte): %.2fx\n", best_theirs / best_ours);
  return 0;
}
