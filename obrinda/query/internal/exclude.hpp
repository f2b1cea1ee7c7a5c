#pragma once
// ExcludingStream: the documents of an underlying stream that the excluded part lacks. The
// excluded part is a term scorer held by value, one boxed stream, or a list of them (a
// document is excluded when any holds it). Every test asks a larger document than the last,
// so the excluded part only moves forward.

#include <cstdint>
#include <type_traits>
#include <vector>

#include "obrinda/query/internal/stream_child.hpp"

namespace obrinda::query {

// `Excluded`: TermScorer, BoxedScorer or std::vector<BoxedScorer>.
template <class Excluded>
class ExcludingStream final : public ScoredDocStream {
 public:
  // Stands on the first document not excluded.
  ExcludingStream(BoxedScorer underlying, Excluded excluded)
      : underlying_(std::move(underlying)), excluded_(std::move(excluded)) {
    const DocId doc = underlying_->current_doc();
    if (doc != kEndDoc && is_excluded(doc)) next_doc();
  }

  DocId next_doc() override {
    DocId doc;
    do {
      doc = underlying_->next_doc();
    } while (doc != kEndDoc && is_excluded(doc));
    return doc;
  }
  DocId skip_to_doc(DocId target) override {
    const DocId doc = underlying_->skip_to_doc(target);
    if (doc == kEndDoc || !is_excluded(doc)) return doc;
    return next_doc();
  }
  SkipOutcome skip_to_doc_checked(DocId target) override {
    if (target >= kEndDoc) return SkipOutcome::beyond(kEndDoc);
    DocId doc = current_doc();
    if (doc < target) doc = skip_to_doc(target);
    return doc == target ? SkipOutcome::make_found() : SkipOutcome::beyond(doc);
  }
  DocId current_doc() const override { return underlying_->current_doc(); }
  std::uint32_t estimate_size() const override { return underlying_->estimate_size(); }
  std::uint64_t cost() const override { return underlying_->estimate_size(); }
  float score() override { return underlying_->score(); }

 private:
  bool is_excluded(DocId doc) {
    if constexpr (std::is_same_v<Excluded, std::vector<BoxedScorer>>) {
      for (auto& excluded : excluded_) {
        if (excluded->skip_to_doc_checked(doc).found) return true;
      }
      return false;
    } else {
      return stream_of(excluded_).skip_to_doc_checked(doc).found;
    }
  }

  BoxedScorer underlying_;
  Excluded excluded_;
};

}  // namespace obrinda::query
