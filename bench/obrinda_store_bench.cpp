// Stored documents against msgpack-c: 1,000,000 generated file-entry records of 7 fields
// (path, name, lower-case name, folder flag, hidden flag, modification time, size), once in
// the engine's stored form and once packed with msgpack-c. Prints the time to decode every
// record (from memory), the time to fetch and decode 100,000 random ids from LZ4 document
// stores of 16 KiB blocks through a reader with the searcher's 100-block cache, and the ratios
// (engine / msgpack; the goal is at most 1.0x).

#include <msgpack.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/directory/write_handle.hpp"
#include "obrinda/schema/document/value_codec.hpp"
#include "obrinda/store/fetch.hpp"
#include "obrinda/store/store_reader.hpp"
#include "obrinda/store/store_writer.hpp"

namespace {

using namespace obrinda;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kRecords = 1'000'000;
constexpr std::size_t kFetches = 100'000;

// Reads a steady clock, so a change to the system time during a round cannot distort or reverse a
// result.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Entry {
  std::string path;
  std::string name;
  std::string name_lower;
  bool is_dir;
  bool is_hidden;
  std::int64_t modified_ns;
  std::uint64_t size;
};

std::vector<Entry> entries() {
  static const char* const kRoots[] = {"/home/ana/", "/home/ben/", "/srv/projects/", "/media/usb/"};
  static const char* const kWords[] = {"Documents", "Pictures", "Music", "Videos", "Downloads",
                                       "src", "build", "report", "Invoice", "holiday", "IMG",
                                       "notes", "draft", "Final", "config", "archive"};
  static const char* const kExt[] = {".jpg", ".png", ".pdf", ".docx", ".txt", ".cpp", ".mp3", ""};
  // The fixed seed gives each run of one build the same records, so timings from separate runs
  // compare like with like.
  std::mt19937_64 rng(7);
  std::vector<Entry> out;
  out.reserve(kRecords);
  for (std::size_t i = 0; i < kRecords; ++i) {
    std::string folder = kRoots[rng() % 4];
    // Zero to three folder levels go under the root: two draws of "src" and "build" under
    // "/srv/projects/" give "/srv/projects/src/build/".
    for (std::size_t d = rng() % 4; d > 0; --d) folder += std::string(kWords[rng() % 16]) + "/";
    const char* ext = kExt[rng() % 8];
    std::string name = std::string(kWords[rng() % 16]) + "_" + std::to_string(rng() % 100000) + ext;
    std::string lower = name;
    // std::tolower takes an int that must fit an unsigned char, hence the inner cast.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An empty extension, one of the eight, marks the entry as a folder. The members of a braced
    // list are evaluated left to right, so the three draws in it happen in a fixed order. The time
    // stays below 1.7e18, well inside a signed 64-bit value.
    out.push_back({folder + name, name, lower, *ext == '\0', rng() % 10 == 0,
                   1'600'000'000'000'000'000 + static_cast<std::int64_t>(rng() % 100'000'000'000'000'000),
                   rng() % (1u << 30)});
  }
  return out;
}

// Shares the byte vector with build_store, which still needs the bytes after the sink has been
// handed over to the writer. Each write lands in the vector at once, so flush and terminate have
// nothing to do.
class VecSink final : public directory::TerminatingWrite {
 public:
  explicit VecSink(std::shared_ptr<Bytes> out) : out_(std::move(out)) {}
  common::IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  common::IoResult<void> flush() override { return {}; }
  common::IoResult<void> terminate() override { return {}; }

 private:
  std::shared_ptr<Bytes> out_;
};

// Writes one store through `add(writer, entry)`.
// All records back to back, with their start offsets (one more at the end).
struct Records {
  Bytes bytes;
  std::vector<std::size_t> starts{0};
  // Record i runs from starts[i] up to starts[i + 1]: with starts {0, 40, 95}, record 1 is the 55
  // bytes from offset 40. The last valid i is starts.size() - 2. The span borrows from `bytes`, so
  // it must not be kept across an append.
  std::span<const std::uint8_t> operator[](std::size_t i) const {
    return {bytes.data() + starts[i], starts[i + 1] - starts[i]};
  }
};

// Both formats pass through here with the same compressor, block size and cache, so the stores
// differ only in the bytes of their records.
std::shared_ptr<const store::StoreReader> build_store(const Records& records, std::size_t* file_size) {
  auto file = std::make_shared<Bytes>();
  auto writer = store::StoreWriter::create(directory::WriteHandle(std::make_unique<VecSink>(file)),
                                           {store::Compressor::kLz4, 16384, false});
  for (std::size_t i = 0; i + 1 < records.starts.size(); ++i) {
    if (!(*writer)->store_bytes(records[i])) std::abort();
  }
  if (!(*writer)->close()) std::abort();
  *file_size = file->size();
  // The bytes are moved into the reader, so the file size has to be taken before this call.
  auto reader = store::StoreReader::open(
      common::file_slice_from_bytes(common::OwnedBytes(std::move(*file))), store::kSearcherCacheBlocks);
  if (!reader) std::abort();
  return *reader;
}

// What a decoded msgpack record gives the caller, as the compact document does.
struct Decoded {
  std::string_view path, name, name_lower;
  bool is_dir, is_hidden;
  std::int64_t modified_ns;
  std::uint64_t size;
};

// Unpacks the whole record and fills all seven members. The string views borrow memory, so they
// are used only while `handle` is alive. The returned sum gives the caller something to
// accumulate, which keeps the work from being optimised away.
std::uint64_t decode_msgpack(std::span<const std::uint8_t> bytes) {
  msgpack::object_handle handle =
      msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const msgpack::object& obj = handle.get();
  // The accesses f[0] to f[6] below are unchecked, so the shape is verified first.
  if (obj.type != msgpack::type::ARRAY || obj.via.array.size != 7) std::abort();
  const msgpack::object* f = obj.via.array.ptr;
  Decoded d{{f[0].via.str.ptr, f[0].via.str.size}, {f[1].via.str.ptr, f[1].via.str.size},
            {f[2].via.str.ptr, f[2].via.str.size}, f[3].via.boolean, f[4].via.boolean,
            f[5].via.i64, f[6].via.u64};
  return d.size + d.path.size();
}

// Returns the same sum as decode_msgpack, size plus path length, from fields 6 and 0. Both fields
// must be present, because the lookups are dereferenced directly; main writes all seven into each
// record.
std::uint64_t decode_engine(const schema::document::CompactDocument& doc) {
  auto size = doc.decode(*doc.find_field(6));
  auto path = doc.decode(*doc.find_field(0));
  return size->bits + path->text.size();
}

}  // namespace

int main() {
  std::vector<Entry> all = entries();

  Records engine_records, msgpack_records;
  msgpack::sbuffer buffer;
  // Each entry is encoded in both formats in one step, so record i stands for the same entry on
  // both sides.
  for (const Entry& e : all) {
    schema::document::CompactDocument doc;
    // Field ids 0 to 6 follow the order of the msgpack array below; decode_engine relies on 0
    // being the path and 6 the size.
    doc.add_field_value(0, doc.add_len_prefixed(schema::document::NodeType::kString, e.path));
    doc.add_field_value(1, doc.add_len_prefixed(schema::document::NodeType::kString, e.name));
    doc.add_field_value(2, doc.add_len_prefixed(schema::document::NodeType::kString, e.name_lower));
    doc.add_field_value(3, schema::document::CompactDocument::bool_ref(e.is_dir));
    doc.add_field_value(4, schema::document::CompactDocument::bool_ref(e.is_hidden));
    doc.add_field_value(5, doc.add_fixed(schema::document::NodeType::kDateTime,
                                         static_cast<std::uint64_t>(e.modified_ns)));
    doc.add_field_value(6, doc.add_fixed(schema::document::NodeType::kU64, e.size));
    // The predicate accepts every field id, and the encoded record is appended to the shared byte
    // vector.
    if (!schema::document::write_document_record(doc, [](std::uint32_t) { return true; },
                                                 engine_records.bytes)) {
      std::abort();
    }
    // The end of this record is also the start of the next, so the offset is pushed after the
    // append.
    engine_records.starts.push_back(engine_records.bytes.size());

    // The buffer is reused for all entries; without clearing it, each record would also carry the
    // ones before it.
    buffer.clear();
    msgpack::packer<msgpack::sbuffer> pk(buffer);
    pk.pack_array(7);
    pk.pack(e.path);
    pk.pack(e.name);
    pk.pack(e.name_lower);
    pk.pack(e.is_dir);
    pk.pack(e.is_hidden);
    pk.pack(e.modified_ns);
    pk.pack(e.size);
    msgpack_records.bytes.insert(msgpack_records.bytes.end(), buffer.data(), buffer.data() + buffer.size());
    msgpack_records.starts.push_back(msgpack_records.bytes.size());
  }
  std::size_t engine_bytes = 0, msgpack_bytes = 0;
  // Both stores are built before any clock starts, so compression and writing are in none of the
  // times.
  auto engine = build_store(engine_records, &engine_bytes);
  auto packed = build_store(msgpack_records, &msgpack_bytes);
  std::printf("records: engine %zu bytes, msgpack %zu bytes; stores: engine %zu bytes, msgpack %zu bytes\n",
              engine_records.bytes.size(), msgpack_records.bytes.size(), engine_bytes, msgpack_bytes);

  // Each decode adds to this sum and it is printed at the end, so the compiler cannot drop the
  // decoding.
  std::uint64_t sink = 0;
  auto decode_all_engine = [&] {
    auto start = Clock::now();
    for (std::size_t i = 0; i < kRecords; ++i) {
      // Parsing the record into a document happens inside the timed loop, just as unpacking does
      // on the msgpack side.
      auto doc = schema::document::read_document_into_compact(engine_records[i], store::kDocStoreVersion);
      if (!doc) std::abort();
      sink += decode_engine(*doc);
    }
    return seconds_since(start);
  };
  auto decode_all_msgpack = [&] {
    auto start = Clock::now();
    for (std::size_t i = 0; i < kRecords; ++i) sink += decode_msgpack(msgpack_records[i]);
    return seconds_since(start);
  };
  auto fetch_engine = [&](const std::vector<std::uint32_t>& ids) {
    auto start = Clock::now();
    for (std::uint32_t id : ids) {
      auto doc = store::fetch_document(*engine, id);
      if (!doc) std::abort();
      sink += decode_engine(*doc);
    }
    return seconds_since(start);
  };
  auto fetch_msgpack = [&](const std::vector<std::uint32_t>& ids) {
    auto start = Clock::now();
    for (std::uint32_t id : ids) {
      auto bytes = store::fetch_document_bytes(*packed, id);
      if (!bytes) std::abort();
      sink += decode_msgpack(bytes->span());
    }
    return seconds_since(start);
  };

  // Both sides fetch this same list in the same order, repeats included, so they ask for the same
  // sequence of records.
  std::vector<std::uint32_t> random_ids(kFetches);
  std::mt19937_64 rng(11);
  for (auto& id : random_ids) id = static_cast<std::uint32_t>(rng() % kRecords);

  // Keeps the fastest of five rounds for each measure, which filters out rounds disturbed by other
  // load. The start value of 1e9 seconds only has to exceed any real time.
  double best[4] = {1e9, 1e9, 1e9, 1e9};
  for (int round = 0; round < 5; ++round) {
    best[0] = std::min(best[0], decode_all_engine());
    best[1] = std::min(best[1], decode_all_msgpack());
    best[2] = std::min(best[2], fetch_engine(random_ids));
    best[3] = std::min(best[3], fetch_msgpack(random_ids));
  }
  // Ratios are engine time over msgpack time: 0.20 s against 0.25 s prints 0.80x, so below 1 the
  // engine is faster.
  std::printf("decode %zu records: engine %.3f s, msgpack %.3f s, ratio %.2fx\n", kRecords, best[0],
              best[1], best[0] / best[1]);
  std::printf("fetch %zu random ids: engine %.3f s, msgpack %.3f s, ratio %.2fx\n", kFetches,
              best[2], best[3], best[2] / best[3]);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
  return 0;
}
