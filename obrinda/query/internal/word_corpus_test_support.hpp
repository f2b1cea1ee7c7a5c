#pragma once
// Test support for the pruned traversals: a schema of one text field with term frequencies,
// random documents over eight words of falling frequency, and queries of those words.

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "obrinda/query/boolean_query.hpp"
#include "obrinda/query/query_test_support.hpp"
#include "obrinda/query/term_query.hpp"

namespace obrinda::query::testing {

inline constexpr schema::Field kBody{0};
inline constexpr float kLowestScore = std::numeric_limits<float>::lowest();
inline constexpr const char* kWords[] = {"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7"};

inline schema::SharedSchema body_schema() {
  schema::SchemaBuilder builder;
  builder.add_field(schema::new_text_field_entry(
      "body", schema::TextOptions{schema::TextFieldIndexing{schema::IndexRecordOption::kWithFreqs, true, "default"}}));
  return builder.finish();
}

// Documents of 1 to `longest` words (most of at most 6), common words often, rare ones seldom,
// some repeated.
inline std::vector<CompactDocument> random_word_docs(std::mt19937& rng, std::uint32_t count, std::uint32_t longest) {
  std::vector<CompactDocument> docs;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string text;
    const std::uint32_t len = 1 + rng() % (rng() % 4 == 0 ? longest : 6);
    for (std::uint32_t k = 0; k < len; ++k) {
      const std::uint32_t r = rng() % 100;
      const std::uint32_t word = r < 40 ? 0 : r < 60 ? 1 : r < 75 ? 2 : r < 85 ? 3 : r < 92 ? 4 : r < 96 ? 5 : r < 99 ? 6 : 7;
      text += kWords[word];
      text += ' ';
    }
    docs.push_back(doc({{kBody.id, {text}}}));
  }
  return docs;
}

// A boolean query of the words (indexes into kWords), each a term clause under `occur`.
inline BooleanQuery word_terms(Occur occur, const std::vector<std::size_t>& words) {
  std::vector<BooleanClause> clauses;
  for (std::size_t w : words) {
    clauses.push_back({occur, std::make_unique<TermQuery>(schema::Term::from_field_text(kBody, kWords[w]),
                                                         schema::IndexRecordOption::kWithFreqs)});
  }
  return BooleanQuery(std::move(clauses));
}

}  // namespace obrinda::query::testing
