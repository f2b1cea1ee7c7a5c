#pragma once
// Expected: the engine's std::expected whose result may not be dropped, so a discarded call
// result is a compile warning. Cast to void where an outcome is ignored on purpose, and say why.
// The engine's result aliases (IoResult, EngineResult, FstResult, JsonResult, DeserializeResult)
// are Expected; the engine keeps its own so that it needs nothing of the application.

#include <expected>
#include <utility>

namespace obrinda::common {

template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  constexpr Expected() : Base() {}  // not defaulted: g++ 12 then warns of an uninitialised error
  Expected(const Base& b) : Base(b) {}
  Expected(Base&& b) : Base(std::move(b)) {}

  // Compares as the two std::expected do (the std operator would take a derived class for a value).
  template <class U, class G>
  friend bool operator==(const Expected& a, const Expected<U, G>& b) {
    return static_cast<const Base&>(a) == static_cast<const std::expected<U, G>&>(b);
  }
};

}  // namespace obrinda::common
