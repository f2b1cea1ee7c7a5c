/*
 * Turns a list of scorers into one stream over their common documents, sorting first so that the
 * cheapest becomes the leading left child, then aligning, since DocIntersection requires children
 * that already stand on one shared document.
 */
#include "obrinda/query/internal/intersection.hpp"

#include <algorithm>

namespace obrinda::query {

BoxedScorer build_intersection(std::vector<BoxedScorer> scorers, std::uint32_t num_docs) {
  if (scorers.empty()) return std::make_unique<EmptyDocStream>();
  if (scorers.size() == 1) return std::move(scorers.front());
  // A stable insertion sort: a handful of children, and no buffer to allocate.
  for (std::size_t i = 1; i < scorers.size(); ++i) {
    for (std::size_t j = i; j > 0 && scorers[j]->cost() < scorers[j - 1]->cost(); --j) {
      std::swap(scorers[j], scorers[j - 1]);
    }
  }
  const DocId doc = align_streams(scorers.size(), [&](std::size_t i) -> ScoredDocStream& { return *scorers[i]; });
  if (doc == kEndDoc) return std::make_unique<EmptyDocStream>();
  // With exactly two scorers this range is empty and left and right do all the work.
  std::vector<BoxedScorer> others(std::make_move_iterator(scorers.begin() + 2),
                                  std::make_move_iterator(scorers.end()));
  TermScorer* left = scorer_cast<TermScorer>(scorers[0].get());
  TermScorer* right = scorer_cast<TermScorer>(scorers[1].get());
  // Both must be term scorers, as the two share one type parameter; a mixed pair stays boxed. The
  // values are moved out of boxes that `scorers` still owns.
  if (left != nullptr && right != nullptr) {
    return std::make_unique<DocIntersection<TermScorer>>(std::move(*left), std::move(*right), std::move(others),
                                                         num_docs);
  }
  return std::make_unique<DocIntersection<BoxedScorer>>(std::move(scorers[0]), std::move(scorers[1]),
                                                        std::move(others), num_docs);
}

}  // namespace obrinda::query
