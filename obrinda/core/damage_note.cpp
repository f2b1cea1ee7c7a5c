#include "obrinda/core/damage_note.hpp"

namespace obrinda::core {
namespace {

// Initial-exec: a signal handler may read and write it, so its access must never allocate.
__attribute__((tls_model("initial-exec"))) thread_local const char* t_damage_note = nullptr;

}  // namespace

void note_data_damage(const char* comment) noexcept {
  if (t_damage_note == nullptr) t_damage_note = comment;
}

DamageScope::DamageScope() noexcept : outer_(t_damage_note) { t_damage_note = nullptr; }

DamageScope::~DamageScope() {
  if (outer_ != nullptr) t_damage_note = outer_;
}

std::optional<IndexEngineError> DamageScope::take() {
  const char* note = t_damage_note;
  if (note == nullptr) return std::nullopt;
  t_damage_note = nullptr;
  return IndexEngineError::data_corruption(DataCorruption{std::nullopt, note});
}

}  // namespace obrinda::core
