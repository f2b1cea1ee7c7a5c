// Opens arbitrary bytes as a ZIP archive and reads it as extraction does: the safe listing with
// and without a legacy name encoding, then every entry's data through the project's decoders
// (Deflate64, LZMA, xz, zstd) with and without a password. Everything fails cleanly or reads;
// no entry yields more than its recorded size, and decoder memory stays within its limit.

#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/archive/zip_entries.hpp"
#include "src/archive/zip_fixture.hpp"
#include "src/archive/internal/zip_reader.hpp"

using namespace nolvo::archive;

namespace {

// Output looked at per entry: a few bytes of input can stand for gigabytes.
constexpr size_t kMaxOutput = 4 << 20;

// The input as a file libzip can open by name, without touching the disk.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("zip_fuzz", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_ >= 0);
    for (size_t done = 0; done < size;) {
      ssize_t n = ::write(fd_, data + done, size - done);
      FUZZ_CHECK(n > 0);
      done += static_cast<size_t>(n);
    }
  }
  ~MemoryFile() { ::close(fd_); }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

void read_entry(ZipArchive& archive, uint64_t index, std::optional<std::string_view> password) {
  auto info = archive.entry(index);
  auto reader = archive.open_entry(index, password);
  if (!reader) return;
  FUZZ_CHECK(info.has_value());
  std::string buffer(7919, '\0');
  size_t total = 0;
  while (total <= kMaxOutput) {
    auto n = reader->read(buffer);
    if (!n || *n == 0) return;
    FUZZ_CHECK(*n <= buffer.size());
    total += *n;
    FUZZ_CHECK(total <= info->size);  // the reader refuses data past the recorded size
  }
}

// Whether a listed path is only ordinary names joined with '/': nothing that could leave the
// extraction folder.
bool stays_inside(std::string_view path) {
  for (size_t start = 0;;) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

}  // namespace

// libzip 1.7 leaks inside zip_fopen_index_encrypted() on some damaged entries (a bad method-93
// entry among them); that leak is libzip's, not the reader's, which closes every handle it opens.
// libzip has no frame pointers, so the fast unwinder stops in it: the leak is named by library
// (unwinding every allocation the slow way to reach the function name costs 80% of the speed).
extern "C" const char* __lsan_default_suppressions() { return "leak:libzip.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile file(data, size);
  auto archive = open_zip_archive(file.path());
  if (!archive) return 0;
  for (const auto& encoding : {std::optional<std::string>(), std::optional<std::string>("shift_jis"),
                               std::optional<std::string>("utf-16le")}) {
    for (bool strip : {false, true}) {
      auto entries = list_safe_zip_entries(*archive, encoding, strip);
      if (entries) {
        for (const auto& e : *entries) {
          FUZZ_CHECK(e.index < archive->entry_count() && !e.relative_path.empty());
          FUZZ_CHECK(stays_inside(e.relative_path));
        }
      }
    }
  }
  const uint64_t count = std::min<uint64_t>(archive->entry_count(), 16);
  for (uint64_t i = 0; i < count; ++i) {
    read_entry(*archive, i, std::nullopt);
    read_entry(*archive, i, "s3cret");
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  namespace t = nolvo::archive::testing;
  char dir[] = "/tmp/zip_fuzz_seeds.XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string path = std::string(dir) + "/seed.zip";
  std::vector<std::vector<uint8_t>> seeds;
  auto keep = [&](bool written) {
    if (!written) return;
    std::ifstream in(path, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string text = "hello hello hello, a line that repeats a little";
  for (uint16_t method : {t::kStored, t::kDeflate, t::kLzma, t::kXz, t::kZstd, t::kDeflate64}) {
    keep(t::write_raw_zip(path, {{.name = "top/", .data = ""},
                                 {.name = "top/a.txt", .data = text, .method = method},
                                 {.name = "top/\x83\x65\x83\x58\x83\x67.txt", .data = "x", .method = method}}));
  }
  keep(t::write_raw_zip(path, {{.name = "../evil", .data = "x"}, {.name = "b", .data = text, .corrupt_crc = true}}));
  // '\\' separates in names made on Windows and is a name character in names made on Unix.
  keep(t::write_raw_zip(path, {{.name = "a\\b/", .host = kZipHostUnix},
                               {.name = "a\\b/..\\c", .data = text, .host = kZipHostUnix},
                               {.name = "x\\..\\y", .data = "x"}}));
  keep(t::write_raw_zip(path, {{.name = "utf8-\xC3\xA9", .data = text, .method = t::kDeflate, .flags = 1u << 11}},
                        /*zip64_end=*/true));
  keep(t::write_libzip_zip(path, {{.name = "aes", .data = text, .encryption = ZIP_EM_AES_256, .password = "s3cret"},
                                  {.name = "pk", .data = text, .encryption = ZIP_EM_TRAD_PKWARE, .password = "s3cret"}}));
  std::remove(path.c_str());
  ::rmdir(dir);
  return seeds;
}
