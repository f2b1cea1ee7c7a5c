#pragma once
// The pre-tokenized text value as stored documents carry it: the tokenizer's own type and JSON
// form, under the names the document code uses.

#include "obrinda/tokenizer/tokenized_string.hpp"

namespace obrinda::schema::document {

using tokenizer::PreTokenizedString;
using tokenizer::read_pre_tokenized_json;
using tokenizer::Token;
using tokenizer::write_pre_tokenized_json;

}  // namespace obrinda::schema::document
