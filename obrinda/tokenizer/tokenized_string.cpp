/*
 * Converts a pre-tokenized value to and from JSON and replays its tokens. Reading parses the whole
 * input into a document first, then walks it record by record, with the first error ending the
 * read and passed up unchanged. Writing emits the members in the order of the field tables. The
 * stream part is a cursor over the value's own token vector and does not touch the JSON code.
 */
#include "obrinda/tokenizer/tokenized_string.hpp"

#include <array>

#include "obrinda/core/json_record.hpp"
#include "obrinda/core/json_value.hpp"
#include "obrinda/core/json_writer.hpp"
#include "obrinda/common/utf8.hpp"

namespace obrinda::tokenizer {
namespace {

// The order is part of the format: an entry's index is what read_record passes to the callback in
// read_token, and the array form lists its elements in the same order. A change here must be
// matched in the numbers table there and in the writer.
constexpr std::array<core::RecordField, 5> kTokenFields{{
    {"offset_from"}, {"offset_to"}, {"position"}, {"text"}, {"position_length"}}};
constexpr core::RecordShape kTokenShape{"Token", kTokenFields};

constexpr std::array<core::RecordField, 2> kPreTokenizedFields{{{"text"}, {"tokens"}}};
constexpr core::RecordShape kPreTokenizedShape{"PreTokenizedString", kPreTokenizedFields};

core::JsonResult<Token> read_token(const core::JsonValue& value) {
  Token token;
  // Indexed like kTokenFields; the null at index 3 marks text, the one member that is not a
  // number.
  std::size_t* numbers[] = {&token.offset_from, &token.offset_to, &token.position, nullptr,
                            &token.position_length};
  // The callback only converts one member's value; unknown, missing and repeated members are dealt
  // with by read_record.
  auto ok = core::read_record(value, kTokenShape,
                              [&](std::size_t i, const core::JsonValue& v) -> core::JsonResult<void> {
                                if (numbers[i] == nullptr) {
                                  auto text = core::read_string(v);
                                  if (!text) return std::unexpected(text.error());
                                  token.text = std::move(*text);
                                  return {};
                                }
                                auto n = core::read_u64(v);
                                if (!n) return std::unexpected(n.error());
                                *numbers[i] = *n;
                                return {};
                              });
  if (!ok) return std::unexpected(ok.error());
  return token;
}

core::JsonResult<std::vector<Token>> read_tokens(const core::JsonValue& value) {
  if (value.kind != core::JsonValue::Kind::kArray) {
    return std::unexpected(core::json_invalid_type(value, "a sequence"));
  }
  std::vector<Token> tokens;
  tokens.reserve(value.items.size());
  for (const auto& item : value.items) {
    // One bad token refuses the whole list, and the tokens read so far are dropped.
    auto token = read_token(item);
    if (!token) return std::unexpected(token.error());
    tokens.push_back(std::move(*token));
  }
  return tokens;
}

}  // namespace

common::IoResult<void> write_pre_tokenized_json(const PreTokenizedString& value, std::string& out) {
  // Our writer copies bytes as they are; text that is not UTF-8 would not read back.
  bool valid = common::is_valid_utf8(value.text);
  for (const auto& token : value.tokens) valid = valid && common::is_valid_utf8(token.text);
  // Decided before the first append, so a refusal leaves `out` as it was.
  if (!valid) {
    return common::io_fail(common::IoErrorKind::kOther, "Failed to dump PreTokenizedString to json.");
  }
  out.reserve(out.size() + 128);
  core::JsonWriter w(out, core::JsonLayout::kCompact);
  w.begin_object();
  w.key("text");
  w.value(std::string_view(value.text));
  w.key("tokens");
  w.begin_array();
  for (const auto& token : value.tokens) {
    w.begin_object();
    w.key("offset_from");
    w.value(std::uint64_t{token.offset_from});
    w.key("offset_to");
    w.value(std::uint64_t{token.offset_to});
    w.key("position");
    w.value(std::uint64_t{token.position});
    w.key("text");
    w.value(std::string_view(token.text));
    w.key("position_length");
    w.value(std::uint64_t{token.position_length});
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return {};
}

core::JsonResult<PreTokenizedString> read_pre_tokenized_json(std::string_view bytes) {
  auto doc = core::parse_json(bytes);
  if (!doc) return std::unexpected(doc.error());
  PreTokenizedString value;
  auto ok = core::read_record(*doc, kPreTokenizedShape,
                              [&](std::size_t i, const core::JsonValue& v) -> core::JsonResult<void> {
                                // Index 0 is text in kPreTokenizedFields; the only other index is
                                // tokens.
                                if (i == 0) {
                                  auto text = core::read_string(v);
                                  if (!text) return std::unexpected(text.error());
                                  value.text = std::move(*text);
                                  return {};
                                }
                                auto tokens = read_tokens(v);
                                if (!tokens) return std::unexpected(tokens.error());
                                value.tokens = std::move(*tokens);
                                return {};
                              });
  if (!ok) return std::unexpected(ok.error());
  return value;
}

// The cursor stops at the token count, so calls past the end keep answering false. With two tokens
// it goes from -1 to 0, 1 and then 2, where it stays; with none, the first call moves it to 0 and
// answers false.
bool PreTokenizedStream::advance() {
  // Signed, because the cursor starts at -1 and an unsigned comparison would turn that into a huge
  // value.
  const auto count = static_cast<std::int64_t>(value_.tokens.size());
  if (cursor_ < count) ++cursor_;
  return cursor_ < count;
}

const Token& PreTokenizedStream::token() const {
  if (cursor_ < 0) {
    common::fatal("TokenStream not initialized. You should call advance() at least once.");
  }
  if (cursor_ >= static_cast<std::int64_t>(value_.tokens.size())) {
    common::fatal("TokenStream has no token: advance() answered false");
  }
  return value_.tokens[static_cast<std::size_t>(cursor_)];
}

Token& PreTokenizedStream::token_mut() {
  // Shares the range checks of token(). Casting const away is allowed because this method can only
  // be called on a non-const stream, whose tokens are not const either.
  return const_cast<Token&>(static_cast<const PreTokenizedStream*>(this)->token());
}

}  // namespace obrinda::tokenizer
