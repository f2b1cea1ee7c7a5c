// Extraction of downloaded helper-program archives: format choice, tar layouts through gzip and
// xz, unsafe entries, links, corrupt streams and the memory bound of the spooled decoding.

#include <lzma.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "src/archive/zip_fixture.hpp"
#include "src/extensions/internal/archive_extract.hpp"
#include "src/extensions/tar_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::extensions {
namespace {

using testing::make_tar;
using testing::TarFixtureEntry;
using ::nolvo::testing::read_file;
using ::nolvo::testing::write_file;

// Every path below `dir`, relative, folders ending in '/', sorted.
std::vector<std::string> tree(const std::string& dir, const std::string& prefix = "") {
  // Descends by calling itself with a longer prefix, so a file "tool.exe" in "bin" gives the two
  // items "bin/" and "bin/tool.exe".
  std::vector<std::string> out;
  (void)platform::real_fs().list_dir(dir, [&](std::string_view name) {
    const std::string path = dir + "/" + std::string(name);
    struct stat st;
    // lstat does not follow links, so a link to a folder appears as a plain name and is never
    // entered. A name that cannot be examined is listed too and not dropped.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      out.push_back(prefix + std::string(name) + "/");
      for (std::string& below : tree(path, prefix + std::string(name) + "/")) out.push_back(std::move(below));
    } else {
      out.push_back(prefix + std::string(name));
    }
  });
  // Sorting goes by byte value, which expected lists must follow: "README" comes before "bin/",
  // and "lib/" before "lib/a.dll".
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ArchiveFormat, ChosenFromTheLowerCasedUrlEnding) {
  // A case without a format stands for a URL that must be refused. An ending followed by a query
  // is one of these, since the whole URL is matched.
  struct Case {
    std::string url;
    std::optional<DownloadedArchiveFormat> format;
  } cases[] = {
      {"https://h/tool.zip", DownloadedArchiveFormat::kZip},
      {"https://h/tool.TAR.GZ", DownloadedArchiveFormat::kTarGz},
      {"https://h/tool.tgz", DownloadedArchiveFormat::kTarGz},
      {"https://h/tool.tar.xz", DownloadedArchiveFormat::kTarXz},
      {"https://h/tool.TXZ", DownloadedArchiveFormat::kTarXz},
      {"https://h/tool.tar.bz2", std::nullopt},
      {"https://h/x.z", std::nullopt},
      {"https://h/tool.zip?x=1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto format = archive_format_for_url(c.url);
    if (c.format) {
      ASSERT_TRUE(format) << c.url;
      EXPECT_EQ(*format, *c.format) << c.url;
    } else {
      ASSERT_FALSE(format) << c.url;
      // The message must repeat the URL exactly as passed in.
      EXPECT_EQ(format.error().message, "Unsupported archive format for URL: " + c.url);
    }
  }
}

// Gives each test a temporary folder with an empty "out" in it. The archive is written next to
// "out", which puts the spool file there too, where expect_no_spool can find it.
class TarExtract : public ::testing::Test {
 protected:
  // Writes `tar` compressed by the URL's ending and extracts it into a fresh "out".
  Result<void> extract(const std::string& tar, const std::string& url = "https://h/t.tar.xz") {
    // The name has no ending, so the format can be told only from the URL.
    const std::string archive = tmp_ / "download_archive";
    // Both ".tar.xz" and ".txz" end in "xz"; any other URL gets gzip bytes.
    write_file(archive, url.ends_with("xz") ? testing::xz_bytes(tar) : testing::gzip_bytes(tar));
    return extract_downloaded_archive(archive, out_, url);
  }

  // The work folder holds only the archive and the output afterwards (the spool is gone).
  void expect_no_spool() {
    // The 2 stands for the archive and the "out/" folder itself. With three items inside "out" the
    // work folder must list five, and a leftover spool file would make it six.
    EXPECT_EQ(tree(tmp_.path()).size(), tree(out_).size() + 2) << ::testing::PrintToString(tree(tmp_.path()));
  }

  ::nolvo::testing::TempDir tmp_;
  // The initialiser uses `tmp_`, so this member must stay declared after it.
  std::string out_ = [this] {
    std::string out = tmp_ / "out";
    ::mkdir(out.c_str(), 0755);
    return out;
  }();
};

// Runs each layout through both decoders. A common top folder disappears from the output, but a
// folder entry with nothing below it is kept, and a leading "." is not treated as a folder to
// strip. The 150-character name is longer than the 100 bytes of a tar header's name field, so it
// needs the long-name form.
TEST_F(TarExtract, LayoutsThroughGzipAndXz) {
  struct Case {
    std::string what;
    std::vector<TarFixtureEntry> entries;
    std::vector<std::string> expected;
  } cases[] = {
      {"single top folder stripped",
       {{.name = "tool-1.2/", .type = '5'}, {.name = "tool-1.2/bin/tool.exe", .data = "T"}, {.name = "tool-1.2/README", .data = "R"}},
       {"README", "bin/", "bin/tool.exe"}},
      {"file at the top keeps all paths",
       {{.name = "tool.exe", .data = "T"}, {.name = "lib/a.dll", .data = "A"}},
       {"lib/", "lib/a.dll", "tool.exe"}},
      {"different tops", {{.name = "a/x", .data = "x"}, {.name = "b/y", .data = "y"}}, {"a/", "a/x", "b/", "b/y"}},
      {"a lone folder", {{.name = "a/", .type = '5'}}, {"a/"}},
      {"missing folder entries made",
       {{.name = "deep/er/f", .data = "f"}, {.name = "g", .data = "g"}},
       {"deep/", "deep/er/", "deep/er/f", "g"}},
      {"leading dot only",
       {{.name = "./tool-1.2/bin/tool.exe", .data = "T"}, {.name = "./tool-1.2/README", .data = "R"}},
       {"tool-1.2/", "tool-1.2/README", "tool-1.2/bin/", "tool-1.2/bin/tool.exe"}},
      {"long, pax and prefixed names",
       {{.name = "top/" + std::string(150, 'l'), .data = "L", .long_name = true},
        {.name = "top/p\xC3\xA4x", .data = "P", .pax_path = true},
        {.name = "file", .data = "F", .prefix = "top/pre"}},
       {std::string(150, 'l'), "pre/", "pre/file", "p\xC3\xA4x"}},
      {"empty tar", {}, {}},
  };
  for (const std::string url : {"https://h/t.tar.xz", "https://h/t.tgz"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + " " + url);
      // The output folder is made anew for each case, so files of an earlier layout cannot satisfy
      // or spoil the comparison.
      ASSERT_TRUE(platform::real_fs().remove_tree(out_));
      ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
      auto r = extract(make_tar(c.entries), url);
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(tree(out_), c.expected);
      expect_no_spool();
    }
  }
}

// The harmless entry comes first in the tar. An extraction that checked paths only while writing
// would already have created it, so the empty output shows that all paths are checked beforehand.
TEST_F(TarExtract, UnsafePathsRefusedBeforeAnythingIsWritten) {
  for (const std::string bad : {"../evil", "/etc/x", "C:x", "a/../b", "a\\..\\b"}) {
    // Types 2 and 1 are symbolic and hard links. They are never written, yet a bad path in one
    // still rejects the whole archive.
    for (char type : {'0', '2', '1'}) {
      SCOPED_TRACE(bad + " type " + type);
      auto r = extract(make_tar({{.name = "ok/tool.exe", .data = "T"}, {.name = bad, .data = "/x", .type = type}}));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "Tar contains unsafe path entry");
      EXPECT_TRUE(tree(out_).empty());
      expect_no_spool();
    }
  }
}

// Entries of other types are passed over without an error, and the files before and after them are
// still extracted.
TEST_F(TarExtract, LinksAndOtherEntriesAreNotCreated) {
  auto r = extract(make_tar({{.name = "tool.exe", .data = "T", .mode = 0755},
                             {.name = "link", .data = "/etc/passwd", .type = '2'},
                             {.name = "hard", .data = "tool.exe", .type = '1'},
                             {.name = "fifo", .type = '6'},
                             {.name = "lib.so", .data = "L", .mode = 0640}}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(tree(out_), (std::vector<std::string>{"lib.so", "tool.exe"}));
  struct stat st;
  ASSERT_EQ(::stat((out_ + "/tool.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((out_ + "/lib.so").c_str(), &st), 0);
  // Only the execute bits are compared, because the process's umask can change the other bits of a
  // newly created file.
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(TarExtract, CorruptStreamsAndHeadersWriteNothing) {
  // Entry "a" takes a 512-byte header and one 512-byte data block, so the header of "b" begins at
  // offset 1024. The offsets below rely on this.
  const std::string tar = make_tar({{.name = "a", .data = "A"}, {.name = "b", .data = std::string(5000, 'b')}});
  std::string xz = testing::xz_bytes(tar);
  // Damages a byte in the middle, leaving the stream's start intact so that the format is still
  // recognised.
  xz[xz.size() / 2] ^= 0x55;
  std::string gz = testing::gzip_bytes(tar);
  // A gzip member ends with 8 bytes of checksum and length. Cutting 12 removes these and the last
  // 4 bytes of compressed data, so the input ends inside the member.
  gz.resize(gz.size() - 12);
  std::string bad_sum = tar;
  // Byte 90 lies within the 100-byte name field. Changing it alters the header's sum but not the
  // stored checksum.
  bad_sum[1024 + 90] ^= 1;  // the second header's name
  // Keeps the whole header of "b" and none of the 5000 bytes it announces.
  std::string cut = tar.substr(0, 1024 + 512);  // second entry's data missing
  struct Case {
    std::string url, bytes, error;
  } cases[] = {
      {"https://h/t.tar.xz", xz, "Failed to read tar stream: compressed data is corrupt"},
      {"https://h/t.tar.gz", gz, "Failed to read tar stream: unexpected end of file"},
      {"https://h/t.tar.gz", "not gzip", "Failed to read tar stream: incorrect header check"},
      {"https://h/t.tar.xz", testing::xz_bytes(bad_sum), "Failed to read tar entry: archive header checksum mismatch"},
      {"https://h/t.tar.xz", testing::xz_bytes(cut), "Failed to read tar entry: unexpected end of archive"},
  };
  // The last two cases are intact xz streams around a damaged tar, so their errors come from the
  // tar reader and not from the decoder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    write_file(tmp_ / "download_archive", c.bytes);
    auto r = extract_downloaded_archive(tmp_ / "download_archive", out_, c.url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_TRUE(tree(out_).empty());
    expect_no_spool();
  }
  // Opening the archive fails before a spool file is created. Only the start of the message is
  // compared, as the rest comes from the system.
  auto missing = extract_downloaded_archive(tmp_ / "nothing", out_, "https://h/t.tar.xz");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Failed to open tar.xz file: ")) << missing.error().message;
}

TEST_F(TarExtract, EveryGzipMemberAndXzStreamIsRead) {
  const std::string tar = make_tar({{.name = "a", .data = std::string(3000, 'a')}, {.name = "b", .data = "B"}});
  // 1536 bytes are the header of "a" and the first 1024 of its 3000 data bytes. The cut falls
  // inside the file, so a decoder that stopped after the first part would leave its data
  // incomplete.
  const std::string head = tar.substr(0, 1536);
  const std::string tail = tar.substr(1536);
  struct Case {
    std::string url, bytes;
  } cases[] = {
      {"https://h/t.tgz", testing::gzip_bytes(head) + testing::gzip_bytes(tail) + std::string(700, '\0')},
      {"https://h/t.txz", testing::xz_bytes(head) + testing::xz_bytes(tail)},
  };
  // The gzip case also ends in 700 zero bytes, which must be skipped as padding and not taken for
  // another member.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    write_file(tmp_ / "download_archive", c.bytes);
    auto r = extract_downloaded_archive(tmp_ / "download_archive", out_, c.url);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_file(out_ + "/a"), std::string(3000, 'a'));
    EXPECT_EQ(read_file(out_ + "/b"), "B");
  }
}

// The ZIP holds no folder entries, so "bin/" in the result has to be created from the file's path.
// The upper-case ending checks that the URL is matched without regard to case.
TEST_F(TarExtract, ZipGoesThroughTheArchiveSubsystemWithoutItsTopFolder) {
  ASSERT_TRUE(archive::testing::write_raw_zip(tmp_ / "download_archive",
                                               {{.name = "tool-1.2/bin/tool.exe", .data = "T"}, {.name = "tool-1.2/README", .data = "R"}}));
  auto r = extract_downloaded_archive(tmp_ / "download_archive", out_, "https://h/tool.ZIP");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(tree(out_), (std::vector<std::string>{"README", "bin/", "bin/tool.exe"}));
}

// Peak resident memory of this process in KiB, after resetting it when `reset`.
long peak_rss_kib(bool reset) {
  // On Linux, writing 5 to this file resets the peak to the current resident size. The temporary
  // stream is closed at the end of the statement, so the reset is done before the status is read.
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmHWM:" has 6 characters. std::stol skips the blanks after it and stops at the unit.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  // Reached when the status file cannot be read or has no such line.
  return -1;
}

TEST_F(TarExtract, ZerosBombDecodesToDiskNotMemory) {
  constexpr uint64_t kSize = 256u << 20;
  {
    // tar.xz of one file of zeros, encoded in pieces.
    lzma_stream strm = LZMA_STREAM_INIT;
    // Preset 0 is the fastest one, and zeros compress well even with it.
    ASSERT_EQ(lzma_easy_encoder(&strm, 0, LZMA_CHECK_CRC64), LZMA_OK);
    std::ofstream file(tmp_ / "download_archive", std::ios::binary);
    std::string out(1 << 20, '\0');
    // Encodes one piece and writes whatever output appears. The encoder keeps its state between
    // calls, so the pieces join into one stream.
    auto feed = [&](std::string_view in, lzma_action action) {
      strm.next_in = reinterpret_cast<const uint8_t*>(in.data());
      strm.avail_in = in.size();
      for (;;) {
        strm.next_out = reinterpret_cast<uint8_t*>(out.data());
        strm.avail_out = out.size();
        lzma_ret ret = lzma_code(&strm, action);
        file.write(out.data(), static_cast<std::streamsize>(out.size() - strm.avail_out));
        // While running, a piece is done when its input is used up and the output buffer was not
        // filled; a full buffer could mean more is waiting. When finishing, only the end of the
        // stream stops the loop.
        if (ret == LZMA_STREAM_END || (strm.avail_in == 0 && strm.avail_out != 0 && action == LZMA_RUN)) return;
        ASSERT_EQ(ret, LZMA_OK);
      }
    };
    feed(testing::tar_header("top/zeros.bin", '0', kSize), LZMA_RUN);
    const std::string zeros(1 << 20, '\0');
    // Feeds 256 pieces of 1 MiB. The total is a multiple of 512, so the file's data needs no
    // padding before the end of the tar.
    for (uint64_t i = 0; i < kSize / zeros.size(); ++i) feed(zeros, LZMA_RUN);
    // A tar ends with two zero blocks of 512 bytes each.
    feed(std::string(1024, '\0'), LZMA_FINISH);
    lzma_end(&strm);
  }
  // The peak is reset only after the archive has been built, so the encoder's memory does not hide
  // growth during the extraction.
  const long before = peak_rss_kib(true);
  // The default limits apply. Their lower bound of 1 GiB lets the 256 MiB through however small
  // the archive is.
  auto r = extract_downloaded_archive(tmp_ / "download_archive", out_, "https://h/zeros.tar.xz");
  const long after = peak_rss_kib(false);
  ASSERT_TRUE(r) << r.error().message;
  struct stat st;
  ASSERT_EQ(::stat((out_ + "/zeros.bin").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kSize);
  // The values are in KiB, so the allowed growth is 32 MiB, an eighth of the decoded size. Holding
  // the decoded data in memory would far exceed it.
  EXPECT_LT(after - before, 32 * 1024) << "peak RSS grew by " << (after - before) << " KiB";
  expect_no_spool();
}

// The decoded stream may be 256 times the archive, within the limits; past that the extraction
// fails as a stream error, and neither the spool nor any output is left.
TEST_F(TarExtract, DecodedStreamBoundedByTheArchivesSize) {
  std::string noise(2 << 20, '\0');
  // A fixed start value makes the noise the same in every run. It hardly compresses, so its
  // archive stays about as large as the data.
  uint64_t state = 88172645463325252u;
  for (char& c : noise) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = static_cast<char>(state);
  }
  // 4 MiB of zeros would need an archive of at least 16 KiB to stay within 256 times its size, and
  // they compress to less than that.
  const std::string zeros(4 << 20, '\0');
  struct Case {
    std::string what;
    std::string data;
    SpoolLimits limits;
    bool passes;
  } cases[] = {
      {"zeros past 256 times the archive", zeros, {.min = 64 << 10, .max = 1ull << 30}, false},
      {"zeros under the lower limit", zeros, {.min = 8 << 20, .max = 1ull << 30}, true},
      {"noise under 256 times the archive", noise, {.min = 64 << 10, .max = 1ull << 30}, true},
      {"noise over the upper limit", noise, {.min = 64 << 10, .max = 1 << 20}, false},
  };
  for (const std::string url : {"https://h/t.tar.xz", "https://h/t.tgz"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + " " + url);
      ASSERT_TRUE(platform::real_fs().remove_tree(out_));
      ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
      // Both entries share "top", which is stripped, so the data is expected directly in the
      // output folder.
      const std::string tar = make_tar({{.name = "top/data.bin", .data = c.data}, {.name = "top/after", .data = "a"}});
      const std::string archive = tmp_ / "download_archive";
      write_file(archive, url.ends_with("xz") ? testing::xz_bytes(tar) : testing::gzip_bytes(tar));
      auto r = extract_downloaded_archive(archive, out_, url, c.limits);
      if (c.passes) {
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(read_file(out_ + "/data.bin"), c.data);
      } else {
        ASSERT_FALSE(r);
        // The number in the message depends on the compressed size, so only the text before it is
        // compared.
        EXPECT_TRUE(r.error().message.starts_with("Failed to read tar stream: decoded data exceeds the limit of "))
            << r.error().message;
        EXPECT_EQ(tree(out_), std::vector<std::string>{});
      }
      expect_no_spool();
    }
  }
}

// The same bound for ZIP archives, by the sizes their files record: past it nothing is written.
TEST_F(TarExtract, ZipUnpackedSizeBoundedByTheArchivesSize) {
  using archive::testing::kDeflate;
  // Deflate shrinks these zeros to a few KiB, so 256 times the archive stays well below 4 MiB.
  // With three such files and a limit of 6 MiB, each would fit alone but the second already
  // exceeds the total.
  const std::string zeros(4 << 20, '\0');
  struct Case {
    std::string what;
    std::vector<archive::testing::RawZipEntry> entries;
    SpoolLimits limits;
    bool passes;
  } cases[] = {
      {"zeros past 256 times the archive", {{.name = "top/zeros", .data = zeros, .method = kDeflate}},
       {.min = 64 << 10, .max = 1ull << 30}, false},
      {"zeros under the lower limit", {{.name = "top/zeros", .data = zeros, .method = kDeflate}},
       {.min = 8 << 20, .max = 1ull << 30}, true},
      {"many files past the limit together",
       {{.name = "top/a", .data = zeros, .method = kDeflate}, {.name = "top/b", .data = zeros, .method = kDeflate},
        {.name = "top/c", .data = zeros, .method = kDeflate}},
       {.min = 6 << 20, .max = 1ull << 30}, false},
      {"stored data over the upper limit", {{.name = "top/s", .data = std::string(2 << 20, 's')}},
       {.min = 64 << 10, .max = 1 << 20}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is removed and, unlike in the tar tests, not made again. A refused archive can
    // then be shown not to have created it.
    if (::nolvo::testing::entry_exists(out_)) {
      ASSERT_TRUE(platform::real_fs().remove_tree(out_));
    }
    const std::string archive = tmp_ / "download_archive";
    ASSERT_TRUE(archive::testing::write_raw_zip(archive, c.entries));
    auto r = extract_downloaded_archive(archive, out_, "https://h/t.zip", c.limits);
    if (c.passes) {
      ASSERT_TRUE(r) << r.error().message;
      // The one case that passes holds "top/zeros", which lands directly in the output once the
      // top folder is stripped.
      EXPECT_EQ(read_file(out_ + "/zeros"), zeros);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with("Failed to read zip archive: decoded data exceeds the limit of "))
          << r.error().message;
      // The recorded sizes are added up before extraction starts, so a refusal must leave not even
      // an empty folder.
      EXPECT_FALSE(::nolvo::testing::entry_exists(out_));
    }
  }
}

}  // namespace
}  // namespace nolvo::extensions
