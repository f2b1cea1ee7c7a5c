// Opens damaged document stores as a searcher and the merger do: every id is sought, fetched
// and decoded (one by one and by the sequential fetcher), and the raw iteration runs to its end; nothing may crash or read outside the
// file. The same bytes in a store file, read with pread through the index folder, answer every
// id alike. Stores written from the input read back document for document.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/directory/mmap_directory.hpp"
#include "obrinda/directory/write_handle.hpp"
#include "obrinda/store/fetch.hpp"
#include "obrinda/store/sequential_fetch.hpp"
#include "obrinda/store/store_reader.hpp"
#include "obrinda/store/store_writer.hpp"

using namespace obrinda;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Collects a written file in memory.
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

Bytes write_store(const std::vector<Bytes>& docs, store::StoreWriterOptions options) {
  auto file = std::make_shared<Bytes>();
  auto writer = store::StoreWriter::create(directory::WriteHandle(std::make_unique<VecSink>(file)), options);
  FUZZ_CHECK(writer);
  for (const Bytes& d : docs) FUZZ_CHECK((*writer)->store_bytes(d));
  FUZZ_CHECK((*writer)->close());
  return *file;
}

// Bounds the work a crafted skip index can ask for (it may claim 2^32 documents).
constexpr std::uint32_t kMaxDocs = 2048;

// A folder of this process for inputs written as store files; removed at exit.
class ScratchFolder {
 public:
  ScratchFolder() {
    path_ = (std::filesystem::temp_directory_path() / "doc-store-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(path_.data()) != nullptr);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `file` written as "input.store" and opened through the index folder, which reads stores with
// pread rather than a mapping.
common::FileSlice unmapped_store(std::span<const std::uint8_t> file) {
  static const ScratchFolder folder;
  {
    std::ofstream out(folder.path() + "/input.store", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    FUZZ_CHECK(out.good());
  }
  auto dir = directory::MmapDirectory::open(folder.path());
  FUZZ_CHECK(dir);
  auto slice = dir->open_read("input.store");
  FUZZ_CHECK(slice);
  return std::move(*slice);
}

void read_everything(std::span<const std::uint8_t> file, std::size_t cache) {
  auto reader = store::StoreReader::open(common::file_slice_from_bytes(common::OwnedBytes::copy_of(file)), cache);
  auto unmapped = store::StoreReader::open(unmapped_store(file), cache);
  FUZZ_CHECK(reader.has_value() == unmapped.has_value());
  if (!reader) return;
  auto checkpoints = (*reader)->checkpoints();
  std::uint32_t end = checkpoints.empty() ? 0 : checkpoints.back().doc_end;
  // The sequential fetcher, reusing one document, agrees with fetch_document on every id.
  store::SequentialDocFetcher sequential(**reader);
  schema::document::CompactDocument reused;
  for (std::uint32_t d = 0; d <= std::min(end, kMaxDocs); ++d) {
    auto bytes = store::fetch_document_bytes(**reader, d);
    auto whole = bytes ? store::fetch_document(**reader, d) : std::unexpected(bytes.error());
    auto fetched = sequential.fetch(d, reused);
    FUZZ_CHECK(fetched.has_value() == whole.has_value());
    auto from_file = store::fetch_document_bytes(**unmapped, d);
    FUZZ_CHECK(from_file.has_value() == bytes.has_value());
    if (bytes) FUZZ_CHECK(std::ranges::equal(from_file->span(), bytes->span()));
    if (!bytes) FUZZ_CHECK(from_file.error().kind() == bytes.error().kind());
    if (whole) FUZZ_CHECK(reused.field_values().size() == whole->field_values().size());
  }
  store::RawStoreIterator raw(*reader, {});
  for (std::uint32_t n = 0; n < kMaxDocs; ++n) {
    auto doc = raw.next();
    if (!doc) break;
    if (doc->block) (void)store::read_stored_doc(doc->block->span(), doc->position);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  read_everything({data + 1, size - 1}, data[0] % 3);

  // Documents cut from the input, written and read back.
  fuzz::FuzzInput in(data, size);
  store::StoreWriterOptions options{in.byte() % 2 ? store::Compressor::kLz4 : store::Compressor::kNone,
                                    std::size_t{in.byte()} * 4 + 1, false};
  std::vector<Bytes> docs;
  while (!in.empty() && docs.size() < 64) docs.push_back(in.take(in.byte() % 40));
  Bytes file = write_store(docs, options);
  auto reader = store::StoreReader::open(common::file_slice_from_bytes(common::OwnedBytes(file)), 2);
  FUZZ_CHECK(reader);
  for (std::uint32_t d = 0; d < docs.size(); ++d) {
    auto bytes = store::fetch_document_bytes(**reader, d);
    FUZZ_CHECK(bytes);
    FUZZ_CHECK(Bytes(bytes->span().begin(), bytes->span().end()) == docs[d]);
  }
  FUZZ_CHECK(!store::fetch_document_bytes(**reader, static_cast<std::uint32_t>(docs.size())));
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  std::vector<Bytes> docs;
  for (int i = 0; i < 20; ++i) docs.push_back(Bytes{0x81, static_cast<std::uint8_t>(i), 0, 0, 0, 11});
  for (auto compressor : {store::Compressor::kLz4, store::Compressor::kNone}) {
    for (std::size_t block : {std::size_t{1}, std::size_t{40}, std::size_t{16384}}) {
      Bytes seed{0};
      Bytes file = write_store(docs, {compressor, block, false});
      seed.insert(seed.end(), file.begin(), file.end());
      seeds.push_back(seed);
    }
  }
  return seeds;
}
