#pragma once
// The result type shared across module borders: a value or an error text.

#include <expected>
#include <string>
#include <utility>

namespace nolvo {

// An error toward the interface: a plain English text, as the interface shows or matches it.
struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Builds the error side of a Result from a text.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace nolvo
