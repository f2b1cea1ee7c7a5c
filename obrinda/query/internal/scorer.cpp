/*
 * Supplies the default stream operations, built on current_doc, next_doc and skip_to_doc, and the
 * all-documents stream, which finds its position by arithmetic on the current id and max_doc. In
 * both, the current document still counts as unread: fills and counts take it first and advance
 * afterwards. The counts leave the stream at END_DOC.
 */
#include "obrinda/query/internal/scorer.hpp"

namespace obrinda::query {

DocId DocStream::skip_to_doc(DocId target) {
  DocId doc = current_doc();
  while (doc < target) doc = next_doc();
  return doc;
}

SkipOutcome DocStream::skip_to_doc_checked(DocId target) {
  // END_DOC is not a document: without this check an exhausted stream would compare equal to the
  // target and report it as found.
  if (target >= kEndDoc) return SkipOutcome::beyond(kEndDoc);
  const DocId doc = skip_to_doc(target);
  return doc == target ? SkipOutcome::make_found() : SkipOutcome::beyond(doc);
}

std::size_t DocStream::fill_doc_buffer(DocBuffer buffer) {
  DocId doc = current_doc();
  if (doc == kEndDoc) return 0;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = doc;
    doc = next_doc();
    if (doc == kEndDoc) return i + 1;
  }
  return buffer.size();
}

std::uint32_t DocStream::count_alive(const common::ReadOnlyBitSet& alive) {
  std::uint32_t count = 0;
  for (DocId doc = current_doc(); doc != kEndDoc; doc = next_doc()) {
    if (alive.contains(doc)) ++count;
  }
  return count;
}

std::uint32_t DocStream::count_all() {
  std::uint32_t count = 0;
  for (DocId doc = current_doc(); doc != kEndDoc; doc = next_doc()) ++count;
  return count;
}

DocId AllDocsStream::next_doc() {
  if (doc_ == kEndDoc) return kEndDoc;
  doc_ = doc_ + 1 < max_doc_ ? doc_ + 1 : kEndDoc;
  return doc_;
}

DocId AllDocsStream::skip_to_doc(DocId target) {
  if (doc_ >= target) return doc_;
  doc_ = target < max_doc_ ? target : kEndDoc;
  return doc_;
}

SkipOutcome AllDocsStream::skip_to_doc_checked(DocId target) {
  if (target >= kEndDoc) return SkipOutcome::beyond(kEndDoc);
  if (doc_ < target) doc_ = target < max_doc_ ? target : kEndDoc;
  return doc_ == target ? SkipOutcome::make_found() : SkipOutcome::beyond(doc_);
}

std::size_t AllDocsStream::fill_doc_buffer(DocBuffer buffer) {
  if (doc_ == kEndDoc) return 0;
  std::size_t n = 0;
  while (n < buffer.size() && doc_ < max_doc_) buffer[n++] = doc_++;
  // With 130 documents the third fill copies 128 and 129 and leaves doc_ at 130, which has to
  // become END_DOC.
  if (doc_ >= max_doc_) doc_ = kEndDoc;
  return n;
}

std::uint32_t AllDocsStream::count_alive(const common::ReadOnlyBitSet& alive) {
  std::uint32_t count = 0;
  for (; doc_ < max_doc_; ++doc_) {
    if (alive.contains(doc_)) ++count;
  }
  doc_ = kEndDoc;
  return count;
}

std::uint32_t AllDocsStream::count_all() {
  // The subtraction below has no meaning once doc_ is END_DOC, so an ended stream answers 0 first;
  // standing on 3 of 8 documents gives 5.
  if (doc_ == kEndDoc) return 0;
  const std::uint32_t count = max_doc_ - doc_;
  doc_ = kEndDoc;
  return count;
}

}  // namespace obrinda::query
