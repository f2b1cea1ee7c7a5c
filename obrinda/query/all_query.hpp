#pragma once
// AllQuery: every document of every segment, score 1.0 (or the boost); nothing is read from
// the index files.

#include <memory>
#include <string>

#include "obrinda/query/query.hpp"

namespace obrinda::query {

class AllQuery final : public Query {
 public:
  static constexpr QueryKind kKind = QueryKind::kAll;

  std::unique_ptr<Query> clone() const override { return std::make_unique<AllQuery>(); }
  QueryKind kind() const override { return kKind; }
  std::string debug() const override { return "AllQuery"; }
  // Never fails; the context is not consulted.
  core::EngineResult<std::unique_ptr<CompiledQuery>> compile(const ScoringContext& context) const override;
};

std::unique_ptr<CompiledQuery> compile_all_query();

}  // namespace obrinda::query
