/*
 * Turns a run of documents into the files of one segment. create() opens the files, shares the
 * indexed fields among lanes and gives each lane its own term table and arenas. Adding a document
 * feeds the fast fields, then the lanes' postings, then the document store. finalize() writes the
 * field norms first because the postings read them back, then the terms and postings with the fast
 * fields beside them, and closes the files. Document ids are positions counted from zero and
 * shared by these outputs, so each output has to see the same documents in the same order.
 */
#include "obrinda/indexer/internal/segment_writer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "obrinda/core/debug_text.hpp"
#include "obrinda/core/log.hpp"
#include "obrinda/core/thread_name.hpp"
#include "obrinda/fieldnorm/fieldnorm_reader.hpp"
#include "obrinda/tokenizer/facet_tokenizer.hpp"
#include "obrinda/tokenizer/tokenized_string.hpp"
#include "obrinda/tokenizer/tokenizer_manager.hpp"

namespace obrinda::indexer {

namespace {

constexpr std::string_view kSegmentWriterLogTarget = "obrinda::indexer::segment_writer";

using index::SegmentComponent;
using schema::FieldType;
using schema::document::CompactDocument;
using schema::document::CompactValue;
using schema::document::FieldValue;
using schema::document::NodeType;

// T appears just in the return type, so callers have to name it, as in io_failure<void>(...).
template <class T>
core::EngineResult<T> io_failure(common::IoError error) {
  return std::unexpected(core::IndexEngineError::io(std::move(error)));
}

// Bridges the two result types, so that a file step can be returned directly from a function
// giving an EngineResult.
core::EngineResult<void> check_io(common::IoResult<void> result) {
  if (!result) return io_failure<void>(std::move(result.error()));
  return {};
}

// A file that cannot be opened gets the open_write error kind, apart from the io kind used for
// failures while writing to it.
core::EngineResult<directory::WriteHandle> open_component(const index::SegmentHandle& segment,
                                                          SegmentComponent component) {
  auto handle = segment.index.directory().open_write(segment.file_name(component));
  if (!handle) return std::unexpected(core::IndexEngineError::open_write(std::move(handle.error())));
  return std::move(*handle);
}

store::StoreWriterOptions store_options(const index::IndexSettings& settings) {
  store::StoreWriterOptions options;
  // Just kNone turns compression off; any other setting ends up as LZ4.
  options.compressor = settings.docstore_compression == index::DocStoreCompressor::kNone
                           ? store::Compressor::kNone
                           : store::Compressor::kLz4;
  options.block_size = static_cast<std::size_t>(settings.docstore_blocksize);
  options.dedicated_thread = settings.docstore_compress_dedicated_thread;
  return options;
}

// The node type a non-text field accepts and its name in the error text.
struct Expected {
  NodeType type;
  std::string_view name;
};
// Text and JSON give no value because index_field deals with them before it gets here. Its tail
// dereferences the result unchecked, so a new field type needs an entry here or a branch of its
// own there.
std::optional<Expected> expected_kind(FieldType type) {
  switch (type) {
    case FieldType::kU64: return Expected{NodeType::kU64, "U64"};
    case FieldType::kI64: return Expected{NodeType::kI64, "I64"};
    case FieldType::kF64: return Expected{NodeType::kF64, "F64"};
    case FieldType::kBool: return Expected{NodeType::kBool, "Bool"};
    case FieldType::kDate: return Expected{NodeType::kDateTime, "Date"};
    case FieldType::kFacet: return Expected{NodeType::kFacet, "Facet"};
    case FieldType::kBytes: return Expected{NodeType::kBytes, "Bytes"};
    case FieldType::kIpAddr: return Expected{NodeType::kIpAddr, "IpAddr"};
    case FieldType::kText:
    case FieldType::kJsonObject: return std::nullopt;
  }
  return std::nullopt;
}

// A view, not a copy: the string has to outlive the bytes taken from it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs `body` on a thread of its own, or inline when none can start; joined at the latest when
// dropped, so every return path waits for it.
class FastFieldJob {
 public:
  explicit FastFieldJob(std::function<void()> body) {
    // The body is passed without a move, so it can still be called below when no thread starts. In
    // that case the constructor returns after the work is done.
    auto thread = core::spawn_named_thread("fastfield-writer", body);
    if (thread) {
      thread_ = std::move(*thread);
    } else {
      body();
    }
  }
  // Deleting the copies also rules out implicit moves, so one object owns the thread.
  FastFieldJob(const FastFieldJob&) = delete;
  FastFieldJob& operator=(const FastFieldJob&) = delete;
  ~FastFieldJob() { join(); }
  void join() {
    // Not joinable after an earlier join or an inline run, so calling join() and then destroying
    // the object waits once.
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

// Opens six files, each stored in the writer or held in a local as soon as it opens. The first
// failure returns, and what was opened so far is released with those objects.
core::EngineResult<std::unique_ptr<SegmentComponentWriter>> SegmentComponentWriter::open(
    index::SegmentHandle segment) {
  auto writer = std::make_unique<SegmentComponentWriter>(Key(), std::move(segment));
  // `segment` has been moved from by now, so the steps below read the handle kept inside the
  // writer.
  const index::SegmentHandle& seg = writer->segment_;
  auto store_out = open_component(seg, SegmentComponent::kStore);
  if (!store_out) return std::unexpected(std::move(store_out.error()));
  auto store = store::StoreWriter::create(std::move(*store_out), store_options(seg.index.settings()));
  if (!store) return io_failure<std::unique_ptr<SegmentComponentWriter>>(std::move(store.error()));
  writer->store_ = std::move(*store);
  auto fast = open_component(seg, SegmentComponent::kFastFields);
  if (!fast) return std::unexpected(std::move(fast.error()));
  writer->fast_.emplace(std::move(*fast));
  auto fieldnorms = open_component(seg, SegmentComponent::kFieldNorms);
  if (!fieldnorms) return std::unexpected(std::move(fieldnorms.error()));
  writer->fieldnorms_ = std::make_unique<directory::CompositeFileWriter>(std::move(*fieldnorms));
  auto terms = open_component(seg, SegmentComponent::kTerms);
  if (!terms) return std::unexpected(std::move(terms.error()));
  auto postings = open_component(seg, SegmentComponent::kPostings);
  if (!postings) return std::unexpected(std::move(postings.error()));
  auto positions = open_component(seg, SegmentComponent::kPositions);
  if (!positions) return std::unexpected(std::move(positions.error()));
  // Built last because it takes the term, postings and positions files together.
  writer->postings_ = std::make_unique<postings::PostingsSectionsWriter>(
      std::move(*terms), std::move(*postings), std::move(*positions));
  return writer;
}

// The first failing step ends the sequence and leaves the later outputs unclosed, so after an
// error the segment's files are not complete.
core::EngineResult<void> SegmentComponentWriter::close() {
  // The field norm writer may have been handed out earlier, as finalize() does, and is closed here
  // if still held.
  if (fieldnorms_) {
    if (auto closed = check_io(fieldnorms_->close()); !closed) return closed;
    fieldnorms_.reset();
  }
  if (auto flushed = check_io(fast_->flush()); !flushed) return flushed;
  if (auto done = check_io(fast_->terminate()); !done) return done;
  if (auto closed = check_io(postings_->close()); !closed) return closed;
  return check_io(store_->close());
}

// Picks the largest power of two, from 2^19 down to 2^10, for which 8 * slots stays strictly below
// a third of the budget. For 3000000 the bound is 1000000: 2^17 gives 1048576 and is too much,
// 2^16 gives 524288 and fits, so the answer is 65536. The smallest accepted budget is 24579, whose
// third, 8193, is just above 8 * 1024.
core::EngineResult<std::size_t> compute_initial_table_size(std::size_t memory_budget) {
  const std::size_t table_bound = memory_budget / 3;
  for (int p = 19; p >= 10; --p) {
    const std::size_t slots = std::size_t{1} << p;
    if (8 * slots < table_bound) return slots;
  }
  return std::unexpected(core::IndexEngineError::invalid_argument(
      "per thread memory budget (=" + std::to_string(memory_budget) +
      ") is too small. Raise the memory budget or lower the number of threads."));
}

namespace {

// Marks a field that is not indexed. Lane numbers are kept in the same byte, so they have to stay
// below this value.
constexpr std::uint8_t kNoLane = 0xFF;
// Equals 2^10, the lowest size compute_initial_table_size can return.
constexpr std::size_t kSmallestTable = 1024;
constexpr std::size_t kPrefetchAhead = 4;

// Asks for the first cache lines of a document's field list and node bytes (documents are
// built on another thread).
void prefetch_document(const CompactDocument& document) {
  const auto fields = std::as_bytes(document.field_values());
  const auto bytes = document.node_bytes();
  for (std::size_t at = 0; at < fields.size() && at < 256; at += 64) __builtin_prefetch(fields.data() + at);
  if (!fields.empty()) __builtin_prefetch(fields.data() + fields.size() - 1);  // an unaligned end
  for (std::size_t at = 0; at < bytes.size() && at < 256; at += 64) __builtin_prefetch(bytes.data() + at);
  // The end is capped at 256 bytes: a 100-byte buffer gets offsets 0, 64 and 99, a 300-byte one 0,
  // 64, 128, 192 and 255.
  if (!bytes.empty()) __builtin_prefetch(bytes.data() + std::min<std::size_t>(bytes.size(), 256) - 1);
}
// Fewer documents than this are added on the calling thread alone: waking the lanes costs more.
constexpr std::size_t kMinLaneRun = 16;

}  // namespace

// One lane's term table, arenas and scratch.
struct SegmentWriter::Lane {
  explicit Lane(std::size_t table_size) : memory(table_size) {}

  // Belongs to one lane, which is why indexing on several threads needs no lock around tables or
  // arenas.
  postings::IndexingMemory memory;
  // Set by create() once the fields are shared out; the size and memory counts pass over lanes
  // without fields.
  bool has_fields = false;
  // Scratch holding the field and the value being indexed. It is started afresh for each field, so
  // nothing has to survive between calls.
  postings::IndexingTerm term;
  postings::JsonPositions json_positions;
  common::JsonPathWriter json_path;
  std::vector<FieldValue> sorted;            // reused per document
  std::vector<std::uint8_t> prefetch_key;    // reused by prefetch_terms
};

// A refused document: its place in the run, where in the document it failed (0 fast fields,
// 1 + field for an indexed field, kStoreRank the store) and the error.
struct SegmentWriter::Failure {
  // The largest rank, since the store is the last step of a document.
  static constexpr std::uint64_t kStoreRank = std::numeric_limits<std::uint64_t>::max();
  std::size_t index = 0;
  std::uint64_t rank = 0;
  core::IndexEngineError error;

  // Orders failures as one thread would have met them: by document, then by step within it. At
  // document 5 a failure in field 2 (rank 3) comes before one in the store, and a store failure at
  // document 4 comes before both.
  bool before(const Failure& other) const {
    return index != other.index ? index < other.index : rank < other.rank;
  }
};

// Threads for lanes 1.. (lane 0 runs on the caller), woken for each run of run().
class SegmentWriter::LaneThreads {
 public:
  // None when a thread cannot start (the lanes then run one after the other).
  static std::unique_ptr<LaneThreads> start(std::size_t lanes) {
    auto threads = std::make_unique<LaneThreads>();
    for (std::size_t lane = 1; lane < lanes; ++lane) {
      // The threads keep this raw pointer; it stays valid when the unique_ptr is returned because
      // the object itself does not move.
      LaneThreads* self = threads.get();
      auto thread = core::spawn_named_thread("segment-lane", [self, lane] { self->serve(lane); });
      if (!thread) return nullptr;  // the destructor stops those already started
      // serve() does not read threads_, so the vector may grow while earlier lanes are already
      // waiting.
      threads->threads_.push_back(std::move(*thread));
    }
    return threads;
  }
  LaneThreads() = default;
  LaneThreads(const LaneThreads&) = delete;
  LaneThreads& operator=(const LaneThreads&) = delete;
  ~LaneThreads() {
    {
      // stop_ changes under the mutex so that a lane between testing its condition and going to
      // sleep cannot miss the wake-up.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Runs `body` once per lane and returns when the last one is done. The body is shared by
  // pointer, so it and whatever it captures must live until then. One call at a time: a second
  // caller would overwrite body_ and pending_.
  void run(const std::function<void(std::size_t)>& body) {
    {
      std::lock_guard lock(mu_);
      body_ = &body;
      // Set together with the new generation under one lock, so a lane that sees the generation
      // also finds the matching body and count.
      pending_ = threads_.size();
      fault_ = nullptr;
      ++generation_;
    }
    wake_.notify_all();
    std::exception_ptr own;
    try {
      body(0);
    } catch (...) {
      // Held back instead of leaving at once, because the other lanes may still be using the body
      // and the caller's local variables.
      own = std::current_exception();
    }
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return pending_ == 0; });
    body_ = nullptr;
    // The caller's own exception wins over one from a thread; at most one gets out of a run.
    if (own) std::rethrow_exception(own);
    // The exchange empties fault_, so the exception object is not kept alive until the next run.
    if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
  }

 private:
  void serve(std::size_t lane) {
    // Matches the starting generation_. If run() raises it to 1 before this thread reaches its
    // wait, the values already differ and the run is not missed.
    std::uint64_t seen = 0;
    std::unique_lock lock(mu_);
    for (;;) {
      // Comparing generations lets a lane run a body once per run and ignore spurious wake-ups. It
      // cannot skip a run, because run() waits for the lanes before another can begin.
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      const std::function<void(std::size_t)>* body = body_;
      // Released while the body runs; otherwise the lanes would take turns.
      lock.unlock();
      std::exception_ptr fault;
      try {
        (*body)(lane);
      } catch (...) {
        fault = std::current_exception();
      }
      lock.lock();
      // The first fault to arrive is kept and later ones are dropped.
      if (fault && !fault_) fault_ = fault;
      // Counted down even after a fault, or run() would wait forever.
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // Points to the caller's function during a run and is null between runs.
  const std::function<void(std::size_t)>* body_ = nullptr;
  std::uint64_t generation_ = 0;
  std::size_t pending_ = 0;
  std::exception_ptr fault_;
  bool stop_ = false;
  // One fewer than the lanes, since lane 0 has no thread here.
  std::vector<std::thread> threads_;
};

SegmentWriter::SegmentWriter(Key, std::span<const std::size_t> table_sizes,
                             std::unique_ptr<SegmentComponentWriter> serializer,
                             fastfield::FastFieldWriter fast_fields,
                             std::span<const bool> has_fieldnorms, schema::SharedSchema schema)
    : serializer_(std::move(serializer)),
      fast_fields_(std::move(fast_fields)),
      fieldnorms_(has_fieldnorms),
      schema_(std::move(schema)),
      has_fieldnorms_(has_fieldnorms.begin(), has_fieldnorms.end()) {
  // Lanes sit behind pointers so that each keeps its address. The per-field tables are filled in
  // by create(), so the object is not ready for documents until that returns.
  for (std::size_t size : table_sizes) lanes_.push_back(std::make_unique<Lane>(size));
  opstamps_.reserve(1000);
}

// Defined here because Lane and LaneThreads are complete types in this file, as destroying
// pointers to them requires.
SegmentWriter::~SegmentWriter() = default;

core::EngineResult<std::unique_ptr<SegmentWriter>> SegmentWriter::create(
    std::size_t memory_budget, index::SegmentHandle segment) {
  // The index and schema are copied out first, since `segment` is later moved into the component
  // writer.
  const index::Index index = segment.index;
  const schema::SharedSchema schema = index.schema();
  std::vector<std::uint32_t> indexed;
  for (std::size_t f = 0; f < schema->num_fields(); ++f) {
    if (schema::field_entry_is_indexed(schema->get_field_entry({static_cast<std::uint32_t>(f)}))) {
      indexed.push_back(static_cast<std::uint32_t>(f));
    }
  }
  // One lane per indexed field plus lane 0, capped by the maximum and by what the budget can feed,
  // and at least one. Without indexed fields the second term is 1, so a single lane results.
  const std::size_t lanes =
      std::max<std::size_t>(1, std::min({kMaxIndexingLanes, indexed.size() + 1, memory_budget / kMinLaneBudget}));
  // Checked before the files are opened, so a budget that is too small creates no files.
  auto table_size = compute_initial_table_size(memory_budget);
  if (!table_size) return std::unexpected(std::move(table_size.error()));
  // The lanes with fields start smaller than one table would (it grows as it fills): a lane
  // holding few terms then costs little of the budget.
  if (lanes > 1) *table_size = std::max(kSmallestTable, *table_size / (2 * (lanes - 1)));
  auto serializer = SegmentComponentWriter::open(std::move(segment));
  if (!serializer) return std::unexpected(std::move(serializer.error()));

  std::vector<postings::PostingsWriter> postings_writers;
  std::vector<tokenizer::TokenizerPipeline> pipelines;
  std::vector<std::uint8_t> raw_text;
  std::vector<std::uint8_t> stored_fields;
  // A plain bool array because the span needs contiguous bools, which std::vector<bool> does not
  // provide.
  auto has_fieldnorms = std::make_unique<bool[]>(schema->num_fields());
  // The vectors filled here are indexed by field number later, so each turn has to append exactly
  // one element to each of them, whatever the field's type.
  for (const schema::FieldEntry& entry : schema->fields()) {
    postings_writers.push_back(postings::PostingsWriter::for_field(entry));
    std::string_view name = "default";
    bool raw = false;
    if (const auto* text = entry.options_as<schema::TextOptions>(); text && text->indexing) {
      name = text->indexing->tokenizer;
      // Set for text fields whose whole value becomes the token; prefetch_lane_terms can then
      // build the term without tokenizing.
      raw = entry.type() == FieldType::kText && name == "raw";
    } else if (const auto* json = entry.options_as<schema::JsonObjectOptions>(); json && json->indexing) {
      name = json->indexing->tokenizer;
    }
    auto pipeline = tokenizer::tokenizer_for_field(index.tokenizers(), name, entry.name());
    if (!pipeline) return std::unexpected(std::move(pipeline.error()));
    pipelines.push_back(std::move(*pipeline));
    raw_text.push_back(raw ? 1 : 0);
    stored_fields.push_back(schema::field_entry_is_stored(entry) ? 1 : 0);
    // The postings writer of this field was just appended, so its last index is the field number.
    has_fieldnorms[postings_writers.size() - 1] =
        schema::field_entry_is_indexed(entry) && schema::field_entry_has_fieldnorms(entry);
  }
  auto fast_fields = fastfield::FastFieldWriter::create(*schema, index.fast_field_tokenizers());
  if (!fast_fields) return std::unexpected(std::move(fast_fields.error()));

  // Lane 0 (the calling thread) also does the fast fields and the store: the indexed fields
  // go round the other lanes. A lane without fields gets the smallest table.
  std::vector<std::uint8_t> lane_of_field(schema->num_fields(), kNoLane);
  std::vector<std::size_t> table_sizes(lanes, kSmallestTable);
  for (std::size_t i = 0; i < indexed.size(); ++i) {
    // With four lanes, five indexed fields go to lanes 1, 2, 3, 1, 2. As there are no more lanes
    // than indexed fields plus one, each lane above 0 gets at least one field.
    const std::size_t lane = lanes == 1 ? 0 : 1 + i % (lanes - 1);
    lane_of_field[indexed[i]] = static_cast<std::uint8_t>(lane);
    // With a first estimate of 524288 slots and five lanes, the size was cut to 524288 / 8 =
    // 65536, so the four lanes with fields start with half of the estimate between them.
    table_sizes[lane] = *table_size;
  }
  // Repeats the assignment for a schema without indexed fields, where the loop above does nothing.
  if (lanes == 1) table_sizes[0] = *table_size;
  auto writer = std::make_unique<SegmentWriter>(
      Key(), table_sizes, std::move(*serializer), std::move(*fast_fields),
      std::span<const bool>(has_fieldnorms.get(), schema->num_fields()), schema);
  for (std::size_t f = 0; f < lane_of_field.size(); ++f) {
    if (lane_of_field[f] != kNoLane) writer->lanes_[lane_of_field[f]]->has_fields = true;
  }
  writer->lane_of_field_ = std::move(lane_of_field);
  writer->postings_writers_ = std::move(postings_writers);
  writer->pipelines_ = std::move(pipelines);
  writer->raw_text_ = std::move(raw_text);
  writer->stored_fields_ = std::move(stored_fields);
  if (lanes > 1) writer->threads_ = LaneThreads::start(lanes);
  return writer;
}

// Calls `body` once for each lane id. Without threads the lanes run in ascending order on the
// caller, so a body may wait just for work that it or a lower lane has done, not for a higher one.
void SegmentWriter::run_lanes(const std::function<void(std::size_t)>& body) {
  if (threads_) return threads_->run(body);
  for (std::size_t lane = 0; lane < lanes_.size(); ++lane) body(lane);
}

// Each value is offered, whatever its field. The closing add_document() is needed even for a
// document without values, or the column rows would fall behind the document ids.
core::EngineResult<void> SegmentWriter::add_fast_fields(std::uint32_t doc, const CompactDocument& document) {
  for (const FieldValue& value : document.field_values()) {
    if (auto added = fast_fields_.add_value(doc, value.field, document, value.value); !added) return added;
  }
  fast_fields_.add_document();
  return {};
}

// Called for each document, even one with no stored field, to keep the store's numbering in step.
// A field number beyond the schema counts as not stored.
core::EngineResult<void> SegmentWriter::store(const CompactDocument& document) {
  auto stored = serializer_->store().store_document(document, [&](std::uint32_t field) {
    return field < stored_fields_.size() && stored_fields_[field] != 0;
  });
  if (!stored) return io_failure<void>(std::move(stored.error()));
  return {};
}

// Indexes the part of the document that belongs to one lane. Values are grouped first because
// index_field has to see a field's values in one call: positions and token counts run on from
// value to value. Stops at the first failing field, which is the lowest of this lane.
std::optional<SegmentWriter::Failure> SegmentWriter::index_lane_fields(std::size_t id, std::uint32_t doc,
                                                                       const CompactDocument& document) {
  Lane& lane = *lanes_[id];
  lane.sorted.clear();
  for (const FieldValue& value : document.field_values()) {
    if (value.field < lane_of_field_.size() && lane_of_field_[value.field] == id) lane.sorted.push_back(value);
  }
  // By field, values of one field in document order: an insertion sort for the usual few values
  // (std::stable_sort takes a buffer each time).
  const auto by_field = [](const FieldValue& a, const FieldValue& b) { return a.field < b.field; };
  if (lane.sorted.size() > 32) std::stable_sort(lane.sorted.begin(), lane.sorted.end(), by_field);
  // The size test in the condition makes this loop and the sort above exclusive.
  for (std::size_t i = 1; i < lane.sorted.size() && lane.sorted.size() <= 32; ++i) {
    const FieldValue value = lane.sorted[i];
    std::size_t j = i;
    // The strict comparison leaves equal fields in document order: fields 3, 1, 3, 1 end up as
    // both 1s, then both 3s, each pair in its first order.
    for (; j > 0 && lane.sorted[j - 1].field > value.field; --j) lane.sorted[j] = lane.sorted[j - 1];
    lane.sorted[j] = value;
  }
  for (std::size_t start = 0; start < lane.sorted.size();) {
    std::size_t end = start;
    while (end < lane.sorted.size() && lane.sorted[end].field == lane.sorted[start].field) ++end;
    const std::uint32_t field = lane.sorted[start].field;
    auto indexed = index_field(lane, doc, field, document,
                               std::span<const FieldValue>(lane.sorted.data() + start, end - start));
    // One is added so that field 0 ranks after the fast fields, which have rank 0. The document
    // index is filled in by add_documents.
    if (!indexed) return Failure{0, 1 + std::uint64_t{field}, std::move(indexed.error())};
    start = end;
  }
  return std::nullopt;
}

// max_doc_ moves on after the last step succeeds, but the earlier steps are not undone on failure:
// the opstamp and some terms may already be in, so the segment cannot simply continue with the
// next document.
core::EngineResult<void> SegmentWriter::add_document(const AddOperation& operation) {
  const CompactDocument& document = operation.document;
  const std::uint32_t doc = max_doc_;
  opstamps_.push_back(operation.opstamp);
  if (auto added = add_fast_fields(doc, document); !added) return added;
  // Lanes in the order of their first field, so the first failing field fails the document.
  std::optional<Failure> failure;
  for (std::size_t id = 0; id < lanes_.size(); ++id) {
    auto failed = index_lane_fields(id, doc, document);
    // If lane 1 fails at field 2 (rank 3) and lane 2 at field 1 (rank 2), the second replaces the
    // first.
    if (failed && (!failure || failed->before(*failure))) failure = std::move(failed);
  }
  if (failure) return std::unexpected(std::move(failure->error));
  if (auto stored = store(document); !stored) return stored;
  ++max_doc_;
  return {};
}

// Gives the same ids, and on failure the same error, as adding one by one. Long runs let each lane
// walk the whole list for its own fields.
core::EngineResult<void> SegmentWriter::add_documents(std::span<const AddOperation> operations) {
  if (!threads_ || operations.size() < kMinLaneRun) {
    for (std::size_t i = 0; i < operations.size(); ++i) {
      // Documents are fetched four ahead but term slots one ahead, because building a term has to
      // read the document first.
      if (i + kPrefetchAhead < operations.size()) prefetch_document(operations[i + kPrefetchAhead].document);
      if (i + 1 < operations.size()) prefetch_terms(operations[i + 1].document);
      if (auto added = add_document(operations[i]); !added) return added;
    }
    return {};
  }
  // Read by the lanes during the run, so max_doc_ itself is left alone until they have finished.
  const std::uint32_t base = max_doc_;
  // Each lane's first failure; a lane stops at it, the others go on (the segment is dropped).
  std::vector<std::optional<Failure>> failures(lanes_.size());
  // A field belongs to one lane, so its postings writer and tokenizer are used by one thread. The
  // opstamps, fast fields and store belong to lane 0, and each lane writes its own slot in
  // `failures`.
  run_lanes([&](std::size_t id) {
    for (std::size_t i = 0; i < operations.size(); ++i) {
      const CompactDocument& document = operations[i].document;
      const std::uint32_t doc = base + static_cast<std::uint32_t>(i);
      if (id == 0 && i + kPrefetchAhead < operations.size()) prefetch_document(operations[i + kPrefetchAhead].document);
      if (id == 0) {
        opstamps_.push_back(operations[i].opstamp);
        if (auto added = add_fast_fields(doc, document); !added) {
          failures[id] = Failure{i, 0, std::move(added.error())};
          // Ends this lane's walk, not the run; the outcome is decided once the lanes are back.
          return;
        }
      }
      if (auto failed = index_lane_fields(id, doc, document)) {
        failed->index = i;
        failures[id] = std::move(failed);
        return;
      }
      if (id == 0) {
        if (auto stored = store(document); !stored) {
          failures[id] = Failure{i, Failure::kStoreRank, std::move(stored.error())};
          return;
        }
      }
    }
  });
  std::optional<Failure> first;
  for (auto& failure : failures) {
    if (failure && (!first || failure->before(*first))) first = std::move(failure);
  }
  if (first) {
    // Matches what one-by-one adding leaves: with base 100 and a failure at index 5 the count is
    // 105, documents 100 to 104 having gone in.
    max_doc_ = base + static_cast<std::uint32_t>(first->index);
    return std::unexpected(std::move(first->error));
  }
  max_doc_ = base + static_cast<std::uint32_t>(operations.size());
  return {};
}

// Handles just the raw text fields of one lane, where the term is known from the value alone.
// Skipping a value costs time at most, as it is indexed later all the same.
void SegmentWriter::prefetch_lane_terms(std::size_t id, const CompactDocument& document) {
  Lane& lane = *lanes_[id];
  for (const FieldValue& value : document.field_values()) {
    // raw_text_ and lane_of_field_ have one entry per schema field, so this bound covers the next
    // lookup too.
    if (value.field >= raw_text_.size() || raw_text_[value.field] == 0) continue;
    if (lane_of_field_[value.field] != id) continue;
    const auto text = document.short_text(value.value);
    if (value.value.type != NodeType::kString || !text) continue;
    // The key the term table will see: the field, big-endian, then the token (the whole text).
    lane.prefetch_key.resize(4 + text->size());
    // Field 258 gives the bytes 0, 0, 1, 2 before the text. Any other layout would fetch the wrong
    // slot and gain nothing.
    const std::uint32_t field = value.field;
    lane.prefetch_key[0] = static_cast<std::uint8_t>(field >> 24);
    lane.prefetch_key[1] = static_cast<std::uint8_t>(field >> 16);
    lane.prefetch_key[2] = static_cast<std::uint8_t>(field >> 8);
    lane.prefetch_key[3] = static_cast<std::uint8_t>(field);
    std::memcpy(lane.prefetch_key.data() + 4, text->data(), text->size());
    lane.memory.term_table.prefetch(lane.prefetch_key);
  }
}

// Writes each lane's scratch key from the calling thread, so it must not run while lane threads
// are at work.
void SegmentWriter::prefetch_terms(const CompactDocument& document) {
  for (std::size_t id = 0; id < lanes_.size(); ++id) prefetch_lane_terms(id, document);
}

// Expects at least one value, all of `field`, in document order, and a call from the lane that
// owns the field. Text, JSON and facets have their own branches; the other types become one term
// per value.
core::EngineResult<void> SegmentWriter::index_field(Lane& lane, std::uint32_t doc, std::uint32_t field,
                                                    const CompactDocument& document,
                                                    std::span<const FieldValue> values) {
  const schema::FieldEntry& entry = schema_->get_field_entry({field});
  postings::PostingsWriter& writer = postings_writers_[field];
  tokenizer::TokenizerPipeline& pipeline = pipelines_[field];
  postings::IndexingTerm& term = lane.term;
  postings::IndexingMemory& memory = lane.memory;
  term.clear_with_field(field);

  // Reads a value out of the document's bytes and turns a read failure into an engine error, which
  // then fails the document.
  const auto decode = [&](const FieldValue& value) -> core::EngineResult<CompactValue> {
    auto node = document.decode(value.value);
    if (!node) return io_failure<CompactValue>(std::move(node.error()));
    return std::move(*node);
  };

  switch (entry.type()) {
    case FieldType::kText: {
      // One cursor for the whole field: the next value's positions follow on from this one's, and
      // token_count adds up over the values.
      postings::IndexingCursor cursor;
      for (const FieldValue& value : values) {
        // index_text must leave nothing but the field in the term; leftover bytes would be put in
        // front of the next value's tokens.
        if (term.value_len() != 0) common::fatal("assertion failed: term_buffer.is_empty()");
        if (value.value.type == NodeType::kString) {
          // Saves decoding where the text can be read in place; otherwise the value takes the
          // general path below.
          if (const auto text = document.short_text(value.value)) {
            auto stream = pipeline.token_stream(*text);
            writer.index_text(doc, stream, term, memory, cursor);
            continue;
          }
        }
        auto node = decode(value);
        if (!node) return std::unexpected(std::move(node.error()));
        if (node->type == NodeType::kString) {
          auto stream = pipeline.token_stream(node->text);
          writer.index_text(doc, stream, term, memory, cursor);
        } else if (node->type == NodeType::kPreTokStr) {
          // Tokens come ready-made from the JSON and bypass the field's tokenizer. Text that does
          // not parse fails the document with a deserialize error.
          auto parsed = tokenizer::read_pre_tokenized_json(node->text);
          if (!parsed) {
            return std::unexpected(core::IndexEngineError::deserialize_error(parsed.error().message));
          }
          tokenizer::PreTokenizedStream stream(std::move(*parsed));
          writer.index_text(doc, stream, term, memory, cursor);
        }
      }
      // Recorded once per document with the total over its values, not once per value.
      if (has_fieldnorms_[field]) fieldnorms_.record(doc, field, cursor.token_count);
      return {};
    }
    case FieldType::kJsonObject: {
      // Cleared once per document and not per value, so positions under one path can run on across
      // several JSON values.
      lane.json_positions.clear();
      const auto* options = entry.options_as<schema::JsonObjectOptions>();
      lane.json_path.set_expand_dots(options->expand_dots_enabled);
      for (const FieldValue& value : values) {
        // The path and the term are built up while walking a value, so both start again for the
        // next.
        lane.json_path.clear();
        term.clear_with_field(field);
        auto indexed = postings::index_json_value_at_path(doc, document, value.value, pipeline, term,
                                                          lane.json_path, writer, memory, lane.json_positions);
        if (!indexed) return indexed;
      }
      return {};
    }
    case FieldType::kFacet: {
      for (const FieldValue& value : values) {
        auto node = decode(value);
        if (!node) return std::unexpected(std::move(node.error()));
        if (node->type != NodeType::kFacet) {
          return std::unexpected(core::IndexEngineError::schema_error(
              "Expected a Facet for field " + core::debug_quote(entry.name())));
        }
        // Facets use this tokenizer in place of the field's pipeline, and a new cursor per value,
        // so values do not share positions as they do in a text field. No field norm is recorded
        // in this branch.
        tokenizer::TokenizerPipeline facets(std::make_unique<tokenizer::FacetTokenizer>());
        auto stream = facets.token_stream(node->text);
        postings::IndexingCursor cursor;
        writer.index_text(doc, stream, term, memory, cursor);
      }
      return {};
    }
    default: break;
  }

  // Dereferenced without a check because the two types lacking an entry have already returned
  // above.
  const Expected expected = *expected_kind(entry.type());
  for (const FieldValue& value : values) {
    auto node = decode(value);
    if (!node) return std::unexpected(std::move(node.error()));
    if (node->type != expected.type) {
      return std::unexpected(core::IndexEngineError::schema_error(
          "Expected a " + std::string(expected.name) + " for field " + core::debug_quote(entry.name())));
    }
    // Numbers arrive as raw 64-bit patterns: signed values are cast and doubles are reinterpreted
    // bit by bit, not converted.
    switch (entry.type()) {
      case FieldType::kU64: term.set_u64(node->bits); break;
      case FieldType::kI64: term.set_i64(static_cast<std::int64_t>(node->bits)); break;
      case FieldType::kF64: term.set_f64(std::bit_cast<double>(node->bits)); break;
      case FieldType::kBool: term.set_bool(node->boolean); break;
      case FieldType::kDate: term.set_i64(postings::date_term_nanos(static_cast<std::int64_t>(node->bits))); break;
      case FieldType::kBytes: term.set_bytes(bytes_of(node->text)); break;
      case FieldType::kIpAddr: term.set_ip_addr(node->ip.octets); break;
      default: break;
    }
    // Position 0 for each value, as these terms have no order within the document.
    writer.subscribe(doc, 0, term, memory);
  }
  if (has_fieldnorms_[field]) {
    // The norm counts values here: a document with three numbers in the field gets 3.
    fieldnorms_.record(doc, field, static_cast<std::uint32_t>(values.size()));
  }
  return {};
}

// Reads the lanes' tables without a lock, so it belongs between runs, not during one; the same
// goes for mem_usage.
std::size_t SegmentWriter::term_table_slots() const {
  std::size_t slots = 0;
  for (const auto& lane : lanes_) {
    if (lane->has_fields) slots += lane->memory.term_table.num_slots();
  }
  return slots;
}

std::size_t SegmentWriter::mem_usage() const {
  std::size_t usage = 0;
  for (const auto& lane : lanes_) {
    if (!lane->has_fields) continue;  // its pages are never touched
    const postings::IndexingMemory& memory = lane->memory;
    // A lane's share is its table plus both arenas. Norms, fast fields and the store are common to
    // the lanes and are added once below.
    usage += static_cast<std::size_t>(memory.term_table.mem_usage() + memory.term_arena.mem_usage() +
                                      memory.postings_arena.mem_usage());
  }
  return usage + fieldnorms_.mem_usage() + static_cast<std::size_t>(fast_fields_.mem_usage()) +
         serializer_->store().mem_usage();
}

namespace {

// A field with at least this many terms has its FST built on a thread of its own, beside its
// postings.
constexpr std::size_t kSplitFstTerms = 20'000;

// One field being serialized into memory; a split field's FST is built into its term section
// while its postings are written.
struct FieldJob {
  std::uint32_t field = 0;
  std::size_t lane = 0;
  // A view into the entries of the lane that collected them. The sort works in place, so that
  // vector must not grow or move while jobs exist.
  std::span<postings::TermEntry> entries;
  // Goes from false to true once; the postings step sleeps on it.
  std::atomic<bool> sorted{false};
  // Grows while a split field is sorted. Entries in front of it have their final place and may be
  // read while the rest still moves.
  std::atomic<std::size_t> sorted_count{0};  // entries already in sorted order at the front
  bool split = false;
  postings::FieldSections sections;
  std::unique_ptr<postings::FieldSerializer> serializer;
  // Kept apart from fst_error because the two steps of a split field can run on two lanes at the
  // same moment.
  std::optional<common::IoError> error;
  std::optional<common::IoError> fst_error;
};

// Sorted entries are handed to a field's FST in steps of this many while the sort goes on.
constexpr std::size_t kSortedStep = 4096;

// Builds the FST of a field's terms, ordinals as values, as its dictionary would, taking each
// entry once the field's sort has put it in place (the sort may still be running).
std::optional<common::IoError> build_field_fst(FieldJob& job, common::VecWriter& out) {
  const std::span<const postings::TermEntry> entries = job.entries;
  out.bytes().reserve(out.bytes().size() + 16 * entries.size());  // about what paths take
  auto builder = fst::FstBuilder::create(out, 0);
  if (!builder) return fst::fst_error_into_io_error(builder.error());
  std::size_t ready = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    while (i == ready) {
      // Sleeps while the count still equals `ready`. Acquire pairs with the release in the sort's
      // callback, making the entries visible along with the count. After a report of 4096, entries
      // 0 to 4095 go in without touching the atomic again.
      job.sorted_count.wait(ready, std::memory_order_acquire);
      ready = job.sorted_count.load(std::memory_order_acquire);
    }
    if (auto inserted = builder->insert(entries[i].term, i); !inserted) {
      return fst::fst_error_into_io_error(inserted.error());
    }
  }
  if (auto finished = builder->finish(); !finished) return fst::fst_error_into_io_error(finished.error());
  return std::nullopt;
}

}  // namespace

// Writes the same fields as the single-lane path in finalize(), but builds each in memory so that
// the work can be spread over the lanes, and appends them to the files at the end on the calling
// thread.
core::EngineResult<void> SegmentWriter::serialize_lanes(
    std::vector<common::IoResult<std::optional<fieldnorm::FieldnormReader>>>& norm_readers) {
  // Each lane collects its own terms, grouped by field; each field is then sorted apart.
  struct LaneTerms {
    std::vector<std::string> sorted_paths;
    std::vector<postings::TermEntry> entries;
  };
  std::vector<LaneTerms> terms(lanes_.size());
  // Each lane reads its own memory and fills its own slot of `terms`, so the collecting needs no
  // lock.
  run_lanes([&](std::size_t id) {
    const postings::IndexingMemory& memory = lanes_[id]->memory;
    const std::vector<std::uint32_t> ordered = memory.paths.unordered_to_ordered();
    terms[id].sorted_paths = memory.paths.sorted_paths();
    std::vector<postings::TermEntry>& entries = terms[id].entries;
    entries = postings::collect_term_entries(memory.term_table, memory.term_arena, *schema_, ordered);
    // Grouped in place, field by field (a lane holds few fields); each group is sorted later.
    auto rest = entries.begin();
    // Entries before `rest` are already grouped; the loop stops early once none are left.
    for (std::size_t f = 0; f < lane_of_field_.size() && rest != entries.end(); ++f) {
      if (lane_of_field_[f] != id) continue;
      // Fields 3, 1, 3, 1 become 1, 1, 3, 3. The partition may shuffle a group, which does no harm
      // before the sort.
      rest = std::partition(rest, entries.end(), [&](const postings::TermEntry& e) { return e.field == f; });
    }
  });

  // Every field is a sort job, then a serialization job, a large field's FST another; the lanes
  // take the jobs in that order and write into memory: the sorts largest first, then the FSTs
  // largest first (each is one long run on one thread, so it starts as early as it can), then
  // the postings largest first, their size being their terms and tokens (a tokenized field has
  // few terms but many postings).
  std::vector<std::unique_ptr<FieldJob>> jobs;
  for (std::size_t id = 0; id < lanes_.size(); ++id) {
    std::vector<postings::TermEntry>& entries = terms[id].entries;
    for (std::size_t start = 0; start < entries.size();) {
      // Finds a field's range by equal neighbours, so it relies on the grouping above; a scattered
      // field would yield two jobs.
      std::size_t end = start;
      while (end < entries.size() && entries[end].field == entries[start].field) ++end;
      auto job = std::make_unique<FieldJob>();
      job->field = entries[start].field;
      job->lane = id;
      job->entries = std::span<postings::TermEntry>(entries.data() + start, end - start);
      // JSON fields are not split however many terms they have.
      job->split = job->entries.size() >= kSplitFstTerms &&
                   schema_->get_field_entry({job->field}).type() != FieldType::kJsonObject;
      jobs.push_back(std::move(job));
      start = end;
    }
  }
  enum class Step { kSort, kFst, kPostings };
  struct Task {
    FieldJob* job;
    Step step;
    std::size_t cost;
  };
  std::vector<Task> tasks;
  for (auto& job : jobs) tasks.push_back({job.get(), Step::kSort, job->entries.size()});
  std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.cost > b.cost; });
  // Marks where the sort tasks end. The second ordering starts here, so no FST or postings task
  // can move ahead of a sort.
  const std::size_t sorts = tasks.size();
  for (auto& job : jobs) {
    const std::size_t tokens = static_cast<std::size_t>(postings_writers_[job->field].total_num_tokens());
    // A text field with 100 terms and 50000 tokens costs 50100 and starts before a field with
    // 20000 terms and as many tokens, at 40000.
    tasks.push_back({job.get(), Step::kPostings, job->entries.size() + tokens});
    if (job->split) tasks.push_back({job.get(), Step::kFst, job->entries.size()});
  }
  std::stable_sort(tasks.begin() + static_cast<std::ptrdiff_t>(sorts), tasks.end(), [](const Task& a, const Task& b) {
    if ((a.step == Step::kFst) != (b.step == Step::kFst)) return a.step == Step::kFst;
    return a.cost > b.cost;
  });
  // Runs on any lane and stores its error in the job, to be reported later in field order.
  const auto postings_task = [&](FieldJob& job) {
    const auto& reader = norm_readers[job.field];
    if (!reader) {
      job.error = reader.error();
      return;
    }
    const auto option = schema::field_entry_record_option(schema_->get_field_entry({job.field}))
                            .value_or(schema::IndexRecordOption::kBasic);
    auto serializer = postings::PostingsSectionsWriter::open_field_in_memory(
        job.sections, option, postings_writers_[job.field].total_num_tokens(), *reader, job.split);
    if (!serializer) {
      job.error = std::move(serializer.error());
      return;
    }
    job.serializer = std::move(*serializer);
    // Paths and arenas come from the lane that collected the terms, whichever lane happens to run
    // the task.
    if (auto written = postings_writers_[job.field].serialize(job.entries, terms[job.lane].sorted_paths,
                                                              lanes_[job.lane]->memory, *job.serializer);
        !written) {
      job.error = std::move(written.error());
      return;
    }
    // A split field cannot be closed yet, because its FST may still be under construction; that
    // follows after the run.
    if (!job.split) {
      if (auto closed = job.serializer->close(); !closed) job.error = std::move(closed.error());
    }
  };
  // A field's postings wait for its sort, its FST follows the sort as it goes; every sort is
  // taken before any of them, by a lane that waits for nothing.
  std::atomic<std::size_t> next{0};
  run_lanes([&](std::size_t) {
    // fetch_add hands each index to one lane. Taking tasks in order also lets a single thread get
    // through the list: the sorts are finished before it reaches a task that waits for one.
    for (std::size_t t; (t = next.fetch_add(1)) < tasks.size();) {
      FieldJob& job = *tasks[t].job;
      if (tasks[t].step == Step::kSort) {
        if (job.split) {
          postings::sort_term_entries(job.entries, kSortedStep, [&job](std::size_t count) {
            // Release makes the sorted entries visible to the lane building the FST, which may
            // already be asleep on this count.
            job.sorted_count.store(count, std::memory_order_release);
            job.sorted_count.notify_all();
          });
        } else {
          postings::sort_term_entries(job.entries);
        }
        job.sorted.store(true);
        job.sorted.notify_all();
        continue;
      }
      if (tasks[t].step == Step::kFst) {
        // Fills just the term section, while the postings step of the same field may be running on
        // another lane.
        job.fst_error = build_field_fst(job, job.sections.term);
      } else {
        // Blocks while the flag is still false, and returns at once when the sort is already done.
        job.sorted.wait(false);
        postings_task(job);
      }
    }
  });

  // The files take the fields in ascending order, as one lane would have written them.
  std::stable_sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a->field < b->field; });
  for (auto& job : jobs) {
    // Checked first: after an error the serializer may be null, and it is used below. Going in
    // field order means that the lowest failing field gives the error.
    if (job->error) return io_failure<void>(std::move(*job->error));
    if (job->split) {
      if (job->fst_error) return io_failure<void>(std::move(*job->fst_error));
      // Possible from here on, since the run has ended and both halves of the field are complete.
      if (auto closed = job->serializer->close_after_fst(); !closed) {
        return io_failure<void>(std::move(closed.error()));
      }
    }
    if (auto added = serializer_->postings().add_field({job->field}, job->sections); !added) {
      return io_failure<void>(std::move(added.error()));
    }
    // Frees the field's sections once they have been added, so memory falls as the files grow.
    job.reset();
  }
  return {};
}

// Consumes the writer: the opstamps and the component writer are moved out. The opstamps come back
// in document order, element i belonging to document i.
core::EngineResult<std::vector<index::Opstamp>> SegmentWriter::finalize() && {
  using Result = core::EngineResult<std::vector<index::Opstamp>>;
  // Documents without a value in a field have no norm yet; this extends the norms to max_doc_
  // before they are written.
  fieldnorms_.fill_up_to_max_doc(max_doc_);
  core::log(core::LogLevel::kDebug, kSegmentWriterLogTarget, "remap-and-write");
  {
    // The inner scope destroys the field norm writer before the same file is opened for reading
    // below.
    auto fieldnorm_out = serializer_->take_fieldnorm_serializer();
    if (auto written = fieldnorms_.serialize(*fieldnorm_out); !written) {
      return io_failure<std::vector<index::Opstamp>>(std::move(written.error()));
    }
  }
  const index::SegmentHandle& segment = serializer_->segment();
  auto fieldnorm_file = segment.index.directory().open_read(segment.file_name(SegmentComponent::kFieldNorms));
  if (!fieldnorm_file) return Result(std::unexpect, core::IndexEngineError::open_read(std::move(fieldnorm_file.error())));
  auto fieldnorm_readers = fieldnorm::FieldnormReaders::open(*fieldnorm_file);
  if (!fieldnorm_readers) return io_failure<std::vector<index::Opstamp>>(std::move(fieldnorm_readers.error()));
  std::vector<common::IoResult<std::optional<fieldnorm::FieldnormReader>>> norm_readers;
  for (std::size_t f = 0; f < schema_->num_fields(); ++f) {
    // A failed read is kept as a result and reported when a field that has terms asks for it.
    norm_readers.push_back(fieldnorm_readers->get_field(static_cast<std::uint32_t>(f)));
  }

  // The fast fields go to a file of their own and read nothing the terms need: they are
  // written on a helper thread meanwhile (inline when no thread can start).
  std::optional<common::IoResult<void>> fast_written;
  std::exception_ptr fast_fault;  // rethrown here, where a fault of the worker is caught
  // Declared after the variables it writes to, so on an early return it is destroyed, and thereby
  // joined, before they are.
  FastFieldJob fast_job([this, &fast_written, &fast_fault] {
    try {
      core::log(core::LogLevel::kDebug, kSegmentWriterLogTarget, "fastfield-serialize");
      fast_written = fast_fields_.serialize(serializer_->fast_output());
    } catch (...) {
      // An exception does not pass from one thread to another by itself, so it is carried over in
      // this pointer.
      fast_fault = std::current_exception();
    }
  });

  // Serializes the lane's sorted entries of one field into `out`.
  const auto serialize_field = [&](const postings::IndexingMemory& memory, std::span<const postings::TermEntry> entries,
                                   std::span<const std::string> sorted_paths,
                                   postings::FieldSerializer& out) -> common::IoResult<void> {
    const postings::PostingsWriter& writer = postings_writers_[entries.front().field];
    if (auto written = writer.serialize(entries, sorted_paths, memory, out); !written) return written;
    return out.close();
  };
  const auto option_of = [&](std::uint32_t field) {
    return schema::field_entry_record_option(schema_->get_field_entry({field}))
        .value_or(schema::IndexRecordOption::kBasic);
  };

  if (lanes_.size() == 1) {
    const postings::IndexingMemory& memory = lanes_[0]->memory;
    const std::vector<std::uint32_t> ordered = memory.paths.unordered_to_ordered();
    const std::vector<std::string> sorted_paths = memory.paths.sorted_paths();
    std::vector<postings::TermEntry> entries =
        postings::collect_term_entries(memory.term_table, memory.term_arena, *schema_, ordered);
    // Sorts the whole list, which also has to bring the fields together in ascending order: the
    // loop below opens one serializer per run of equal fields.
    postings::sort_term_entries(entries);
    for (std::size_t start = 0; start < entries.size();) {
      std::size_t end = start;
      while (end < entries.size() && entries[end].field == entries[start].field) ++end;
      const std::uint32_t field = entries[start].field;
      auto& reader = norm_readers[field];
      if (!reader) return io_failure<std::vector<index::Opstamp>>(std::move(reader.error()));
      auto serializer = serializer_->postings().open_field({field}, option_of(field),
                                                           postings_writers_[field].total_num_tokens(),
                                                           std::move(*reader));
      if (!serializer) return io_failure<std::vector<index::Opstamp>>(std::move(serializer.error()));
      auto written = serialize_field(memory, std::span<const postings::TermEntry>(entries.data() + start, end - start),
                                     sorted_paths, **serializer);
      if (!written) return io_failure<std::vector<index::Opstamp>>(std::move(written.error()));
      start = end;
    }
  } else {
    if (auto written = serialize_lanes(norm_readers); !written) return Result(std::unexpect, std::move(written.error()));
  }

  // The fast field output belongs to serializer_, so the helper must be finished before that is
  // moved away and closed.
  fast_job.join();
  if (fast_fault) std::rethrow_exception(fast_fault);
  if (!*fast_written) return io_failure<std::vector<index::Opstamp>>(std::move(fast_written->error()));
  core::log(core::LogLevel::kDebug, kSegmentWriterLogTarget, "serializer-close");
  auto serializer = std::move(serializer_);
  if (auto closed = close_segment_serializer(std::move(serializer)); !closed) {
    return Result(std::unexpect, std::move(closed.error()));
  }
  return std::move(opstamps_);
}

}  // namespace obrinda::indexer
