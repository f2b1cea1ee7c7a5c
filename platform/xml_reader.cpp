/*
 * Builds an element tree from expat's callbacks, which share one Builder through the user data
 * pointer. Start and end events push and pop the path of open elements, and a refusal stops the
 * parser and is reported ahead of expat's own error. No handler takes character data, so text
 * between tags is dropped.
 */
#include "platform/xml_reader.hpp"

#include <expat.h>

#include <memory>

#include <fmt/core.h>

namespace nolvo::platform {
namespace {

// The parser does no namespace processing, so prefixes arrive in the name: "d:Ext" gives "Ext",
// and the attribute "xmlns:d" is stored as "d".
std::string local_name(const XML_Char* name) {
  std::string_view text(name);
  size_t colon = text.rfind(':');
  return std::string(colon == std::string_view::npos ? text : text.substr(colon + 1));
}

struct Builder {
  XML_Parser parser;
  XmlElement root;
  // The path from the root to the current element. Only the last one gains children, so the
  // others never move while open.
  std::vector<XmlElement*> open;
  size_t elements = 0;
  bool has_root = false;
  std::string refusal;

  void stop(std::string why) {
    // Keeps the first reason, should a callback still arrive after the stop.
    if (refusal.empty()) refusal = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* b = static_cast<Builder*>(data);
  // Tested before the push: 256 nested elements pass and the 257th is refused.
  if (b->open.size() >= kMaxXmlDepth) return b->stop("XML nests too deep");
  if (++b->elements > kMaxXmlElements) return b->stop("XML has too many elements");
  XmlElement* element;
  if (b->open.empty()) {
    b->has_root = true;
    element = &b->root;
  } else {
    element = &b->open.back()->children.emplace_back();
  }
  element->name = local_name(name);
  // Expat passes names and values alternately, ended by a null name.
  for (const XML_Char** a = attributes; a[0]; a += 2) element->attributes.emplace_back(local_name(a[0]), a[1]);
  b->open.push_back(element);
}

void on_end(void* data, const XML_Char*) { static_cast<Builder*>(data)->open.pop_back(); }

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Builder*>(data)->stop("XML document type declarations are refused");
}

}  // namespace

const std::string* XmlElement::attribute(std::string_view wanted) const {
  for (const auto& [key, value] : attributes) {
    if (key == wanted) return &value;
  }
  return nullptr;
}

Result<XmlElement> parse_xml(std::string_view text) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
  if (!parser) return fail("XML parser could not be created");
  // Expat holds this object's address and `open` points into its root, so it must stay in place
  // until parsing ends.
  Builder builder{parser.get(), {}, {}, 0, false, {}};
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  // XML_Parse takes its length as an int, so this check must precede the cast.
  if (text.size() > static_cast<size_t>(INT32_MAX)) return fail("XML document too large");
  XML_Status status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
  // Comes before the status check, because a stopped parse also returns an error status, with only
  // a generic message.
  if (!builder.refusal.empty()) return fail(builder.refusal);
  if (status != XML_STATUS_OK) {
    return fail(fmt::format("XML error at line {}: {}", XML_GetCurrentLineNumber(parser.get()),
                            XML_ErrorString(XML_GetErrorCode(parser.get()))));
  }
  if (!builder.has_root) return fail("XML document has no root element");
  // A member is not moved implicitly on return; without std::move the whole tree would be copied.
  return std::move(builder.root);
}

}  // namespace nolvo::platform
