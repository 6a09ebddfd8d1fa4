// The archive writer on its own: names it refuses, and the rare end record a huge tree needs.
#include "server/zip/zip_writer.hpp"
#include "server/zip_archive_parse.hpp"
#include "server/zip_test_tools.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

namespace vt::server {
namespace {

namespace fs = std::filesystem;

// EXPECT_TRUE records a failed create without ending the test.
ZipWriter open_writer(fs::path const& path) {
  auto out = platform::OutputFile::create(path);
  EXPECT_TRUE(out);
  return ZipWriter(std::move(*out));
}

// add_folder("a") writes the entry "a/", so add_file("a") is a distinct name and succeeds. A
// second use of either name is refused, and the file refusal says "duplicate entry name: a". The
// finished archive holds only the first two entries.
TEST(ZipWriter, RefusesANameItHasAlreadyWritten) {
  test::TempTree tree;
  ZipWriter writer = open_writer(tree.path("a.zip"));
  DeflatedData const empty{0, 0, 2, std::string("\x03\x00", 2), std::nullopt};
  EXPECT_TRUE(writer.add_folder("a"));
  EXPECT_TRUE(writer.add_file("a", empty));  // "a" and "a/" are different entries
  EXPECT_FALSE(writer.add_folder("a"));
  auto again = writer.add_file("a", empty);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "duplicate entry name: a");
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(test::zip::python_names(tree.path("a.zip")), (std::set<std::string>{"a/", "a"}));
}

// 70,000 entries exceed the 16-bit count of the classic end record, so that record holds 0xffff.
// Readers must then take the real count from the Zip64 end record. The test checks both records,
// and that Python's zipfile and unzip read every entry.
TEST(ZipWriter, MoreThan65535EntriesGetTheZip64EndRecordReadersNeed) {
  test::TempTree tree;
  ZipWriter writer = open_writer(tree.path("many.zip"));
  constexpr int kCount = 70'000;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(writer.add_folder("d" + std::to_string(i)));
  ASSERT_TRUE(writer.finish());
  auto const archive = test::zip::parse(test::zip::read_file(tree.path("many.zip")));
  EXPECT_TRUE(archive.has_zip64_end);
  EXPECT_EQ(archive.end_entries_total, 0xffff);
  EXPECT_EQ(archive.entries.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(test::zip::python_names(tree.path("many.zip")).size(), static_cast<std::size_t>(kCount));
  EXPECT_TRUE(test::zip::unzip_accepts(tree.path("many.zip")));
}

}  // namespace
}  // namespace vt::server
