// Cuts and reads file slices and shared bytes with offsets taken from the input, as readers do
// with offsets found in a damaged file: every read returns exactly the bytes it names, never
// bytes outside the slice.

#include <cstring>

#include "obrinda/common/file_slice.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"

using namespace obrinda::common;
using obrinda::fuzz::FuzzInput;

namespace {

// The read must be the backing bytes at the slice's absolute offsets.
void check_read(const IoResult<OwnedBytes>& read, const OwnedBytes& backing, std::uint64_t start,
                std::uint64_t end) {
  if (!read) return;
  FUZZ_CHECK(start <= end && end <= backing.size());
  FUZZ_CHECK(read->size() == end - start);
  // Compares addresses, not contents, so even a correct copy would fail. Empty reads are exempt,
  // since an empty view may point at other storage.
  FUZZ_CHECK(read->empty() || read->data() == backing.data() + start);
}

}  // namespace

// The first input byte gives the length of the backing bytes, at most 255; those bytes follow,
// then one flag byte, then the steps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  OwnedBytes backing(in.take(in.byte()));
  FileSlice slice = file_slice_from_bytes(backing);
  // An odd flag byte puts the same bytes behind a source handle, so both kinds of slice face the
  // same checks.
  if (in.byte() & 1) slice = file_slice_from_handle(make_slice_source(slice));

  for (int step = 0; step < 32 && !in.empty(); ++step) {
    std::uint64_t len = file_slice_len(slice);
    // Offsets may be len + 1 or close to 2^64, and a may exceed b.
    std::uint64_t a = in.offset(len);
    std::uint64_t b = in.offset(len);
    // Starts as the current slice, so a step that only reads leaves it unchanged.
    IoResult<FileSlice> next = slice;
    switch (in.byte() % 9) {
      case 0: next = slice.cut(a, b); break;
      case 1: next = file_slice_from_offset(slice, a); break;
      case 2: next = file_slice_first_bytes(slice, a); break;
      case 3: next = file_slice_last_bytes(slice, a); break;
      case 4: {
        auto parts = split_file_slice(slice, a);
        if (parts) {
          FUZZ_CHECK(file_slice_len(parts->first) + file_slice_len(parts->second) == len);
          next = parts->second;
        }
        break;
      }
      case 5: {
        auto parts = split_file_slice_from_end(slice, a);
        if (parts) next = parts->first;
        break;
      }
      case 6: {
        auto read = file_slice_read_range(slice, a, b);
        // The sums are formed only after a successful read: with a refused offset near 2^64 they
        // could wrap.
        if (read) check_read(read, backing, slice.start() + a, slice.start() + b);
        break;
      }
      case 7: {
        auto read = file_slice_read_range_async(slice, a, b).get();
        if (read) check_read(read, backing, slice.start() + a, slice.start() + b);
        break;
      }
      default: {
        auto read = read_file_slice_bytes(slice);
        check_read(read, backing, slice.start(), slice.end());
        break;
      }
    }
    if (next) {
      // Each cut must lie within the slice it came from, which keeps absolute offsets inside the
      // backing bytes over many steps. A failed cut keeps the old slice.
      FUZZ_CHECK(next->start() >= slice.start() && next->end() <= slice.end());
      slice = *next;
    }
  }

  // Shared bytes cut by offsets from the input.
  OwnedBytes view = backing;
  // Needs no step limit, since offset() takes at least one byte in each pass.
  while (!in.empty()) {
    std::uint64_t a = in.offset(view.size());
    switch (in.byte() % 3) {
      case 0: {
        auto parts = owned_bytes_split_at(view, a);
        // An offset equal to the size is valid and leaves an empty right half.
        FUZZ_CHECK(parts.has_value() == (a <= view.size()));
        if (parts) view = parts->second;
        break;
      }
      case 1: {
        std::size_t before = view.size();
        if (view.advance(a)) FUZZ_CHECK(view.size() == before - a);
        break;
      }
      default: {
        auto sub = view.slice(a, in.offset(view.size()));
        if (sub) FUZZ_CHECK(sub->data() >= backing.data() &&
                            sub->data() + sub->size() <= backing.data() + backing.size());
        break;
      }
    }
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::uint8_t> seed = {20};
  for (std::uint8_t i = 0; i < 20; ++i) seed.push_back(i);
  // A few cuts and reads with small offsets.
  const std::uint8_t ops[] = {0, 0, 4, 0, 10, 1, 0, 2, 0, 3, 5, 0, 3, 0, 2, 6, 0, 1, 0, 4, 8};
  // The first 0 is the flag byte, then five bytes make a step: 0, 4, 0, 10, 1 gives a = 4, b = 10
  // and case 1, a cut from offset 4.
  seed.insert(seed.end(), std::begin(ops), std::end(ops));
  return {seed};
}
