#pragma once
// Damaged data met where no error can be returned: a postings cursor answers documents, not
// results, and a read of a mapped file that shrank under it faults inside whatever decoder
// touched it. The reader notes the damage on its own thread and carries on over harmless data
// (an exhausted cursor, zero bytes); the per-segment caller opens a DamageScope around its work
// and turns a note into that work's DataCorruption error.

#include <optional>

#include "obrinda/core/index_engine_error.hpp"

namespace obrinda::core {

// Notes damage on the calling thread; the first note of a scope is kept. `comment` must be a
// string literal. Async-signal-safe.
void note_data_damage(const char* comment) noexcept;

// Collects the notes of the calling thread while it lives; an outer scope gets the notes its
// inner scopes did not take.
class DamageScope {
 public:
  DamageScope() noexcept;
  ~DamageScope();
  DamageScope(const DamageScope&) = delete;
  DamageScope& operator=(const DamageScope&) = delete;

  // The damage noted since the scope opened (or since the last take), as the error to return.
  std::optional<IndexEngineError> take();

 private:
  const char* outer_;  // the enclosing scope's note, given back on exit
};

// Runs `work` (giving an EngineResult) inside a DamageScope: noted damage replaces its answer.
template <class F>
auto run_noting_damage(F&& work) -> decltype(work()) {
  DamageScope scope;
  auto result = work();
  if (auto damage = scope.take()) return std::unexpected(std::move(*damage));
  return result;
}

}  // namespace obrinda::core
