#pragma once
// Cursors over the matching documents of one segment, in ascending id order: DocStream, and
// ScoredDocStream which also scores its current document; the defaults of their operations
// and the small streams the composite ones stand on (empty, all documents, constant score).
//
// A stream is created on its first document (or END_DOC), only moves forward, and stays at
// END_DOC once there. Targets are never above END_DOC.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "obrinda/common/bitset.hpp"
#include "obrinda/core/doc_id.hpp"

namespace obrinda::query {

inline constexpr std::size_t kDocBufferLen = 64;
using DocBuffer = std::span<DocId, kDocBufferLen>;

// The answer of skip_to_doc_checked.
struct SkipOutcome {
  bool found = false;
  // Not found: the stream holds nothing from the target up to this bound (excluded). The
  // stream's position is then unspecified until it is moved to a greater target.
  DocId lower_bound = kEndDoc;

  static SkipOutcome make_found() { return {true, 0}; }
  static SkipOutcome beyond(DocId bound) { return {false, bound}; }
  friend bool operator==(const SkipOutcome&, const SkipOutcome&) = default;
};

class DocStream {
 public:
  virtual ~DocStream() = default;

  // Moves to the next document and returns it, or END_DOC.
  virtual DocId next_doc() = 0;
  // The first document >= target; a stream already there stays.
  virtual DocId skip_to_doc(DocId target);
  virtual SkipOutcome skip_to_doc_checked(DocId target);
  // Copies the current document and those after it, up to 64; leaves the stream on the one
  // after the last copied (END_DOC when fewer than 64 were copied).
  virtual std::size_t fill_doc_buffer(DocBuffer buffer);
  virtual DocId current_doc() const = 0;
  virtual std::uint32_t estimate_size() const = 0;
  virtual std::uint64_t cost() const { return estimate_size(); }
  // Documents from the current one on whose alive bit is set / all of them. Consume the stream.
  virtual std::uint32_t count_alive(const common::ReadOnlyBitSet& alive);
  virtual std::uint32_t count_all();
};

// What a scorer is, for the boolean assembly: term scorers are taken out of their box and held
// by value; all-documents and empty streams are simplified away.
enum class ScorerKind : std::uint8_t {
  kOther,
  kEmpty,
  kAllDocs,
  kConstScore,
  kTerm,
  kTermIntersection,
};

class ScoredDocStream : public DocStream {
 public:
  virtual ScorerKind kind() const { return ScorerKind::kOther; }
  // The current document's score; only while on a real document.
  virtual float score() = 0;
};

// The concrete stream behind `stream` when it is of kind K's type, else null.
template <class T>
T* scorer_cast(ScoredDocStream* stream) {
  return stream != nullptr && stream->kind() == T::kKind ? static_cast<T*>(stream) : nullptr;
}

class EmptyDocStream final : public ScoredDocStream {
 public:
  static constexpr ScorerKind kKind = ScorerKind::kEmpty;
  ScorerKind kind() const override { return kKind; }

  DocId next_doc() override { return kEndDoc; }
  DocId skip_to_doc(DocId) override { return kEndDoc; }
  SkipOutcome skip_to_doc_checked(DocId) override { return SkipOutcome::beyond(kEndDoc); }
  std::size_t fill_doc_buffer(DocBuffer) override { return 0; }
  DocId current_doc() const override { return kEndDoc; }
  std::uint32_t estimate_size() const override { return 0; }
  std::uint32_t count_alive(const common::ReadOnlyBitSet&) override { return 0; }
  std::uint32_t count_all() override { return 0; }
  float score() override { return 0.0f; }
};

// Every id from 0 to max_doc - 1 (deleted documents included), score 1.0.
class AllDocsStream final : public ScoredDocStream {
 public:
  static constexpr ScorerKind kKind = ScorerKind::kAllDocs;
  explicit AllDocsStream(std::uint32_t max_doc)
      : doc_(max_doc == 0 ? kEndDoc : 0), max_doc_(max_doc) {}
  ScorerKind kind() const override { return kKind; }

  DocId next_doc() override;
  DocId skip_to_doc(DocId target) override;
  SkipOutcome skip_to_doc_checked(DocId target) override;
  std::size_t fill_doc_buffer(DocBuffer buffer) override;
  DocId current_doc() const override { return doc_; }
  std::uint32_t estimate_size() const override { return max_doc_; }
  std::uint32_t count_alive(const common::ReadOnlyBitSet& alive) override;
  std::uint32_t count_all() override;
  float score() override { return 1.0f; }

 private:
  DocId doc_;
  std::uint32_t max_doc_;
};

// Forwards the cursor to its inner stream and scores every document with a fixed score.
class ConstScoreStream final : public ScoredDocStream {
 public:
  static constexpr ScorerKind kKind = ScorerKind::kConstScore;
  ConstScoreStream(std::unique_ptr<DocStream> inner, float score)
      : inner_(std::move(inner)), score_(score) {}
  ScorerKind kind() const override { return kKind; }

  DocId next_doc() override { return inner_->next_doc(); }
  DocId skip_to_doc(DocId target) override { return inner_->skip_to_doc(target); }
  SkipOutcome skip_to_doc_checked(DocId target) override { return inner_->skip_to_doc_checked(target); }
  std::size_t fill_doc_buffer(DocBuffer buffer) override { return inner_->fill_doc_buffer(buffer); }
  DocId current_doc() const override { return inner_->current_doc(); }
  std::uint32_t estimate_size() const override { return inner_->estimate_size(); }
  std::uint64_t cost() const override { return inner_->cost(); }
  std::uint32_t count_alive(const common::ReadOnlyBitSet& alive) override {
    return inner_->count_alive(alive);
  }
  std::uint32_t count_all() override { return inner_->count_all(); }
  float score() override { return score_; }

  DocStream& inner() { return *inner_; }

 private:
  std::unique_ptr<DocStream> inner_;
  float score_;
};

}  // namespace obrinda::query
