/*
 * Pins the rules of field entries by direct calls: which names pass, which mistakes end the
 * process, and what the options records say about indexing, field norms, fast and stored. The
 * indexed and field norm answers come from a table whose rows go through the FieldEntry
 * constructor, so each row's record must fit its type. Death tests cover the two fatal checks, and
 * the merge and stored helpers are compared as whole values.
 */
#include "obrinda/schema/field_entry.hpp"

#include <gtest/gtest.h>

namespace obrinda::schema {
namespace {

TEST(FieldEntryTest, NameRuleRefusesOnlyEmptyAndLeadingDash) {
  for (std::string_view name : {"", "-", "-x"}) EXPECT_FALSE(is_valid_field_name(name)) << name;
  // The dash counts only in first place, so "x-" passes; "é" passes because just its first byte is
  // compared with '-'.
  for (std::string_view name : {"x-", "a.b", "a b", "_", "a/b", "é"}) {
    EXPECT_TRUE(is_valid_field_name(name)) << name;
  }
}

TEST(FieldEntryDeathTest, ConstructorsStopOnAnInvalidName) {
  // EXPECT_DEATH runs the statement in a child process and searches its error output for the
  // pattern. The pattern is a regular expression and ends before the parenthesis of the real
  // message.
  EXPECT_DEATH(new_text_field_entry("-x", {}), "assertion failed: is_valid_field_name");
  EXPECT_DEATH(new_u64_field_entry("", {}), "assertion failed: is_valid_field_name");
}

TEST(FieldEntryDeathTest, OptionsMustFitTheKind) {
  // The name is valid and the constructor is called directly, so the stop can only come from the
  // options check.
  EXPECT_DEATH(FieldEntry("a", FieldType::kDate, NumericOptions{}), "does not fit");
}

// One row per kind and flag combination: is indexed, has field norms.
struct DerivedCase {
  const char* label;
  FieldType type;
  FieldOptions options;
  bool indexed;
  bool fieldnorms;
};

TEST(FieldEntryTest, IndexedAndFieldNormsFollowEachKindsRule) {
  TextFieldIndexing norms_on;
  TextFieldIndexing norms_off;
  norms_off.fieldnorms = false;
  // The records are positional, so member order matters: fieldnorms is the fourth value of
  // IpAddrOptions but the second of BytesOptions and NumericOptions. The rows with norms but no
  // index show where the rules part: u64 and date answer false, bytes and ip_addr true.
  const DerivedCase cases[] = {
      {"text without indexing", FieldType::kText, TextOptions{std::nullopt, true, true, true}, false, false},
      {"text with norms", FieldType::kText, TextOptions{norms_on, false, false, false}, true, true},
      {"text without norms", FieldType::kText, TextOptions{norms_off, false, false, false}, true, false},
      {"u64 not indexed, norms", FieldType::kU64, NumericOptions{false, true, false, false, false}, false, false},
      {"i64 indexed, norms", FieldType::kI64, NumericOptions{true, true, false, false, false}, true, true},
      {"bool indexed, no norms", FieldType::kBool, NumericOptions{true, false, false, false, false}, true, false},
      {"date not indexed, norms", FieldType::kDate, DateOptions{false, true, false, false, {}}, false, false},
      {"bytes not indexed, norms", FieldType::kBytes, BytesOptions{false, true, false, false}, false, true},
      {"ip not indexed, norms", FieldType::kIpAddr, IpAddrOptions{false, false, false, true}, false, true},
      {"ip indexed, no norms", FieldType::kIpAddr, IpAddrOptions{false, false, true, false}, true, false},
      {"facet", FieldType::kFacet, FacetOptions{false}, true, false},
      {"json with norms", FieldType::kJsonObject, JsonObjectOptions{false, norms_on, false, false}, true, false},
      {"json without indexing", FieldType::kJsonObject, JsonObjectOptions{}, false, false},
  };
  for (const auto& c : cases) {
    FieldEntry entry("f", c.type, c.options);
    EXPECT_EQ(field_entry_is_indexed(entry), c.indexed) << c.label;
    EXPECT_EQ(field_entry_has_fieldnorms(entry), c.fieldnorms) << c.label;
  }
}

TEST(FieldEntryTest, FastAndStored) {
  // FacetOptions has no fast member; the answer comes from the kind.
  EXPECT_TRUE(field_entry_is_fast(FieldEntry("f", FieldType::kFacet, FacetOptions{})));
  EXPECT_TRUE(field_entry_is_fast(
      new_text_field_entry("t", TextOptions{std::nullopt, false, EnabledWithTokenizer{"lower"}, false})));
  EXPECT_FALSE(field_entry_is_fast(new_text_field_entry("t", {})));
  EXPECT_TRUE(field_entry_is_fast(new_u64_field_entry("n", {false, false, true, false, false})));
  EXPECT_TRUE(field_entry_is_stored(FieldEntry("b", FieldType::kBytes, BytesOptions{false, false, false, true})));
  EXPECT_FALSE(field_entry_is_stored(FieldEntry("j", FieldType::kJsonObject, JsonObjectOptions{})));
}

TEST(FieldEntryTest, MergeFastTextOptions) {
  const FastFieldTextOptions lower = EnabledWithTokenizer{"lower"};
  const FastFieldTextOptions raw = EnabledWithTokenizer{"raw"};
  EXPECT_EQ(merge_fast_text_options(true, lower), lower);
  EXPECT_EQ(merge_fast_text_options(lower, true), lower);
  // With two tokenizer forms the left argument wins, so swapping the arguments would give lower.
  EXPECT_EQ(merge_fast_text_options(raw, lower), raw);
  // The expected side is wrapped because the variant's equality takes two variants of the same
  // type, not a bare bool.
  EXPECT_EQ(merge_fast_text_options(false, false), FastFieldTextOptions(false));
  EXPECT_EQ(merge_fast_text_options(false, true), FastFieldTextOptions(true));
  EXPECT_EQ(merge_fast_text_options(true, false), FastFieldTextOptions(true));
}

TEST(FieldEntryTest, OptionsWithStoredKeepsEverythingElse) {
  TextOptions bare = options_with_stored({});
  EXPECT_FALSE(bare.indexing.has_value());
  EXPECT_TRUE(bare.stored);
  EXPECT_EQ(bare.fast, FastFieldTextOptions(false));

  TextFieldIndexing raw{IndexRecordOption::kBasic, true, "raw"};
  TextOptions full = options_with_stored({raw, false, EnabledWithTokenizer{"lower"}, true});
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(full, (TextOptions{raw, true, EnabledWithTokenizer{"lower"}, true}));
}

TEST(FieldEntryTest, EqualityComparesNameKindAndOptions) {
  FieldEntry a = new_u64_field_entry("n", {true, true, false, false, false});
  EXPECT_EQ(a, new_u64_field_entry("n", {true, true, false, false, false}));
  EXPECT_NE(a, new_u64_field_entry("m", {true, true, false, false, false}));
  // u64 and i64 share NumericOptions, so with equal names and flags only the type tells these two
  // apart.
  EXPECT_NE(a, FieldEntry("n", FieldType::kI64, NumericOptions{true, true, false, false, false}));
  EXPECT_NE(a, new_u64_field_entry("n", {true, true, false, false, true}));
}

}  // namespace
}  // namespace obrinda::schema
