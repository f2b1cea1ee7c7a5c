// Arbitrary bytes as a stored user file (user-settings.json and its kin): the status read that
// start-up serves, and repair with and without a back-up. Status and repair agree on what is
// damaged; repair never loses a good file nor restores a damaged back-up.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/startup_storage_bootstrap.hpp"

using namespace nolvo::startup_storage_bootstrap;

namespace {

// A folder of this process, on tmpfs: repair syncs what it writes, which is slow on a disk.
struct Folder {
  Folder() {
    char name[] = "/dev/shm/storage_file_fuzz.XXXXXX";
    FUZZ_CHECK(mkdtemp(name) != nullptr);
    path = name;
  }
  ~Folder() { ::rmdir(path.c_str()); }
  std::string path;
};

const std::string& folder() {
  static const Folder dir;
  return dir.path;
}

void write(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good());
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string file = folder() + "/user-settings.json";
  const std::string backup = file + ".backup";
  write(file, bytes);
  auto status = read_storage_file_status(file, "__schemaVersion");
  FUZZ_CHECK(status.status == "ready" || status.status == "invalid" || status.status == "error");
  FUZZ_CHECK((status.status == "ready") == !status.error.has_value());
  FUZZ_CHECK(status.status != "ready" || status.data.is_object());

  // A good back-up, then the input as the back-up of a damaged file.
  write(backup, R"({"good":true})");
  auto recovery = repair_storage_file(file);
  FUZZ_CHECK(recovery.has_value() == (status.status != "ready"));
  if (!recovery) {
    FUZZ_CHECK(read(file) == bytes && read(backup) == bytes);
  } else {
    FUZZ_CHECK(*recovery == StorageRecovery::kRestoredFromBackup);
    FUZZ_CHECK(read(file) == R"({"good":true})");
  }
  write(file, "{");
  write(backup, bytes);
  recovery = repair_storage_file(file);
  FUZZ_CHECK(recovery.has_value());
  FUZZ_CHECK((*recovery == StorageRecovery::kRestoredFromBackup) == (status.status == "ready"));
  std::remove(file.c_str());
  std::remove(backup.c_str());
  std::remove((file + ".corrupt").c_str());
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const std::string texts[] = {
      R"({"__schemaVersion": 3, "theme": {"name": "dark", "accent": [1, 2, 3]}})",
      R"({"__schemaVersion": -7, "a": 1, "a": 2})",
      R"({"__schemaVersion": 18446744073709551615, "x": 1.5e300})",
      "\xEF\xBB\xBF{}",
      "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}",
      "[1]",
      "{\"a\":\"\xff\"}",
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const std::string& t : texts) seeds.emplace_back(t.begin(), t.end());
  return seeds;
}
