// A small valid segment in memory with one component file replaced by the input (byte 0 picks
// the file and whether a valid footer is added): opening fails with an error, or every term,
// posting, position, field norm, fast value and stored document reads without a crash, and
// term, range and all queries run over it with and without scoring.

#include <array>
#include <map>
#include <string>

#include "obrinda/columnar/columnar/dynamic_column.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/directory/footer.hpp"
#include "obrinda/directory/memory_sink.hpp"
#include "obrinda/indexer/segment_test_support.hpp"
#include "obrinda/query/all_query.hpp"
#include "obrinda/query/boolean_query.hpp"
#include "obrinda/query/fuzzy_term_query.hpp"
#include "obrinda/query/range_query.hpp"
#include "obrinda/query/term_query.hpp"
#include "obrinda/store/fetch.hpp"
#include "obrinda/store/store_reader.hpp"

using namespace obrinda;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds one intact segment of 40 documents on first use and keeps its files in memory, then for
// each input opens a copy in which one file is replaced. base() holds the shared files and the
// list of names that the selector byte indexes, and stays unchanged once built.
// LLVMFuzzerTestOneInput() swaps the file in and, if the segment opens, passes the reader to
// read_everything() and run_queries(), which accept errors and do not compare results. FuzzSeeds()
// uses the same list, so its selectors lead back to the files the seeds were taken from.
constexpr std::uint32_t kMaxDoc = 40;

// Fields are numbered in the order they are added, and base() and run_queries() use the bare
// numbers, so a new field belongs at the end.
schema::SharedSchema fuzz_schema() {
  using namespace schema;
  SchemaBuilder builder;
  builder.add_field(new_text_field_entry(
      "body", TextOptions{TextFieldIndexing{IndexRecordOption::kWithFreqsAndPositions, true, "default"}, true, false, false}));
  builder.add_field(new_text_field_entry(
      "path", TextOptions{TextFieldIndexing{IndexRecordOption::kWithFreqs, true, "raw"}, true, false, false}));
  builder.add_field(FieldEntry("size", FieldType::kU64, NumericOptions{true, true, true, true, false}));
  builder.add_field(FieldEntry("attrs", FieldType::kJsonObject,
                               JsonObjectOptions{true, TextFieldIndexing{IndexRecordOption::kWithFreqsAndPositions, true, "default"},
                                                 true, false}));
  builder.add_field(FieldEntry("tags", FieldType::kFacet, FacetOptions{true}));
  return builder.finish();
}

struct Base {
  std::map<std::string, Bytes> files;
  index::SegmentId id;
  std::vector<std::string> components;  // file names, by selector
};

// The static is set up by the first call and reused, so the cost of indexing is paid once per
// process and not per input.
const Base& base() {
  static const Base base = [] {
    Base b;
    directory::RamDirectory ram;
    auto index = indexer::testing::make_ram_index(fuzz_schema(), ram);
    std::vector<schema::document::CompactDocument> docs;
    for (std::uint32_t i = 0; i < kMaxDoc; ++i) {
      schema::document::CompactDocument doc;
      // Documents 0, 3, 6 and so on get the dog text, with the word twice for a frequency above
      // one; the others get the fox text. Both come to four words with the w one.
      doc.add_field(0, {std::string(i % 3 ? "quick brown fox" : "lazy dog dog") + " w" + std::to_string(i % 7)});
      doc.add_field(1, {"/d/" + std::to_string(i)});
      doc.add_field(2, {std::uint64_t{i} * 131});
      doc.add_field(3, {schema::document::OwnedObject{{"k", {std::uint64_t{i % 4}}}, {"t", {std::string("v x")}}}});
      // The length 3 is given because the text holds a zero byte, at which a plain C string would
      // end.
      doc.add_field(4, {schema::document::Facet{std::string("a\0b", 3)}});
      docs.push_back(std::move(doc));
    }
    auto segment = indexer::testing::write_segment(index, std::move(docs));
    FUZZ_CHECK(segment);
    b.id = segment->id();
    for (const auto& name : ram.list_files()) b.files[name] = *ram.file_bytes(name);
    for (auto c : {index::SegmentComponent::kPostings, index::SegmentComponent::kPositions,
                   index::SegmentComponent::kFastFields, index::SegmentComponent::kFieldNorms,
                   index::SegmentComponent::kTerms, index::SegmentComponent::kStore}) {
      b.components.push_back(segment->file_name(c));
    }
    // No deletes were made here, so this name has no intact file behind it. The 5 goes with the
    // DeleteMeta that LLVMFuzzerTestOneInput() puts in the segment's meta.
    b.components.push_back(b.id.uuid_string() + ".5.del");
    return b;
  }();
  return base;
}

Bytes with_footer(const Bytes& body) {
  std::string out;
  directory::WriteHandle handle(std::make_unique<directory::FooterWriter>(std::make_unique<directory::MemorySink>(out)));
  FUZZ_CHECK(handle.write_all(body));
  FUZZ_CHECK(handle.terminate());
  return Bytes(out.begin(), out.end());
}

// Skips whatever does not open, since an error is a proper answer to damaged bytes. The caps on
// terms and documents bound the time one input can take.
void read_everything(const index::SegmentReader& reader) {
  const std::uint32_t max_doc = reader.max_doc();
  for (std::uint32_t field = 0; field < reader.schema()->num_fields(); ++field) {
    auto norms = reader.fieldnorm_readers().get_field(field);
    if (norms && *norms) {
      for (std::uint32_t doc = 0; doc < max_doc; ++doc) (void)(*norms)->fieldnorm(doc);
    }
    auto inverted = reader.inverted_index({field});
    if (!inverted) continue;
    auto stream = (*inverted)->terms().stream();
    if (!stream) continue;
    int terms = 0;
    // The stream advances in the loop header, so the continue below for unreadable postings still
    // moves to the next term.
    for (auto more = stream->advance(); more && *more && terms < 200; more = stream->advance(), ++terms) {
      auto postings = (*inverted)->read_postings(stream->key(), (*inverted)->record_option());
      if (!postings || !*postings) continue;
      std::vector<std::uint32_t> positions;
      int docs = 0;
      for (std::uint32_t doc = (*postings)->doc(); doc != kEndDoc && docs < 1000;
           doc = (*postings)->advance(), ++docs) {
        (void)(*postings)->term_freq();
        positions.clear();
        (*postings)->positions_with_offset(0, positions);
      }
    }
  }
  if (auto columns = columnar::columnar_list_columns(reader.fast_fields())) {
    for (const auto& column : *columns) {
      auto opened = columnar::column_open_as_u64(column.handle);
      if (!opened) continue;
      const std::uint32_t rows = std::min(column.handle.num_rows, max_doc);
      for (std::uint32_t row = 0; row < rows; ++row) {
        const auto range = opened->index.value_range_for_row(row);
        // A damaged index can give a range past the stored values, so v is held below num_values()
        // too.
        for (std::uint32_t v = range.start; v < range.end && v < opened->values->num_values(); ++v) {
          (void)opened->values->value_at(v);
        }
      }
    }
  }
  if (auto store = store::StoreReader::open(reader.store_file(), 2)) {
    for (std::uint32_t doc = 0; doc < max_doc; ++doc) (void)store::fetch_document(**store, doc);
  }
  for (std::uint32_t doc = 0; doc < max_doc; ++doc) (void)reader.is_deleted(doc);
}

// Statistics of an intact index of kMaxDoc documents; a damaged segment must not change them.
class FixedStatistics final : public scoring::Bm25Statistics {
 public:
  // Each body text has four words, so this matches the intact body field: 4 * 40 = 160.
  core::EngineResult<std::uint64_t> total_num_tokens(schema::Field) const override { return 4 * kMaxDoc; }
  core::EngineResult<std::uint64_t> total_num_docs() const override { return kMaxDoc; }
  core::EngineResult<std::uint64_t> doc_freq(const schema::Term&) const override { return 3; }
};

void run_queries(const index::SegmentReader& reader) {
  using query::Bound;
  using schema::Term;
  std::vector<std::unique_ptr<query::Query>> queries;
  const auto term = [&](Term t) {
    queries.push_back(std::make_unique<query::TermQuery>(std::move(t), schema::IndexRecordOption::kWithFreqs));
  };
  const auto range = [&](Bound<Term> lower, Bound<Term> upper) {
    queries.push_back(std::make_unique<query::RangeQuery>(std::move(lower), std::move(upper)));
  };
  term(Term::from_field_text({0}, "dog"));
  term(Term::from_field_text({0}, "fox"));
  term(Term::from_field_text({1}, "/d/3"));
  term(Term::from_field_u64({2}, 131));
  // The sizes are multiples of 131, so on intact data this takes documents 2 (262) to 22 (2882);
  // document 23 has 3013.
  range(Bound<Term>::included(Term::from_field_u64({2}, 200)), Bound<Term>::excluded(Term::from_field_u64({2}, 3000)));
  // Paths compare as text: above "/d/1" come "/d/10" to "/d/19", then "/d/2", "/d/20" to "/d/29"
  // and "/d/3", which makes 22 documents on intact data.
  range(Bound<Term>::excluded(Term::from_field_text({1}, "/d/1")), Bound<Term>::included(Term::from_field_text({1}, "/d/3")));
  Term k = Term::with_type({3}, schema::ValueType::kJson);
  // The length 2 keeps the zero byte that follows the path k in the term. The 0.5 makes the bound
  // an f64, while the indexed values are integers from 0 to 3.
  k.append_bytes(std::string_view("k\0", 2));
  schema::term_append_f64(k, 0.5);
  range(Bound<Term>::included(k), Bound<Term>::unbounded());
  queries.push_back(std::make_unique<query::AllQuery>());
  // Fuzzy terms walk the term dictionary with an automaton; boolean queries combine streams
  // (a union of two terms prunes with block-max WAND).
  queries.push_back(std::make_unique<query::FuzzyTermQuery>(Term::from_field_text({0}, "dgo"), 1, true));
  queries.push_back(std::make_unique<query::FuzzyTermQuery>(Term::from_field_text({0}, "f"), 1, false, true));
  const auto clause = [](query::Occur occur, std::string word, bool fuzzy) {
    Term t = Term::from_field_text({0}, word);
    std::unique_ptr<query::Query> q;
    if (fuzzy) q = std::make_unique<query::FuzzyTermQuery>(std::move(t), 1, true);
    else q = std::make_unique<query::TermQuery>(std::move(t), schema::IndexRecordOption::kWithFreqs);
    return query::BooleanClause{occur, std::move(q)};
  };
  const auto boolean = [&](std::vector<query::BooleanClause> clauses, std::size_t minimum) {
    queries.push_back(std::make_unique<query::BooleanQuery>(std::move(clauses), minimum));
  };
  {
    std::vector<query::BooleanClause> c;
    c.push_back(clause(query::Occur::kShould, "dog", false));
    c.push_back(clause(query::Occur::kShould, "fox", false));
    boolean(std::move(c), 1);
  }
  {
    std::vector<query::BooleanClause> c;
    c.push_back(clause(query::Occur::kMust, "dog", false));
    c.push_back(clause(query::Occur::kShould, "fxo", true));
    c.push_back(clause(query::Occur::kShould, "fox", false));
    c.push_back(clause(query::Occur::kMustNot, "cat", false));
    boolean(std::move(c), 0);
  }
  {
    std::vector<query::BooleanClause> c;
    c.push_back(clause(query::Occur::kShould, "dog", false));
    c.push_back(clause(query::Occur::kShould, "fox", true));
    c.push_back(clause(query::Occur::kShould, "the", false));
    // On intact data dog and fox never share a document and "the" is in none, so at most one of
    // the three words is present while the minimum is 2.
    boolean(std::move(c), 2);
  }

  const FixedStatistics statistics;
  const schema::Schema& schema = *reader.schema();
  for (const auto& q : queries) {
    for (const auto& context : {query::ScoringContext::enabled(schema, statistics), query::ScoringContext::disabled(schema)}) {
      auto compiled = q->compile(context);
      if (!compiled) continue;
      const query::CompiledQuery& c = **compiled;
      (void)c.count(reader);
      std::uint64_t seen = 0;
      (void)c.for_each_scored(reader, [&](DocId, float) { ++seen; });
      (void)c.for_each_unscored(reader, [&](std::span<const DocId> ids) { seen += ids.size(); });
      (void)c.for_each_pruning(0.1f, reader, [&](DocId, float score) { return score; });
      (void)c.explain(reader, 3);
      // The scorer is moved forward only, so the targets rise: 5, then 20, then whatever
      // fill_doc_buffer() takes.
      if (auto scorer = c.make_scorer(reader, 2.0f)) {
        std::array<DocId, query::kDocBufferLen> buffer;
        (void)(*scorer)->skip_to_doc_checked(5);
        (void)(*scorer)->skip_to_doc(20);
        (void)(*scorer)->fill_doc_buffer(buffer);
        // The calls above may have run the scorer to the end, where there is no document to score.
        if ((*scorer)->current_doc() != kEndDoc) (void)(*scorer)->score();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Base& b = base();
  fuzz::FuzzInput in(data, size);
  const std::uint8_t selector = in.byte();
  // The low seven bits pick one of seven names: 0x83 gives 3, the field norms, and 0x89 gives 9 %
  // 7 = 2, the fast fields. The high bit is left for the footer.
  const std::string& target = b.components[(selector & 0x7F) % b.components.size()];
  Bytes body = in.take(in.remaining());
  directory::RamDirectory ram;
  for (const auto& [name, bytes] : b.files) ram.put_file(name, bytes);
  ram.put_file(target, (selector & 0x80) ? with_footer(body) : body);

  auto index = index::open_index(ram.box_clone());
  // The target is a file of the segment and not the index's own meta, so this open must succeed
  // whatever the input is.
  FUZZ_CHECK(index);
  // The meta names deletes only when the .del file is the target, because the intact segment has
  // none.
  const bool deletes = target.ends_with(".del");
  index::SegmentMeta meta(index->inventory(),
                          {b.id, kMaxDoc, deletes ? std::optional<index::DeleteMeta>({1, 5}) : std::nullopt});
  auto reader = index::open_segment_reader(index::clone_reader_handles(*index, std::move(meta)));
  if (!reader) return 0;
  // The bitset is asked about each document below max_doc, so it must cover all 40.
  if ((*reader)->alive_bitset()) FUZZ_CHECK((*reader)->alive_bitset()->max_value() >= kMaxDoc);
  FUZZ_CHECK((*reader)->num_docs() <= kMaxDoc);
  read_everything(**reader);
  run_queries(**reader);
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  const Base& b = base();
  std::vector<std::vector<std::uint8_t>> seeds;
  // Stops before the last name, the .del one, which has no intact file to take a seed from.
  for (std::size_t i = 0; i + 1 < b.components.size(); ++i) {
    const Bytes& file = b.files.at(b.components[i]);
    // The body without its footer, which the selector's high bit adds back.
    auto body = directory::read_file_footer(common::file_slice_from_bytes(common::OwnedBytes(file)));
    FUZZ_CHECK(body);
    auto bytes = common::read_file_slice_bytes(body->second);
    Bytes seed{static_cast<std::uint8_t>(0x80 | i)};
    seed.insert(seed.end(), bytes->data(), bytes->data() + bytes->size());
    seeds.push_back(std::move(seed));
  }
  // Made by hand: selector 0x86, then kMaxDoc with three zero bytes, then eight more bytes.
  // kMaxDoc stands in a braced list of bytes, so a value above 255 would not compile.
  Bytes del{static_cast<std::uint8_t>(0x80 | (b.components.size() - 1)), kMaxDoc, 0, 0, 0};
  for (int i = 0; i < 8; ++i) del.push_back(0xFD);
  seeds.push_back(del);
  return seeds;
}
