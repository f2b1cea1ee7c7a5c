#pragma once
// The typed reader over an opened codec: each stored value mapped to T (stored_value.hpp).
// `Codec` is BitpackedCodec, LinearCodec or BlockwiseLinearCodec.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/columnar/column_values/internal/column_value_reader.hpp"
#include "obrinda/columnar/column_values/stored_value.hpp"

namespace obrinda::columnar {

template <class T, class Codec>
class CodecReader final : public ColumnValueReaderImpl<CodecReader<T, Codec>, T> {
 public:
  explicit CodecReader(Codec codec) : codec_(std::move(codec)) {}

  T get(std::uint32_t position) const { return from_stored<T>(codec_.stored(position)); }

  void values_in_range(std::uint32_t first, std::span<T> out) const override {
    std::uint64_t buffer[128];
    for (std::size_t done = 0; done < out.size();) {
      const std::size_t n = std::min(out.size() - done, std::size(buffer));
      codec_.stored_range(static_cast<std::uint32_t>(first + done), std::span(buffer, n));
      for (std::size_t i = 0; i < n; ++i) out[done + i] = from_stored<T>(buffer[i]);
      done += n;
    }
  }

  // The typed bounds become stored bounds once; the maps keep the order.
  void rows_for_value_range(T low, T high, std::uint32_t first, std::uint32_t end,
                            std::vector<std::uint32_t>& positions) const override {
    codec_.rows_for_stored_range(to_stored(low), to_stored(high), first, end, positions);
  }

  T min_value() const override { return from_stored<T>(codec_.stats().min_value); }
  T max_value() const override { return from_stored<T>(codec_.stats().max_value); }
  std::uint32_t num_values() const override { return codec_.stats().num_rows; }

  const Codec& codec() const { return codec_; }

 private:
  Codec codec_;
};

}  // namespace obrinda::columnar
