#pragma once
// The result type shared across module borders: a value or an error (a kind and a text).

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace nolvo {

// What went wrong, for code that must branch on it. Branch on the kind, never on the text: texts
// are for the interface and may change.
enum class ErrorKind : uint8_t {
  kOther,
  kCancelled,      // the caller's cancel flag stopped the work
  kNotFound,       // a named file, entry or record does not exist
  kAccessDenied,   // the OS or a permission check refused
  kWrongPassword,  // a password is missing or does not open the data
  kInvalidInput,   // the caller's arguments or outside bytes are malformed
  kAlreadyExists,  // the target is taken
};

// An error toward the interface: a plain English text, as the interface shows or matches it, and
// its kind.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;

  bool is(ErrorKind k) const { return kind == k; }
  friend bool operator==(const Error&, const Error&) = default;
};

// std::expected whose result may not be dropped: a discarded call result is a compile warning.
// Cast to void where an outcome is ignored on purpose (best-effort cleanup).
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

template <class T>
using Result = Expected<T, Error>;

// Builds the error side of a Result from a text and its kind.
inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}
// The error side of a Result from an error made elsewhere (platform::to_error, ...).
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Passes the error of a failed result on unchanged: `if (!r) return forward_error(r);`.
// Requires: `r` holds an error.
template <class T, class E>
std::unexpected<E> forward_error(const std::expected<T, E>& r) {
  return std::unexpected<E>(r.error());
}
template <class T, class E>
std::unexpected<E> forward_error(std::expected<T, E>&& r) {
  return std::unexpected<E>(std::move(r).error());
}

}  // namespace nolvo
