/*
 * Converts a pre-tokenized text to compact JSON and back through the core JSON reader and writer.
 * Reading parses the whole input first, then lets read_record match the members against constant
 * shape tables and hand each one to a callback by its table index; the token array goes through
 * read_token item by item. The first failure is returned as it stands and the partly filled result
 * is dropped. The writer spells out the same member names as the tables, so the two must change
 * together.
 */
#include "obrinda/src/schema/document/pre_tokenized_json.hpp"

#include "obrinda/src/core/json_record.hpp"
#include "obrinda/src/core/json_value.hpp"
#include "obrinda/src/core/json_writer.hpp"

namespace obrinda::schema::document {
namespace {

// The callback in read_token switches on the index into this table: entry 0 fills offset_from,
// entry 4 position_length. A new order here needs the same change in that switch.
constexpr core::RecordField kTokenFields[] = {
    {"offset_from"}, {"offset_to"}, {"position"}, {"text"}, {"position_length"}};
constexpr core::RecordShape kTokenShape{"Token", kTokenFields};
constexpr core::RecordField kPreTokFields[] = {{"text"}, {"tokens"}};
constexpr core::RecordShape kPreTokShape{"PreTokenizedString", kPreTokFields};

// Moves a successful read into out, or passes the error on and leaves out as it was, so a callback
// case can be a single return.
template <class T>
core::JsonResult<void> assign(core::JsonResult<T> read, T& out) {
  if (!read) return std::unexpected(read.error());
  out = std::move(*read);
  return {};
}

core::JsonResult<Token> read_token(const core::JsonValue& value) {
  Token token;
  auto ok = core::read_record(value, kTokenShape,
                              [&](std::size_t i, const core::JsonValue& v) -> core::JsonResult<void> {
    switch (i) {
      case 0: return assign(core::read_u64(v), token.offset_from);
      case 1: return assign(core::read_u64(v), token.offset_to);
      case 2: return assign(core::read_u64(v), token.position);
      case 3: return assign(core::read_string(v), token.text);
      default: return assign(core::read_u64(v), token.position_length);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return token;
}

}  // namespace

void write_pre_tokenized_json(const PreTokenizedString& value, std::string& out) {
  core::JsonWriter w(out, core::JsonLayout::kCompact);
  w.begin_object();
  w.key("text");
  w.value(std::string_view(value.text));
  w.key("tokens");
  w.begin_array();
  for (const Token& t : value.tokens) {
    w.begin_object();
    w.key("offset_from");
    w.value(t.offset_from);
    w.key("offset_to");
    w.value(t.offset_to);
    w.key("position");
    w.value(t.position);
    w.key("text");
    w.value(std::string_view(t.text));
    w.key("position_length");
    w.value(t.position_length);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

core::JsonResult<PreTokenizedString> read_pre_tokenized_json(std::string_view json) {
  auto doc = core::parse_json(json);
  if (!doc) return std::unexpected(doc.error());
  PreTokenizedString out;
  auto ok = core::read_record(*doc, kPreTokShape,
                              [&](std::size_t i, const core::JsonValue& v) -> core::JsonResult<void> {
    if (i == 0) return assign(core::read_string(v), out.text);
    // Index 1 is the token list, which has no record shape, so its kind is checked by hand before
    // items is walked.
    if (v.kind != core::JsonValue::Kind::kArray) return std::unexpected(core::json_invalid_type(v, "a sequence"));
    out.tokens.clear();
    out.tokens.reserve(v.items.size());
    for (const auto& item : v.items) {
      auto token = read_token(item);
      if (!token) return std::unexpected(token.error());
      out.tokens.push_back(std::move(*token));
    }
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace obrinda::schema::document
