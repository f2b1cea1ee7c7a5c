/*
 * Checks parse_xml on one well-formed document, for names, attributes and nesting, and on a set of
 * documents it must refuse.
 */
#include "platform/xml_reader.hpp"

#include <gtest/gtest.h>

namespace nolvo::platform {
namespace {

TEST(XmlReader, LocalNamesAttributesAndNesting) {
  // The raw string starts right at the XML declaration, since nothing may come before it, not even
  // a line break.
  Result<XmlElement> root = parse_xml(
      R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="urn:a" xmlns:d="urn:d"><d:Ext d:Clsid="x" Type=".txt"><Verb Id="v"/></d:Ext><Other/></Package>)");
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_EQ(root->name, "Package");
  ASSERT_EQ(root->children.size(), 2u);
  const XmlElement& ext = root->children[0];
  EXPECT_EQ(ext.name, "Ext");
  ASSERT_NE(ext.attribute("Clsid"), nullptr);
  EXPECT_EQ(*ext.attribute("Clsid"), "x");
  EXPECT_EQ(*ext.attribute("Type"), ".txt");
  EXPECT_EQ(ext.attribute("Missing"), nullptr);
  ASSERT_EQ(ext.children.size(), 1u);
  EXPECT_EQ(ext.children[0].name, "Verb");
  EXPECT_EQ(root->children[1].name, "Other");
}

TEST(XmlReader, RefusesBadDocuments) {
  std::string deep;
  // Counting from 0 through kMaxXmlDepth gives 257 levels, one past the limit. The tags balance,
  // so depth is the only reason to refuse it.
  for (size_t i = 0; i <= kMaxXmlDepth; ++i) deep += "<a>";
  for (size_t i = 0; i <= kMaxXmlDepth; ++i) deep += "</a>";
  // In turn: mismatched tags, empty input, a declared entity, a bare document type, two roots, a
  // byte that is not valid UTF-8, and excess depth.
  for (std::string_view text : {
           std::string_view("<a><b></a>"),
           std::string_view(""),
           std::string_view("<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>"),
           std::string_view("<!DOCTYPE a><a/>"),
           std::string_view("<a/><b/>"),
           std::string_view("<a>\xff</a>"),
           std::string_view(deep),
       }) {
    EXPECT_FALSE(parse_xml(text)) << text.substr(0, 40);
  }
  EXPECT_EQ(parse_xml("<!DOCTYPE a><a/>").error().message, "XML document type declarations are refused");
}

}  // namespace
}  // namespace nolvo::platform
