#pragma once
// Test support: a cursor moved at random and checked against a model, the sorted vector of the
// documents it must yield.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "obrinda/query/internal/scorer.hpp"

namespace obrinda::query::testing {

// Random next_doc, skip_to_doc, skip_to_doc_checked and fill_doc_buffer moves (targets up to
// `max_jump` past the current document), then count_all of the rest. Fatal failures return.
inline void check_against_model(DocStream& stream, const std::vector<DocId>& model, std::mt19937& rng,
                                int steps = 60, DocId max_jump = 90) {
  std::size_t at = 0;  // model index of the current document
  auto model_doc = [&] { return at < model.size() ? model[at] : kEndDoc; };
  ASSERT_EQ(stream.current_doc(), model_doc());
  for (int step = 0; step < steps && model_doc() != kEndDoc; ++step) {
    switch (rng() % 4) {
      case 0:
        ++at;
        ASSERT_EQ(stream.next_doc(), model_doc());
        break;
      case 1: {
        const DocId target = model_doc() + rng() % max_jump;
        while (model_doc() < target) ++at;
        ASSERT_EQ(stream.skip_to_doc(target), model_doc()) << target;
        break;
      }
      case 2: {
        const DocId target = model_doc() + 1 + rng() % max_jump;
        while (model_doc() < target) ++at;
        const SkipOutcome outcome = stream.skip_to_doc_checked(target);
        ASSERT_EQ(outcome.found, model_doc() == target) << target;
        if (!outcome.found) {
          ASSERT_GT(outcome.lower_bound, target);
          ASSERT_LE(outcome.lower_bound, model_doc());
          ASSERT_EQ(stream.skip_to_doc(outcome.lower_bound), model_doc());
        }
        break;
      }
      case 3: {
        std::vector<DocId> expected;
        while (expected.size() < kDocBufferLen && model_doc() != kEndDoc) expected.push_back(model[at++]);
        std::array<DocId, kDocBufferLen> buffer;
        const std::size_t n = stream.fill_doc_buffer(buffer);
        ASSERT_EQ(std::vector<DocId>(buffer.begin(), buffer.begin() + n), expected);
        ASSERT_EQ(stream.current_doc(), model_doc());
        break;
      }
    }
  }
  ASSERT_EQ(stream.count_all(), model.size() - std::min(at, model.size()));
}

}  // namespace obrinda::query::testing
