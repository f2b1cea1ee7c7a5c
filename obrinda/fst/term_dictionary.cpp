/*
 * Feeds each term with a running ordinal into an FST, then appends the term-info store and a
 * 12-byte tail. When reading back, the FST output of an entry is the ordinal looked up in the
 * store, so the store's records must follow the order in which terms were inserted. The FST has to
 * be finished before the store is written, because both go to one output.
 */
#include "obrinda/fst/term_dictionary.hpp"

namespace obrinda::fst {
namespace {

std::unexpected<common::IoError> wrap(const FstError& error) {
  return std::unexpected(fst_error_into_io_error(error));
}

}  // namespace

common::IoResult<TermDictionaryBuilder> TermDictionaryBuilder::create(
    common::Writer& output, TermInfoStoreWriter& store) {
  auto fst = FstBuilder::create(output, 0);
  if (!fst) return wrap(fst.error());
  return TermDictionaryBuilder(std::move(*fst), output, store);
}

common::IoResult<void> TermDictionaryBuilder::insert_term(std::span<const std::uint8_t> term) {
  // The ordinal moves on only after a successful insert, so a refused term leaves no gap: the next
  // accepted one takes the same number.
  if (auto inserted = fst_.insert(term, ordinal_); !inserted) return wrap(inserted.error());
  ++ordinal_;
  return {};
}

common::IoResult<void> TermDictionaryBuilder::finish() {
  if (auto finished = fst_.finish(); !finished) return wrap(finished.error());
  return write_store(*output_, *store_);
}

common::IoResult<void> TermDictionaryBuilder::write_store(common::Writer& output, TermInfoStoreWriter& store) {
  // Counts the store's bytes alone: the FST did not pass through this counter, and the tail goes
  // to output directly.
  common::CountingWriter counter(output);
  if (auto flushed = store.flush_term_info_block(counter); !flushed) {
    return wrap(FstError(flushed.error()));
  }
  std::uint8_t tail[12];
  const std::uint64_t length = counter.written_bytes();
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<std::uint8_t>(length >> (8 * i));
  for (int i = 0; i < 4; ++i) {
    tail[8 + i] = static_cast<std::uint8_t>(kFstTermDictionaryVersion >> (8 * i));
  }
  if (auto written = output.write_all(std::span<const std::uint8_t>(tail)); !written) {
    return wrap(FstError(written.error()));
  }
  return {};
}

common::IoResult<TermStream> TermStream::open(const FstMap& fst,
                                              const TermInfoStoreReader& store,
                                              StreamOptions options) {
  auto stream = FstStream::open(fst, std::move(options));
  if (!stream) return std::unexpected(stream.error());
  return TermStream(std::move(*stream), store);
}

common::IoResult<bool> TermStream::advance() {
  auto entry = stream_.next();
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return false;
  // If the lookup below fails, key_ and ordinal_ are already on the new term while term_info_
  // keeps the old record, so the getters agree only after a true result.
  key_.assign((*entry)->key.begin(), (*entry)->key.end());
  ordinal_ = (*entry)->output;
  auto info = store_->lookup_term_info(ordinal_);
  if (!info) return std::unexpected(info.error());
  term_info_ = *info;
  return true;
}

}  // namespace obrinda::fst
