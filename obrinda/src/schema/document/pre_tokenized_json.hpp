#pragma once
// The pre-tokenized text value as stored documents carry it: text plus its tokens, and the
// compact JSON form both document encodings keep it in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/src/core/json_error.hpp"

namespace obrinda::schema::document {

struct Token {
  std::uint64_t offset_from = 0;      // byte offset where the token starts
  std::uint64_t offset_to = 0;        // byte offset just after its end
  std::uint64_t position = 0;         // position in the token sequence
  std::string text;                   // what gets indexed
  std::uint64_t position_length = 1;  // positions the token spans

  friend bool operator==(const Token&, const Token&) = default;
};

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  friend bool operator==(const PreTokenizedString&, const PreTokenizedString&) = default;
};

// Appends the compact JSON form: {"text":...,"tokens":[{"offset_from":...,...}]}.
void write_pre_tokenized_json(const PreTokenizedString& value, std::string& out);

// Reads the JSON form: objects (members in any order, others skipped) or arrays of the members
// in order; every member required, none repeated; nothing but blanks after the value.
core::JsonResult<PreTokenizedString> read_pre_tokenized_json(std::string_view json);

}  // namespace obrinda::schema::document
