#pragma once
// Explanation: the tree that says how a document's score was reached.

#include <optional>
#include <string>
#include <vector>

namespace obrinda::scoring {

struct Explanation {
  float value = 0.0f;
  std::string description;
  std::optional<std::vector<Explanation>> details;  // absent until the first one is added
  std::optional<std::vector<std::string>> context;  // likewise

  Explanation() = default;
  Explanation(std::string description_, float value_)
      : value(value_), description(std::move(description_)) {}

  void add_detail(Explanation detail) {
    if (!details) details.emplace();
    details->push_back(std::move(detail));
  }
  void add_const(std::string description_, float value_) {
    add_detail(Explanation(std::move(description_), value_));
  }
  void add_context(std::string text) {
    if (!context) context.emplace();
    context->push_back(std::move(text));
  }

  friend bool operator==(const Explanation&, const Explanation&) = default;
};

}  // namespace obrinda::scoring
