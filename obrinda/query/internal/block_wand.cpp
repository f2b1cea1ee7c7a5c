#include "obrinda/query/internal/block_wand.hpp"

#include <algorithm>

namespace obrinda::query {
namespace {

struct Entry {
  TermScorer* scorer;
  float max_score;
  DocId doc() const { return scorer->current_doc(); }
};

// Stable insertion sort by current document: lists are short.
void sort_by_doc(std::vector<Entry>& entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    for (std::size_t j = i; j > 0 && entries[j - 1].doc() > entries[j].doc(); --j) {
      std::swap(entries[j - 1], entries[j]);
    }
  }
}

// Moves the entry at `i` towards the end past every following entry with a lower document.
void restore_order(std::vector<Entry>& entries, std::size_t i) {
  while (i + 1 < entries.size() && entries[i + 1].doc() < entries[i].doc()) {
    std::swap(entries[i], entries[i + 1]);
    ++i;
  }
}

void remove_at(std::vector<Entry>& entries, std::size_t i) {
  entries[i] = entries.back();
  entries.pop_back();
}

}  // namespace

void run_block_max_wand(std::vector<TermScorer> scorers, float threshold,
                        const std::function<float(DocId, float)>& callback) {
  std::vector<Entry> entries;
  entries.reserve(scorers.size());
  for (TermScorer& scorer : scorers) entries.push_back(Entry{&scorer, scorer.max_score()});
  sort_by_doc(entries);

  for (;;) {
    // The pivot: the first entry at which the running sum of bounds beats the threshold.
    float bound_sum = 0.0f;
    std::size_t pivot = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      bound_sum += entries[i].max_score;
      if (bound_sum > threshold) {
        pivot = i;
        break;
      }
    }
    if (pivot == entries.size()) return;
    const DocId pivot_doc = entries[pivot].doc();
    if (pivot_doc == kEndDoc) return;
    std::size_t len = pivot + 1;
    while (len < entries.size() && entries[len].doc() == pivot_doc) ++len;

    float block_sum = -0.0f;
    for (std::size_t i = 0; i < len; ++i) {
      entries[i].scorer->shallow_seek(pivot_doc);
      block_sum += entries[i].scorer->block_max_score();
    }

    if (threshold >= block_sum) {
      // No document of these blocks can beat the threshold: move the strongest scorer up to
      // the pivot past the nearest block end (or the next scorer beyond the pivot).
      std::size_t chosen = len - 1;
      float best = entries[chosen].max_score;
      DocId bound = entries[chosen].scorer->last_doc_in_block();
      for (std::size_t i = len - 1; i-- > 0;) {
        bound = std::min(bound, entries[i].scorer->last_doc_in_block());
        if (entries[i].max_score > best) {
          chosen = i;
          best = entries[i].max_score;
        }
      }
      DocId target = bound == kEndDoc ? kEndDoc : bound + 1;
      for (std::size_t i = len; i < entries.size(); ++i) target = std::min(target, entries[i].doc());
      entries[chosen].scorer->skip_to_doc(target);
      restore_order(entries, chosen);
      continue;
    }

    // Align the entries before the pivot on the pivot document.
    bool aligned = true;
    for (std::size_t i = pivot; i-- > 0;) {
      if (entries[i].scorer->skip_to_doc(pivot_doc) != pivot_doc) {
        if (entries[i].doc() == kEndDoc) remove_at(entries, i);
        if (i < entries.size()) restore_order(entries, i);
        aligned = false;
        break;
      }
    }
    if (!aligned) continue;

    float score = -0.0f;
    for (std::size_t i = 0; i < len; ++i) score += entries[i].scorer->score();
    if (score > threshold) threshold = callback(pivot_doc, score);

    for (std::size_t i = 0; i < len; ++i) entries[i].scorer->next_doc();
    for (std::size_t i = 0; i < entries.size();) {
      if (entries[i].doc() == kEndDoc) {
        remove_at(entries, i);
      } else {
        ++i;
      }
    }
    sort_by_doc(entries);
  }
}

}  // namespace obrinda::query
