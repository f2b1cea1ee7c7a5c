#include "obrinda/indexer/internal/segment_writer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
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

template <class T>
core::EngineResult<T> io_failure(common::IoError error) {
  return std::unexpected(core::IndexEngineError::io(std::move(error)));
}

core::EngineResult<void> check_io(common::IoResult<void> result) {
  if (!result) return io_failure<void>(std::move(result.error()));
  return {};
}

core::EngineResult<directory::WriteHandle> open_component(const index::SegmentHandle& segment,
                                                          SegmentComponent component) {
  auto handle = segment.index.directory().open_write(segment.file_name(component));
  if (!handle) return std::unexpected(core::IndexEngineError::open_write(std::move(handle.error())));
  return std::move(*handle);
}

store::StoreWriterOptions store_options(const index::IndexSettings& settings) {
  store::StoreWriterOptions options;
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

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs `body` on a thread of its own, or inline when none can start; joined at the latest when
// dropped, so every return path waits for it.
class FastFieldJob {
 public:
  explicit FastFieldJob(std::function<void()> body) {
    auto thread = core::spawn_named_thread("fastfield-writer", body);
    if (thread) {
      thread_ = std::move(*thread);
    } else {
      body();
    }
  }
  FastFieldJob(const FastFieldJob&) = delete;
  FastFieldJob& operator=(const FastFieldJob&) = delete;
  ~FastFieldJob() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

core::EngineResult<std::unique_ptr<SegmentComponentWriter>> SegmentComponentWriter::open(
    index::SegmentHandle segment) {
  auto writer = std::make_unique<SegmentComponentWriter>(Key(), std::move(segment));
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
  writer->postings_ = std::make_unique<postings::PostingsSectionsWriter>(
      std::move(*terms), std::move(*postings), std::move(*positions));
  return writer;
}

core::EngineResult<void> SegmentComponentWriter::close() {
  if (fieldnorms_) {
    if (auto closed = check_io(fieldnorms_->close()); !closed) return closed;
    fieldnorms_.reset();
  }
  if (auto flushed = check_io(fast_->flush()); !flushed) return flushed;
  if (auto done = check_io(fast_->terminate()); !done) return done;
  if (auto closed = check_io(postings_->close()); !closed) return closed;
  return check_io(store_->close());
}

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

SegmentWriter::SegmentWriter(Key, std::size_t table_size,
                             std::unique_ptr<SegmentComponentWriter> serializer,
                             fastfield::FastFieldWriter fast_fields,
                             std::span<const bool> has_fieldnorms, schema::SharedSchema schema)
    : memory_(table_size),
      serializer_(std::move(serializer)),
      fast_fields_(std::move(fast_fields)),
      fieldnorms_(has_fieldnorms),
      schema_(std::move(schema)),
      has_fieldnorms_(has_fieldnorms.begin(), has_fieldnorms.end()) {
  opstamps_.reserve(1000);
}

core::EngineResult<std::unique_ptr<SegmentWriter>> SegmentWriter::create(
    std::size_t memory_budget, index::SegmentHandle segment) {
  auto table_size = compute_initial_table_size(memory_budget);
  if (!table_size) return std::unexpected(std::move(table_size.error()));
  const index::Index index = segment.index;
  const schema::SharedSchema schema = index.schema();
  auto serializer = SegmentComponentWriter::open(std::move(segment));
  if (!serializer) return std::unexpected(std::move(serializer.error()));

  std::vector<postings::PostingsWriter> postings_writers;
  std::vector<tokenizer::TokenizerPipeline> pipelines;
  std::vector<std::uint8_t> raw_text;
  std::vector<std::uint8_t> stored_fields;
  auto has_fieldnorms = std::make_unique<bool[]>(schema->num_fields());
  for (const schema::FieldEntry& entry : schema->fields()) {
    postings_writers.push_back(postings::PostingsWriter::for_field(entry));
    std::string_view name = "default";
    bool raw = false;
    if (const auto* text = entry.options_as<schema::TextOptions>(); text && text->indexing) {
      name = text->indexing->tokenizer;
      raw = entry.type() == FieldType::kText && name == "raw";
    } else if (const auto* json = entry.options_as<schema::JsonObjectOptions>(); json && json->indexing) {
      name = json->indexing->tokenizer;
    }
    auto pipeline = tokenizer::tokenizer_for_field(index.tokenizers(), name, entry.name());
    if (!pipeline) return std::unexpected(std::move(pipeline.error()));
    pipelines.push_back(std::move(*pipeline));
    raw_text.push_back(raw ? 1 : 0);
    stored_fields.push_back(schema::field_entry_is_stored(entry) ? 1 : 0);
    has_fieldnorms[postings_writers.size() - 1] =
        schema::field_entry_is_indexed(entry) && schema::field_entry_has_fieldnorms(entry);
  }
  auto fast_fields = fastfield::FastFieldWriter::create(*schema, index.fast_field_tokenizers());
  if (!fast_fields) return std::unexpected(std::move(fast_fields.error()));

  auto writer = std::make_unique<SegmentWriter>(
      Key(), *table_size, std::move(*serializer), std::move(*fast_fields),
      std::span<const bool>(has_fieldnorms.get(), schema->num_fields()), schema);
  writer->postings_writers_ = std::move(postings_writers);
  writer->pipelines_ = std::move(pipelines);
  writer->raw_text_ = std::move(raw_text);
  writer->stored_fields_ = std::move(stored_fields);
  return writer;
}

core::EngineResult<void> SegmentWriter::add_document(const AddOperation& operation) {
  const CompactDocument& document = operation.document;
  const std::uint32_t doc = max_doc_;
  opstamps_.push_back(operation.opstamp);

  for (const FieldValue& value : document.field_values()) {
    if (auto added = fast_fields_.add_value(doc, value.field, document, value.value); !added) return added;
  }
  fast_fields_.add_document();

  sorted_.assign(document.field_values().begin(), document.field_values().end());
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [](const FieldValue& a, const FieldValue& b) { return a.field < b.field; });
  for (std::size_t start = 0; start < sorted_.size();) {
    std::size_t end = start;
    while (end < sorted_.size() && sorted_[end].field == sorted_[start].field) ++end;
    const std::uint32_t field = sorted_[start].field;
    if (field < schema_->num_fields() &&
        schema::field_entry_is_indexed(schema_->get_field_entry({field}))) {
      auto indexed = index_field(doc, field, document,
                                 std::span<const FieldValue>(sorted_.data() + start, end - start));
      if (!indexed) return indexed;
    }
    start = end;
  }

  auto stored = serializer_->store().store_document(document, [&](std::uint32_t field) {
    return field < stored_fields_.size() && stored_fields_[field] != 0;
  });
  if (!stored) return io_failure<void>(std::move(stored.error()));
  ++max_doc_;
  return {};
}

void SegmentWriter::prefetch_terms(const CompactDocument& document) {
  for (const FieldValue& value : document.field_values()) {
    if (value.field >= raw_text_.size() || raw_text_[value.field] == 0) continue;
    const auto text = document.short_text(value.value);
    if (value.value.type != NodeType::kString || !text) continue;
    // The key the term table will see: the field, big-endian, then the token (the whole text).
    prefetch_key_.resize(4 + text->size());
    const std::uint32_t field = value.field;
    prefetch_key_[0] = static_cast<std::uint8_t>(field >> 24);
    prefetch_key_[1] = static_cast<std::uint8_t>(field >> 16);
    prefetch_key_[2] = static_cast<std::uint8_t>(field >> 8);
    prefetch_key_[3] = static_cast<std::uint8_t>(field);
    std::memcpy(prefetch_key_.data() + 4, text->data(), text->size());
    memory_.term_table.prefetch(prefetch_key_);
  }
}

core::EngineResult<void> SegmentWriter::index_field(std::uint32_t doc, std::uint32_t field,
                                                    const CompactDocument& document,
                                                    std::span<const FieldValue> values) {
  const schema::FieldEntry& entry = schema_->get_field_entry({field});
  postings::PostingsWriter& writer = postings_writers_[field];
  tokenizer::TokenizerPipeline& pipeline = pipelines_[field];
  term_.clear_with_field(field);

  const auto decode = [&](const FieldValue& value) -> core::EngineResult<CompactValue> {
    auto node = document.decode(value.value);
    if (!node) return io_failure<CompactValue>(std::move(node.error()));
    return std::move(*node);
  };

  switch (entry.type()) {
    case FieldType::kText: {
      postings::IndexingCursor cursor;
      for (const FieldValue& value : values) {
        if (term_.value_len() != 0) common::fatal("assertion failed: term_buffer.is_empty()");
        if (value.value.type == NodeType::kString) {
          if (const auto text = document.short_text(value.value)) {
            auto stream = pipeline.token_stream(*text);
            writer.index_text(doc, stream, term_, memory_, cursor);
            continue;
          }
        }
        auto node = decode(value);
        if (!node) return std::unexpected(std::move(node.error()));
        if (node->type == NodeType::kString) {
          auto stream = pipeline.token_stream(node->text);
          writer.index_text(doc, stream, term_, memory_, cursor);
        } else if (node->type == NodeType::kPreTokStr) {
          auto parsed = tokenizer::read_pre_tokenized_json(node->text);
          if (!parsed) {
            return std::unexpected(core::IndexEngineError::deserialize_error(parsed.error().message));
          }
          tokenizer::PreTokenizedStream stream(std::move(*parsed));
          writer.index_text(doc, stream, term_, memory_, cursor);
        }
      }
      if (has_fieldnorms_[field]) fieldnorms_.record(doc, field, cursor.token_count);
      return {};
    }
    case FieldType::kJsonObject: {
      json_positions_.clear();
      const auto* options = entry.options_as<schema::JsonObjectOptions>();
      json_path_.set_expand_dots(options->expand_dots_enabled);
      for (const FieldValue& value : values) {
        json_path_.clear();
        term_.clear_with_field(field);
        auto indexed = postings::index_json_value_at_path(doc, document, value.value, pipeline, term_,
                                                json_path_, writer, memory_, json_positions_);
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
        tokenizer::TokenizerPipeline facets(std::make_unique<tokenizer::FacetTokenizer>());
        auto stream = facets.token_stream(node->text);
        postings::IndexingCursor cursor;
        writer.index_text(doc, stream, term_, memory_, cursor);
      }
      return {};
    }
    default: break;
  }

  const Expected expected = *expected_kind(entry.type());
  for (const FieldValue& value : values) {
    auto node = decode(value);
    if (!node) return std::unexpected(std::move(node.error()));
    if (node->type != expected.type) {
      return std::unexpected(core::IndexEngineError::schema_error(
          "Expected a " + std::string(expected.name) + " for field " + core::debug_quote(entry.name())));
    }
    switch (entry.type()) {
      case FieldType::kU64: term_.set_u64(node->bits); break;
      case FieldType::kI64: term_.set_i64(static_cast<std::int64_t>(node->bits)); break;
      case FieldType::kF64: term_.set_f64(std::bit_cast<double>(node->bits)); break;
      case FieldType::kBool: term_.set_bool(node->boolean); break;
      case FieldType::kDate: term_.set_i64(postings::date_term_nanos(static_cast<std::int64_t>(node->bits))); break;
      case FieldType::kBytes: term_.set_bytes(bytes_of(node->text)); break;
      case FieldType::kIpAddr: term_.set_ip_addr(node->ip.octets); break;
      default: break;
    }
    writer.subscribe(doc, 0, term_, memory_);
  }
  if (has_fieldnorms_[field]) {
    fieldnorms_.record(doc, field, static_cast<std::uint32_t>(values.size()));
  }
  return {};
}

std::size_t SegmentWriter::mem_usage() const {
  return static_cast<std::size_t>(memory_.term_table.mem_usage() + memory_.term_arena.mem_usage() +
                                  memory_.postings_arena.mem_usage()) +
         fieldnorms_.mem_usage() + static_cast<std::size_t>(fast_fields_.mem_usage()) +
         serializer_->store().mem_usage();
}

core::EngineResult<std::vector<index::Opstamp>> SegmentWriter::finalize() && {
  using Result = core::EngineResult<std::vector<index::Opstamp>>;
  fieldnorms_.fill_up_to_max_doc(max_doc_);
  core::log(core::LogLevel::kDebug, kSegmentWriterLogTarget, "remap-and-write");
  {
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

  // The fast fields go to a file of their own and read nothing the terms need: they are
  // written on a helper thread meanwhile (inline when no thread can start).
  std::optional<common::IoResult<void>> fast_written;
  std::exception_ptr fast_fault;  // rethrown here, where a fault of the worker is caught
  FastFieldJob fast_job([this, &fast_written, &fast_fault] {
    try {
      core::log(core::LogLevel::kDebug, kSegmentWriterLogTarget, "fastfield-serialize");
      fast_written = fast_fields_.serialize(serializer_->fast_output());
    } catch (...) {
      fast_fault = std::current_exception();
    }
  });

  const std::vector<std::uint32_t> ordered = memory_.paths.unordered_to_ordered();
  const std::vector<std::string> sorted_paths = memory_.paths.sorted_paths();
  std::vector<postings::TermEntry> entries = postings::collect_term_entries(memory_.term_table, memory_.term_arena, *schema_, ordered);
  postings::sort_term_entries(entries);
  for (std::size_t start = 0; start < entries.size();) {
    std::size_t end = start;
    while (end < entries.size() && entries[end].field == entries[start].field) ++end;
    const std::uint32_t field = entries[start].field;
    auto reader = fieldnorm_readers->get_field(field);
    if (!reader) return io_failure<std::vector<index::Opstamp>>(std::move(reader.error()));
    const auto option = schema::field_entry_record_option(schema_->get_field_entry({field}))
                            .value_or(schema::IndexRecordOption::kBasic);
    const postings::PostingsWriter& writer = postings_writers_[field];
    auto serializer = serializer_->postings().open_field({field}, option, writer.total_num_tokens(),
                                                         std::move(*reader));
    if (!serializer) return io_failure<std::vector<index::Opstamp>>(std::move(serializer.error()));
    auto written = writer.serialize(std::span<const postings::TermEntry>(entries.data() + start, end - start),
                                    sorted_paths, memory_, **serializer);
    if (!written) return io_failure<std::vector<index::Opstamp>>(std::move(written.error()));
    if (auto closed = (*serializer)->close(); !closed) {
      return io_failure<std::vector<index::Opstamp>>(std::move(closed.error()));
    }
    start = end;
  }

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
