/*
 * Builds small ZIP archives in a temporary directory, opens them through ZipArchive and compares
 * what comes back with what was put in. Archives come from the raw fixture, libzip, the zip and 7z
 * command-line tools or an embedded byte table, and some are changed byte by byte before opening.
 * A failure can surface at three stages, opening the archive, opening an entry or reading its
 * data, and the tests pin down which stage reports which error. Most of the reading goes through
 * read_all, and both encryption styles share one table of password cases. The last two tests check
 * the name rules alone and need no archive. The command-line tests need a Unix shell, and the
 * descriptor count needs /proc.
 */
#include "src/archive/internal/zip_reader.hpp"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/faulty_fs.hpp"
#include "src/archive/zip_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::archive {
namespace {

using testing::RawZipEntry;
using nolvo::testing::TempDir;

// Compressible but not trivial content spanning several read chunks.
std::string sample_data(size_t size) {
  // The sequence starts from a fixed seed, so equal sizes give equal text, and a shorter sample is
  // a prefix of a longer one. The unsigned multiplication wraps modulo 2^32 by design.
  std::string out;
  out.reserve(size);
  uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    out += "line " + std::to_string((x >> 16) % 1000) + " of the sample\n";
  }
  // The last line usually overshoots the requested size, so it is cut, perhaps in the middle of a
  // word.
  out.resize(size);
  return out;
}

// Reads until a count of 0, which the reader gives only after its checks passed, so a value
// returned here is verified content. On an error the bytes gathered so far are dropped. `chunk`
// must not be 0: a read into an empty buffer has no count but 0 to return, which would look like
// the end.
ZipResult<std::string> read_all(ZipEntryReader& reader, size_t chunk = 65536) {
  std::string out;
  std::string buffer(chunk, '\0');
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

// For archives that a test expects to open. It uses EXPECT because gtest's ASSERT macros return
// without a value and cannot stand in a function that returns the archive. The error text is
// evaluated only when the expectation fails.
ZipArchive open_or_die(const std::string& path) {
  auto archive = ZipArchive::open(path);
  EXPECT_TRUE(archive.has_value()) << archive.error().message;
  return std::move(*archive);
}

// The `io` flag is what separates a file that cannot be opened from one that opens but holds no
// ZIP directory. I/O failures are worded as Windows system errors, and a directory counts as one:
// it gives code 5, not "Not a zip archive".
TEST(ZipReader, OpenFailuresTellFileFromFormat) {
  TempDir dir;
  auto missing = ZipArchive::open(dir / "missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().io);
  EXPECT_EQ(missing.error().message, "The system cannot find the file specified. (os error 2)");

  auto folder = ZipArchive::open(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().io);
  EXPECT_EQ(folder.error().message, "Access is denied. (os error 5)");

  nolvo::testing::write_file(dir / "text.zip", "this is not an archive");
  auto text = ZipArchive::open(dir / "text.zip");
  ASSERT_FALSE(text);
  EXPECT_FALSE(text.error().io);
  EXPECT_EQ(text.error().message, "Not a zip archive");
}

// Archives are opened through the file system in force, so its faults reach the reader.
TEST(ZipReader, OpensThroughTheFileSystemInForce) {
  TempDir dir;
  nolvo::testing::write_file(dir / "text.zip", "this is not an archive");
  // The text file is written before the faulty layer is put in force, so only the opening under
  // test meets the fault. `faulty` is declared before `scoped` and therefore outlives it, as the
  // scope refers to it until it ends.
  platform::FaultyFileSystem faulty(platform::real_fs());
  faulty.fail_path(platform::FsCall::kOpenFile, dir / "text.zip", platform::win32::kSharingViolation);
  platform::ScopedFileSystem scoped(faulty);
  auto opened = ZipArchive::open(dir / "text.zip");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().io);
  EXPECT_EQ(opened.error().message, platform::SysError{platform::win32::kSharingViolation}.to_string());
  // Exactly one call shows that the opening went through the replaceable file system and was not
  // tried again after the sharing violation.
  EXPECT_EQ(faulty.calls(platform::FsCall::kOpenFile), 1u);
}

// A further handle reads the file that was opened, even once another file took its path, and
// reads beside the first handle on another thread.
TEST(ZipReader, AnotherHandleReadsTheOpenFileOnAnotherThread) {
  TempDir dir;
  std::vector<RawZipEntry> entries;
  for (size_t i = 0; i < 4; ++i) {
    // Sizes grow by entry, 300000, 370000, 440000 and 510000 bytes, so data taken from the wrong
    // entry cannot compare equal.
    entries.push_back({"e" + std::to_string(i), sample_data(300000 + 70000 * i), testing::kDeflate});
  }
  ASSERT_TRUE(testing::write_raw_zip(dir / "a.zip", entries));
  ZipArchive first = open_or_die(dir / "a.zip");
  ASSERT_TRUE(first.shareable());
  std::optional<ZipArchive> second = first.another_handle();
  ASSERT_TRUE(second);
  // The replacement holds a single entry. Had a handle gone back to the path after the rename, its
  // count would be 1 instead of 4 and "e3" would not exist. The rename leaves the first file's
  // data alive as long as a descriptor is open on it.
  ASSERT_TRUE(testing::write_raw_zip(dir / "b.zip", {{"other", "other"}}));
  ASSERT_EQ(std::rename((dir / "b.zip").c_str(), (dir / "a.zip").c_str()), 0);
  ASSERT_EQ(second->entry_count(), entries.size());
  EXPECT_EQ(second->entry(3).value().raw_name, "e3");

  // Each handle reads every entry, at the same time; small chunks interleave the reads.
  auto read_every = [&entries](ZipArchive& archive, std::vector<std::string>& out) {
    for (uint64_t i = 0; i < entries.size(); ++i) {
      // A failure is stored as text in place of the data, so the lambda makes no assertion on the
      // second thread and the comparison below shows the message. Each thread fills its own vector
      // and `entries` is only read, so nothing needs a lock.
      auto reader = archive.open_entry(i);
      auto data = reader ? read_all(*reader, 4096) : ZipResult<std::string>(std::unexpected(reader.error()));
      out.push_back(data ? *data : "failed: " + data.error().message);
    }
  };
  std::vector<std::string> on_thread;
  std::vector<std::string> here;
  std::thread reader([&] { read_every(*second, on_thread); });
  read_every(first, here);
  // The join has to come before the comparison, since `on_thread` is still being written until the
  // other thread ends.
  reader.join();
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(here[i], entries[i].data) << i;
    EXPECT_EQ(on_thread[i], entries[i].data) << i;
  }
}

TEST(ZipReader, EntriesGiveRawNamesFlagsAndSizes) {
  TempDir dir;
  std::string path = dir / "names.zip";
  // The first name is not valid UTF-8 and leaves the UTF-8 flag clear, the second is UTF-8 with
  // the flag set. The third needs an explicit length, because a plain literal would end at its NUL
  // byte.
  ASSERT_TRUE(testing::write_raw_zip(path, {{.name = "\x83\x65\x83\x58\x83\x67.txt", .data = "abc"},
                                            {.name = "caf\xC3\xA9/", .data = "", .flags = kZipFlagUtf8},
                                            {.name = std::string("a\0b", 3), .data = "xy"}}));
  ZipArchive archive = open_or_die(path);
  ASSERT_EQ(archive.entry_count(), 3u);
  auto first = archive.entry(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->raw_name, "\x83\x65\x83\x58\x83\x67.txt");
  EXPECT_EQ(first->size, 3u);
  EXPECT_EQ(first->flags & kZipFlagUtf8, 0);
  EXPECT_FALSE(first->encrypted());
  auto second = archive.entry(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->raw_name, "caf\xC3\xA9/");
  EXPECT_EQ(second->flags & kZipFlagUtf8, kZipFlagUtf8);
  // libzip alone would turn the NUL byte into a space.
  auto third = archive.entry(2);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->raw_name, std::string("a\0b", 3));
  // Index 3 is one past the last entry and must give an error value.
  EXPECT_FALSE(archive.entry(3));
  EXPECT_FALSE(first->made_on_unix());
}

TEST(ZipReader, EntriesGiveTheirHostSystem) {
  TempDir dir;
  std::string path = dir / "hosts.zip";
  ASSERT_TRUE(testing::write_raw_zip(path, {{.name = "dos", .host = 0}, {.name = "unix", .host = kZipHostUnix}}));
  ZipArchive archive = open_or_die(path);
  EXPECT_EQ(archive.entry(0)->host_system, 0);
  EXPECT_FALSE(archive.entry(0)->made_on_unix());
  EXPECT_EQ(archive.entry(1)->host_system, kZipHostUnix);
  EXPECT_TRUE(archive.entry(1)->made_on_unix());
}

TEST(ZipReader, NamesAndFlagsThroughAZip64EndRecord) {
  TempDir dir;
  std::string path = dir / "z64.zip";
  // The final `true` asks the fixture for the Zip64 end record, which two tiny entries would not
  // need by themselves. The NUL in the first name tells whether the bytes come from the directory
  // record itself, as libzip's own name would have a space there.
  ASSERT_TRUE(testing::write_raw_zip(path,
                                     {{.name = std::string("n\0l", 3), .data = "hi", .flags = kZipFlagUtf8},
                                      {.name = "plain", .data = "there"}},
                                     true));
  ZipArchive archive = open_or_die(path);
  ASSERT_EQ(archive.entry_count(), 2u);
  auto info = archive.entry(0);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->raw_name, std::string("n\0l", 3));
  EXPECT_EQ(info->flags & kZipFlagUtf8, kZipFlagUtf8);
  auto reader = archive.open_entry(1);
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all(*reader).value_or("?"), "there");
}

TEST(ZipReader, MethodsDecodeAndCheckTheirCrc) {
  TempDir dir;
  std::string data = sample_data(300000);
  struct Case {
    const char* what;
    uint16_t method;
  };
  // Stored and deflate data is decoded by libzip, the other three methods by the reader's own
  // decoders. Running one body over all of them holds both routes to the same results and the same
  // error text.
  const Case cases[] = {{"stored", testing::kStored}, {"deflate", testing::kDeflate}, {"lzma", testing::kLzma},
                        {"xz", testing::kXz},         {"zstd", testing::kZstd}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir / (std::string(c.what) + ".zip");
    ASSERT_TRUE(testing::write_raw_zip(path, {{.name = "good.txt", .data = data, .method = c.method},
                                              {.name = "bad.txt", .data = data, .method = c.method, .corrupt_crc = true},
                                              {.name = "empty.txt", .data = "", .method = c.method}}));
    ZipArchive archive = open_or_die(path);
    auto good = archive.open_entry(0);
    ASSERT_TRUE(good) << good.error().message;
    // 262144 bytes cannot hold the 300000 byte entry, so even the large buffer takes at least two
    // reads. The damaged entry below is read in 4096 byte pieces, at least 74 of them.
    auto content = read_all(*good, 262144);
    ASSERT_TRUE(content) << content.error().message;
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing both 300000 byte
    // strings.
    EXPECT_TRUE(*content == data);

    // A wrong CRC cannot be known at opening, so open_entry succeeds. The error replaces the final
    // 0 once all data has been decoded.
    auto bad = archive.open_entry(1);
    ASSERT_TRUE(bad) << bad.error().message;
    auto damaged = read_all(*bad, 4096);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, ZipErrorKind::kFailed);
    EXPECT_EQ(damaged.error().message, "CRC error");

    // An empty entry may still have compressed bytes, such as the frame of an xz stream. The
    // decoder has to run through them and report the end without having produced any data.
    auto empty = archive.open_entry(2);
    ASSERT_TRUE(empty) << empty.error().message;
    auto nothing = read_all(*empty);
    ASSERT_TRUE(nothing) << nothing.error().message;
    EXPECT_EQ(*nothing, "");
  }
}

TEST(ZipReader, DataLongerThanRecordedIsRefused) {
  TempDir dir;
  std::string path = dir / "long.zip";
  ASSERT_TRUE(testing::write_raw_zip(path, {{.name = "z.txt", .data = "0123456789", .method = testing::kZstd}}));
  // Shrink the recorded size (central and local header) from 10 to 4.
  std::string bytes = nolvo::testing::read_file(path);
  // In both headers the four-byte uncompressed size stands directly before the two-byte name
  // length, so the pattern is size 10 followed by length 5 for "z.txt". Changing the 10 to 4
  // breaks the match at that position, so the next search from the same `pos` moves on to the
  // other header.
  for (size_t pos = 0; (pos = bytes.find(std::string("\x0A\x00\x00\x00\x05\x00", 6), pos)) != std::string::npos;) {
    bytes[pos] = 4;
  }
  nolvo::testing::write_file(path, bytes);
  ZipArchive archive = open_or_die(path);
  // Confirms that the central header was reached by the patch, so the error below comes from the
  // ten decoded bytes exceeding the recorded four.
  ASSERT_EQ(archive.entry(0)->size, 4u);
  auto reader = archive.open_entry(0);
  ASSERT_TRUE(reader);
  auto content = read_all(*reader);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().message, "Entry size does not match its header");
}

// Replaces the first `from` in `bytes` with `to` (same length).
void patch(std::string& bytes, std::string_view from, std::string_view to) {
  // Equal lengths keep every offset recorded in the archive valid. An ASSERT here leaves only this
  // helper, which is why it returns void.
  size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, to.size(), to);
}

TEST(ZipReader, DictionariesPastTheMemoryLimitAreRefused) {
  TempDir dir;
  std::string path = dir / "dict.zip";
  ASSERT_TRUE(testing::write_raw_zip(path, {{.name = "l", .data = "hello hello", .method = testing::kLzma},
                                            {.name = "x", .data = "hello hello", .method = testing::kXz}}));
  std::string bytes = nolvo::testing::read_file(path);
  // LZMA: the properties after the size field 5 (lc=3 lp=0 pb=2, 1 MiB) now ask for 4 GiB.
  patch(bytes, std::string("\x05\x00\x5D\x00\x00\x10\x00", 7), std::string("\x05\x00\x5D\xFF\xFF\xFF\xFF", 7));
  // xz: the LZMA2 filter's dictionary byte 40 (4 GiB - 1), the block header's CRC-32 redone.
  size_t stream = bytes.find("\xFD" "7zXZ");
  // The magic is written as two adjacent literals because "\xFD7" would be read as one longer hex
  // escape.
  ASSERT_NE(stream, std::string::npos);
  // An xz stream header takes 12 bytes: six of magic, two of flags and four of CRC-32. The first
  // block header follows, and its first byte stores the size as size / 4 - 1, so a stored 2 means
  // (2 + 1) * 4 = 12 bytes.
  size_t block = stream + 12;
  size_t header_size = (static_cast<uint8_t>(bytes[block]) + 1) * 4;
  // 0x21 is the LZMA2 filter id and 0x01 the length of its properties, so the dictionary byte sits
  // two further on. The bound check makes sure that the match lies inside the block header and not
  // in the compressed data.
  size_t filter = bytes.find(std::string("\x21\x01", 2), block);
  ASSERT_LT(filter, block + header_size);
  bytes[filter + 2] = 40;
  // The checksum covers the block header without its own last four bytes and is stored low byte
  // first. With the old value left in place, the header would be rejected as damaged before its
  // dictionary size mattered.
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(&bytes[block]), header_size - 4));
  for (int i = 0; i < 4; ++i) bytes[block + header_size - 4 + i] = static_cast<char>(crc >> (8 * i));
  nolvo::testing::write_file(path, bytes);

  ZipArchive archive = open_or_die(path);
  for (uint64_t index : {0, 1}) {
    // The dictionary size is part of the entry's data, so opening still succeeds and the refusal
    // comes from reading.
    auto reader = archive.open_entry(index);
    ASSERT_TRUE(reader) << reader.error().message;
    auto content = read_all(*reader);
    ASSERT_FALSE(content) << index;
    // The patched dictionaries are just under 4096 MiB, so the reported 4097 counts more than the
    // dictionary alone.
    EXPECT_EQ(content.error().message, "Entry needs 4097 MiB of decoder memory, more than the limit of 256 MiB")
        << index;
  }
  // The same archive unpatched reads.
  ASSERT_TRUE(testing::write_raw_zip(path, {{.name = "l", .data = "hello hello", .method = testing::kLzma}}));
  ZipArchive good = open_or_die(path);
  auto reader = good.open_entry(0);
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all(*reader).value_or("?"), "hello hello");
}

TEST(ZipReader, PpmdIsRefusedAndDeflate64Decoded) {
  TempDir dir;
  std::string path = dir / "d64.zip";
  // The fixture stores "xx" raw: as Deflate64, a stored block whose lengths are cut short.
  ASSERT_TRUE(testing::write_raw_zip(path, {{.name = "a", .data = "xx", .method = testing::kDeflate64},
                                            {.name = "b", .data = "xx", .method = 98}}));
  ZipArchive archive = open_or_die(path);
  // 'x' is 0x78, whose lowest three bits are 0: not the last block, type stored. Four length bytes
  // should follow, but only one byte is left, so the data ends early. The method itself is
  // accepted, hence the successful opening.
  auto deflate64 = archive.open_entry(0);
  ASSERT_TRUE(deflate64) << deflate64.error().message;
  auto content = read_all(*deflate64);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().message, "Compressed data ends early");

  // An undecodable method is refused by open_entry itself, before any read.
  auto ppmd = archive.open_entry(1);
  ASSERT_FALSE(ppmd);
  EXPECT_EQ(ppmd.error().kind, ZipErrorKind::kFailed);
  EXPECT_EQ(ppmd.error().message, "Compression method not supported");
}

struct PasswordCase {
  const char* what;
  std::optional<std::string_view> password;
  ZipErrorKind kind;  // Failed means: opens and reads
};

// ZipErrorKind has no value for success, so kFailed stands for it here. An empty password is a
// given password and must be judged wrong, while nullopt means that none was given.
const PasswordCase kPasswordCases[] = {
    {"right", "s3cret", ZipErrorKind::kFailed},
    {"wrong", "guess", ZipErrorKind::kWrongPassword},
    {"missing", std::nullopt, ZipErrorKind::kPasswordRequired},
    {"empty", "", ZipErrorKind::kWrongPassword},
};

// Tries each password case on the same entry of the same open archive, the right one first. A
// refused opening must therefore leave the archive usable for the next one.
void check_passwords(ZipArchive& archive, uint64_t index, const std::string& content) {
  auto info = archive.entry(index);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->encrypted());
  for (const PasswordCase& c : kPasswordCases) {
    SCOPED_TRACE(c.what);
    auto reader = archive.open_entry(index, c.password);
    if (c.kind == ZipErrorKind::kFailed) {
      ASSERT_TRUE(reader) << reader.error().message;
      // Seven bytes divide neither the 16-byte AES block nor common buffer sizes, so reads end in
      // the middle of blocks and leftover bytes must carry over to the next call.
      auto read = read_all(*reader, 7);
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, content);
      continue;
    }
    if (reader && c.kind == ZipErrorKind::kWrongPassword) {
      // A wrong password can pass the one-byte check of traditional encryption; its data fails.
      EXPECT_EQ(info->encryption_method, ZIP_EM_TRAD_PKWARE);
      auto read = read_all(*reader);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, ZipErrorKind::kWrongPassword);
      continue;
    }
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind, c.kind);
    // Only the missing password has a fixed text to compare; for a wrong one the kind alone
    // counts.
    if (c.kind == ZipErrorKind::kPasswordRequired) {
      EXPECT_EQ(reader.error().message, "Password required to decrypt file");
    }
  }
}

TEST(ZipReader, TraditionalEncryptionFromZipTool) {
  TempDir dir;
  std::string content = sample_data(5000);
  nolvo::testing::write_file(dir / "src/secret.txt", content);
  nolvo::testing::write_file(dir / "src/plain.txt", "open");
  // The second zip run adds to the existing archive without a password, which gives one encrypted
  // entry at index 0 and one plain entry at index 1. Running inside src keeps directory names out
  // of the entries.
  std::string command = "cd '" + dir.path() + "/src' && zip -q -P s3cret ../enc.zip secret.txt && zip -q ../enc.zip plain.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ZipArchive archive = open_or_die(dir / "enc.zip");
  auto info = archive.entry(0);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->encryption_method, ZIP_EM_TRAD_PKWARE);
  check_passwords(archive, 0, content);
  // A password for an entry that is not encrypted is not used.
  auto plain = archive.open_entry(1, "anything");
  ASSERT_TRUE(plain);
  EXPECT_EQ(read_all(*plain).value_or("?"), "open");
}

// Whatever password passes the check byte, data that does not decrypt right is a wrong password.
TEST(ZipReader, TraditionalEncryptionDamagedDataReadsAsWrongPassword) {
  TempDir dir;
  std::string content(20000, 'z');
  nolvo::testing::write_file(dir / "src/secret.txt", content);
  // -0 stores the data without compression, so no decoder can trip over the damage and the CRC is
  // left to find it.
  std::string command = "cd '" + dir.path() + "/src' && zip -q -0 -P s3cret ../enc.zip secret.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string bytes = nolvo::testing::read_file(dir / "enc.zip");
  bytes[5000] ^= 0x01;  // inside the stored, encrypted data
  nolvo::testing::write_file(dir / "enc.zip", bytes);
  ZipArchive archive = open_or_die(dir / "enc.zip");
  // The password is the right one, yet the result is kWrongPassword: for this encryption damaged
  // data cannot be told from a password that passed the check byte by chance.
  auto reader = archive.open_entry(0, "s3cret");
  ASSERT_TRUE(reader) << reader.error().message;
  auto read = read_all(*reader);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ZipErrorKind::kWrongPassword);
}

TEST(ZipReader, AesEncryptionFromLibzip) {
  TempDir dir;
  std::string content = sample_data(300000);
  std::string path = dir / "aes.zip";
  // One entry sets `store` and the other does not, so decryption is checked with and without
  // decompression behind it.
  ASSERT_TRUE(testing::write_libzip_zip(
      path, {{.name = "a256.txt", .data = content, .encryption = ZIP_EM_AES_256, .password = "s3cret"},
             {.name = "a128.txt", .data = content, .encryption = ZIP_EM_AES_128, .password = "s3cret", .store = true}}));
  ZipArchive archive = open_or_die(path);
  check_passwords(archive, 0, content);
  check_passwords(archive, 1, content);
}

// 7-Zip writes AES entries as AE-2: the CRC field is 0 and the authentication code is the only
// check. Stored, deflate and bzip2 data is decoded by libzip, the others here.
TEST(ZipReader, AesEntriesFromSevenZip) {
  // A missing 7z fails the test instead of skipping it, so these entries cannot go unchecked
  // unnoticed.
  ASSERT_EQ(std::system("command -v 7z >/dev/null 2>&1"), 0) << "7z not found: run ./scripts/setup (p7zip-full)";
  TempDir dir;
  std::string content = sample_data(300000);
  nolvo::testing::write_file(dir / "a.txt", content);
  nolvo::testing::write_file(dir / "tiny.txt", "hi");
  const std::pair<std::string, uint16_t> methods[] = {{"Copy", 0}, {"Deflate", 8}, {"BZip2", 12}, {"LZMA", 14}};
  for (std::string em : {"AES256", "AES128"}) {
    for (const auto& [mm, method] : methods) {
      SCOPED_TRACE(em + " " + mm);
      std::string zip = dir / (em + "-" + mm + ".zip");
      std::string command = "cd '" + dir.path() + "' && 7z a -tzip -mm=" + mm + " -ps3cret -mem=" + em + " '" + zip +
                            "' a.txt tiny.txt >/dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0);
      ZipArchive archive = open_or_die(zip);
      ASSERT_EQ(archive.entry_count(), 2u);
      // The header of an AES entry holds the marker 99 as its method. The real one lies in the AES
      // extra field, and that is the one expected here.
      EXPECT_EQ(archive.entry(0)->compression_method, method);
      EXPECT_EQ(archive.entry(0)->encryption_method, em == "AES256" ? ZIP_EM_AES_256 : ZIP_EM_AES_128);
      // The long entry spans many reads, while the two-byte "hi" ends inside its first AES block.
      check_passwords(archive, 0, content);
      check_passwords(archive, 1, "hi");
    }
  }
  // Damaged data of such an entry fails on its authentication code, the only check it has.
  std::string bytes = nolvo::testing::read_file(dir / "AES256-Copy.zip");
  // The Copy archive is uncompressed and a.txt is 300000 bytes long, so offset 5000 lies in its
  // encrypted data. AES runs in counter mode here, so the flip changes a single bit of the content
  // and disturbs nothing else.
  bytes[5000] ^= 0x01;
  nolvo::testing::write_file(dir / "damaged.zip", bytes);
  ZipArchive archive = open_or_die(dir / "damaged.zip");
  auto reader = archive.open_entry(0, "s3cret");
  ASSERT_TRUE(reader) << reader.error().message;
  auto read = read_all(*reader);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ZipErrorKind::kFailed);
}

TEST(ZipReader, AesAuthenticationFailureIsAReadError) {
  TempDir dir;
  std::string path = dir / "aes.zip";
  std::string content(100000, 'q');
  ASSERT_TRUE(testing::write_libzip_zip(
      path, {{.name = "a.txt", .data = content, .encryption = ZIP_EM_AES_256, .password = "pw", .store = true}}));
  // Flip one byte of the encrypted data, well inside the entry.
  std::string bytes = nolvo::testing::read_file(path);
  bytes[5000] ^= 0x01;
  nolvo::testing::write_file(path, bytes);
  ZipArchive archive = open_or_die(path);
  // The password is checked apart from the data, so opening succeeds. The authentication failure
  // is then kFailed, not kWrongPassword as with traditional encryption.
  auto reader = archive.open_entry(0, "pw");
  ASSERT_TRUE(reader) << reader.error().message;
  auto read = read_all(*reader);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ZipErrorKind::kFailed);
}

// An entry of an encryption method libzip does not know is refused before libzip opens it: a
// failed opening there keeps the archive's file open for good.
TEST(ZipReader, AnUnknownEncryptionMethodIsRefusedWithNothingLeftOpen) {
  static const unsigned char kBytes[] = {
      0x50, 0x4b, 0x03, 0x04, 0x33, 0x00, 0x01, 0x00, 0x63, 0x00, 0x8c, 0x95, 0x91, 0x5d, 0x00, 0x00,
      0x00, 0x00, 0x1f, 0x00, 0x00, 0xd1, 0x0b, 0x00, 0x00, 0x00, 0x05, 0x00, 0x0b, 0x00, 0x61, 0x2e,
      0x74, 0x78, 0x74, 0x01, 0x99, 0x07, 0x00, 0x02, 0x00, 0x43, 0x45, 0x01, 0x00, 0x00, 0x70, 0xa9,
      0xf4, 0xd0, 0x32, 0x89, 0xd0, 0x4b, 0xb4, 0x4e, 0x01, 0xb5, 0x33, 0x75, 0x18, 0x62, 0x04, 0x58,
      0x4f, 0x2a, 0xb5, 0x16, 0xf8, 0x86, 0x2f, 0xf3, 0xba, 0x4f, 0x9c, 0x63, 0x4b, 0x50, 0x4b, 0x01,
      0x02, 0x6b, 0x65, 0x79, 0x6c, 0x65, 0x6e, 0x00, 0x00, 0x74, 0x6a, 0x91, 0x5d, 0x00, 0x00, 0x00,
      0x00, 0x1f, 0x00, 0x00, 0x00, 0x77, 0x00, 0x00, 0x00, 0x05, 0x00, 0x2f, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x20, 0x80, 0xa4, 0x81, 0x00, 0x00, 0x00, 0x00, 0x61, 0x2e, 0x74, 0x77, 0x74,
      0x0a, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x18, 0x00, 0xaf, 0x2b, 0xa4, 0xa1,
      0x56, 0x8e, 0x95, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x99, 0x07, 0x00, 0x02, 0x00, 0x41, 0x45, 0x01, 0x00, 0x0a, 0x50, 0x4b, 0x05, 0x06, 0x00,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x62, 0x00, 0x00, 0x00, 0x4d, 0x00, 0x00, 0x00, 0x00,
      0x00,
  };
  TempDir dir;
  // The length is passed explicitly because the bytes contain zeros, at which a C string would
  // end.
  nolvo::testing::write_file(dir / "damaged.zip", std::string(reinterpret_cast<const char*>(kBytes), sizeof kBytes));
  // The iterator holds a descriptor of its own while it counts. Each call includes it, so the two
  // totals stay comparable.
  auto open_descriptors = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const size_t before = open_descriptors();
  // The archive closes at the end of each round, so a descriptor left behind by a refused opening
  // would add up over the rounds and show in the final count.
  for (int round = 0; round < 3; ++round) {
    ZipArchive archive = open_or_die(dir / "damaged.zip");
    ASSERT_EQ(archive.entry_count(), 1u);
    auto refused = archive.open_entry(0, "pw");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Encryption method not supported");
    // What these openings return does not matter here. They repeat the attempt with and without a
    // password, and again on a second handle, to give a leak every chance to show.
    for (std::optional<std::string_view> password : {std::optional<std::string_view>("pw"), std::optional<std::string_view>()}) {
      auto reader = archive.open_entry(0, password);
      if (reader) (void)read_all(*reader);
    }
    if (auto other = archive.another_handle()) {
      auto reader = other->open_entry(0, "pw");
      if (reader) (void)read_all(*reader);
    }
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(ZipReader, EnclosedNames) {
  // The optional keeps two outcomes apart: "" when a name such as "./" has no component left, and
  // nullopt when the name is refused.
  struct Case {
    std::string raw;
    std::optional<std::string> enclosed;
  };
  // In "a/../b" the ".." removes "a" and leaves "b"; in "a/../../b" the second ".." finds nothing
  // to remove, so the name is refused. Device names match in any letter case, also before an
  // extension and with a space before the dot, and "\xC2\xB9" is a superscript one that counts as
  // a digit. The pair of 255 and 256 characters marks the length limit. Byte 0x82 is "é" in code
  // page 437, which is C3 A9 in UTF-8.
  const Case cases[] = {
      {"readme.txt", "readme.txt"},
      {"/etc/hosts", "etc/hosts"},
      {"C:/etc/hosts", "etc/hosts"},
      {"C:\\etc\\hosts", "etc/hosts"},
      {"\\\\server\\share\\x.txt", "x.txt"},
      {"//server/share/x.txt", "x.txt"},
      {"\\/server\\share/x.txt", "x.txt"},
      {"//./device/x.txt", "x.txt"},
      {"///etc/hosts", "etc/hosts"},
      {"a/../b", "b"},
      {"a/./b/", "a/b"},
      {"./", ""},
      {"a/../../b", std::nullopt},
      {"../x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"what?.txt", std::nullopt},
      {"dir/a:b", std::nullopt},
      {"trailing.", std::nullopt},
      {"trailing ", std::nullopt},
      {"tab\there", std::nullopt},
      {"CON", std::nullopt},
      {"con.txt", std::nullopt},
      {"Com1 .log", std::nullopt},
      {"lpt\xC2\xB9", std::nullopt},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {std::string(255, 'n'), std::string(255, 'n')},
      {std::string(256, 'n'), std::nullopt},
      // Not UTF-8: read as code page 437.
      {"\x82t\x82", "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(zip_enclosed_name(c.raw), c.enclosed);
  }
}

// '\\' as a name character: only '/' separates, and a '\\' never makes a component invalid.
TEST(ZipReader, EnclosedNamesWithBackslashAsANameCharacter) {
  struct Case {
    std::string raw;
    std::optional<std::string> enclosed;
  };
  // "..\\x" passes because the whole string is one component and not "..", so nothing is removed.
  // "x\\.." is refused all the same, as one name that ends in a dot. A UNC prefix written with
  // backslashes is no prefix here and stays in the name, while the one written with slashes is
  // still skipped.
  const Case cases[] = {
      {"back\\slash.txt", "back\\slash.txt"},
      {"a\\b/file.txt", "a\\b/file.txt"},
      {"..\\x", "..\\x"},
      {"a\\..\\..\\b", "a\\..\\..\\b"},
      {"\\\\server\\share\\x.txt", "\\\\server\\share\\x.txt"},
      {"\\x", "\\x"},
      {"dir\\", "dir\\"},
      // Everything else is judged as before.
      {"//server/share/x.txt", "x.txt"},
      {"C:/etc/hosts", "etc/hosts"},
      {"/etc/hosts", "etc/hosts"},
      {"a/../b", "b"},
      {"../x", std::nullopt},
      {"a/../../b", std::nullopt},
      {"C:\\etc", "\\etc"},  // the drive is skipped as always; "\\etc" is one name
      {"x\\..", std::nullopt},
      {"what?\\x", std::nullopt},
      {"CON", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(zip_enclosed_name(c.raw, Backslash::kNameChar), c.enclosed);
  }
}

}  // namespace
}  // namespace nolvo::archive
