// A built folder archive read back field by field: what goes in, and how every entry is written.
#include "server/zip/zip_build.hpp"
#include "server/zip_archive_parse.hpp"
#include "server/zip_test_tools.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

namespace vt::server {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// The fixed seed gives the same bytes on every run. Random bytes barely shrink under deflate, so
// the 3 MiB file stays large after compression.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(1108);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Repeating lines that differ only in a small counter compress well. The loop appends whole lines
// until it reaches at least n bytes, then resize cuts the last line short, so the result is
// exactly n bytes.
std::string text_bytes(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(s.size() % 97) + " of a compressible text\n";
  s.resize(n);
  return s;
}

// A share with every kind of entry the walk meets.
class ZipArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("share/notes.txt", text_bytes(100'000));
    tree.file("share/Ünïcode déjà.txt", "non-ASCII name");
    tree.file("share/sub/inner.bin", std::string("\0\0\0data\0", 8));
    tree.file("share/sub/deeper/empty.txt", "");
    tree.folder("share/empty-folder");
    // Compresses to more than the in-memory part of an entry: the rest goes through a scratch file.
    tree.file("share/big-random.bin", random_bytes(3 * 1024 * 1024 + 17));
    // The hidden file, the hidden folder, both links and the fifo are all absent from
    // kExpectedNames, so the build must leave each of them out.
    tree.file("share/.hidden", "hidden file");
    tree.file("share/.git/config", "inside a hidden folder");
    tree.link("share/link-to-file", tree.path("share/notes.txt"));
    tree.link("share/link-to-folder", tree.path("share/sub"));
    // mkfifo returns 0 on success. ASSERT_EQ ends SetUp on failure, so no test runs against a
    // share missing its fifo.
    ASSERT_EQ(::mkfifo(tree.path("share/a-fifo").c_str(), 0600), 0);
    // tmp sits beside share, not inside it, so the build's temporary folders never end up in the
    // walked tree.
    tree.folder("tmp");
  }

  // Any ZipFailed text is reported as a non-fatal failure. Every outcome that is not a ZipBuild
  // returns a default ZipBuild, so callers check zip_path for emptiness before using it. The stop
  // flag is local and never set.
  ZipBuild build(unsigned threads) {
    ZipBuildOptions options{tree.path("tmp"), random_zip_dir_name(), ZipLimits{}, threads};
    std::atomic<bool> stop{false};
    ZipOutcome outcome = build_folder_zip(test::zip::open_folder(tree.path("share")), options, stop);
    if (auto* failed = std::get_if<ZipFailed>(&outcome)) ADD_FAILURE() << failed->text;
    if (!std::holds_alternative<ZipBuild>(outcome)) return {};
    return std::get<ZipBuild>(std::move(outcome));
  }

  TempTree tree;
};

// Names are relative to share. Folders carry a trailing slash and appear without their parents'
// files.
std::set<std::string> const kExpectedNames = {"empty-folder/", "sub/",          "sub/deeper/",
                                              "notes.txt",     "Ünïcode déjà.txt", "sub/inner.bin",
                                              "sub/deeper/empty.txt", "big-random.bin"};

TEST_F(ZipArchive, HoldsTheVisibleFoldersAndRegularFilesOnlyFoldersFirst) {
  ZipBuild built = build(3);
  ASSERT_FALSE(built.zip_path.empty());
  EXPECT_EQ(built.zip_path.filename(), "archive.zip");
  EXPECT_TRUE(built.temp_dir.path().filename().string().starts_with("vantorel-zip-"));
  // The size the build reports must match the file actually on disk.
  EXPECT_EQ(built.size, fs::file_size(built.zip_path));

  auto const archive = test::zip::parse(test::zip::read_file(built.zip_path));
  ASSERT_EQ(archive.error, "");
  std::set<std::string> names;
  bool seen_file = false;
  for (auto const& e : archive.entries) {
    names.insert(e.central.name);
    bool const folder = e.central.name.ends_with("/");
    // Once any file has been seen, a folder name after it fails, which enforces the folders-first
    // order.
    EXPECT_FALSE(folder && seen_file) << e.central.name << " comes after a file";
    seen_file = seen_file || !folder;
  }
  EXPECT_EQ(names, kExpectedNames);
  // The set collapses duplicates, so a count larger than the set means some name was written
  // twice.
  EXPECT_EQ(archive.entries.size(), kExpectedNames.size()) << "an entry was written twice";
}

TEST_F(ZipArchive, WritesEveryEntryWithTheFixedFields) {
  ZipBuild built = build(3);
  ASSERT_FALSE(built.zip_path.empty());
  auto const archive = test::zip::parse(test::zip::read_file(built.zip_path));
  ASSERT_EQ(archive.error, "");

  EXPECT_FALSE(archive.has_zip64_end);
  // Both end-record counts are 16-bit fields; here they must equal the number of central headers
  // actually parsed.
  EXPECT_EQ(archive.end_entries_total, archive.entries.size());
  EXPECT_EQ(archive.end_entries_on_disk, archive.entries.size());
  EXPECT_EQ(archive.comment_length, 0);
  for (auto const& e : archive.entries) {
    SCOPED_TRACE(e.central.name);
    bool const folder = e.central.name.ends_with("/");
    bool const ascii = std::all_of(e.central.name.begin(), e.central.name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Each rule is checked on both the central and the local copy of the header, so the two cannot
    // drift apart.
    for (auto const* h : {&e.central, &e.local}) {
      EXPECT_EQ(h->flags, ascii ? 0 : 0x0800);  // only the UTF-8 flag, and only outside ASCII
      EXPECT_EQ(h->method, folder ? 0 : 8);
      EXPECT_EQ(h->time, 0);        // 00:00:00
      EXPECT_EQ(h->date, 0x0021);   // 1980-01-01
      EXPECT_EQ(h->extra_length, 0);
      EXPECT_NE(h->compressed_size, 0xffffffffu);  // no ZIP64 markers
      EXPECT_NE(h->size, 0xffffffffu);
    }
    EXPECT_EQ(e.local.name, e.central.name);
    EXPECT_EQ(e.local.crc, e.central.crc);
    EXPECT_EQ(e.local.compressed_size, e.central.compressed_size);
    EXPECT_EQ(e.local.size, e.central.size);
    EXPECT_EQ(e.version_made_by >> 8, 3);  // Unix
    EXPECT_EQ(e.comment_length, 0);
    EXPECT_EQ(e.disk, 0);
    // The upper 16 bits hold the Unix mode: 040755 is a folder with rwxr-xr-x, and 0100644 is a
    // regular file with rw-r--r--.
    EXPECT_EQ(e.external_attributes >> 16, folder ? 040755u : 0100644u);
    if (folder) {
      EXPECT_EQ(e.central.size, 0u);
      EXPECT_EQ(e.central.compressed_size, 0u);
      continue;
    }
    // The entry name, used as a relative path, leads back to the source file in share, including
    // names in nested folders.
    std::string const content = test::zip::read_file(tree.path("share") / fs::path(e.central.name));
    EXPECT_EQ(e.central.size, content.size());
    EXPECT_EQ(e.central.crc, test::zip::crc_of(content));
    // The stored bytes must equal a reference level-6 raw deflate exactly, so changing the
    // compression level or strategy fails this test.
    EXPECT_TRUE(e.data == test::zip::raw_deflate6(content)) << "not zlib's level-6 raw deflate of the file";
  }
}

TEST_F(ZipArchive, OutsideReadersAcceptIt) {
  ZipBuild built = build(3);
  ASSERT_FALSE(built.zip_path.empty());
  EXPECT_TRUE(test::zip::unzip_accepts(built.zip_path));
  EXPECT_EQ(test::zip::python_names(built.zip_path), kExpectedNames);
}

TEST_F(ZipArchive, ComesOutTheSameWhateverTheNumberOfDeflatingThreads) {
  // The temporary ZipBuild lives until the end of the full expression, so its file is read before
  // the guard removes it.
  std::string const serial = test::zip::read_file(build(1).zip_path);
  for (unsigned threads : {2u, 4u, 16u}) {
    SCOPED_TRACE(threads);
    ZipBuild parallel = build(threads);
    // Byte-for-byte equality means the thread count changes neither entry order nor any offset.
    EXPECT_TRUE(test::zip::read_file(parallel.zip_path) == serial);
  }
}

TEST_F(ZipArchive, DroppingTheBuildRemovesItsFolder) {
  {
    ZipBuild built = build(2);
    ASSERT_TRUE(fs::exists(built.zip_path));
    EXPECT_EQ(test::zip::zip_folders_in(tree.path("tmp")), 1);
    // owner_all is 0700, so only the owner can enter the temporary folder.
    EXPECT_EQ(fs::status(built.temp_dir.path()).permissions(), fs::perms::owner_all);
  }
  // Leaving the block destroyed the ZipBuild, which must take its temporary folder with it.
  EXPECT_EQ(test::zip::zip_folders_in(tree.path("tmp")), 0);
}

}  // namespace
}  // namespace vt::server
