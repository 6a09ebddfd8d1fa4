// The file side shared by both upload routes: numbered free names, the target folder, the move
// into place, and the texts of a failed write.
#include "server/upload_common.hpp"

#include "support/temp_tree.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

namespace vt::server {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

std::string read_file(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(CandidateName, NumbersGoBeforeTheLastExtension) {
  constexpr auto cases = std::to_array<std::tuple<std::string_view, int, std::string_view>>({
      {"photo.jpg", 1, "photo.jpg"},
      {"photo.jpg", 2, "photo (2).jpg"},
      {"a.tar.gz", 2, "a.tar (2).gz"},
      {".env", 2, ".env (2)"},
      {"README", 500, "README (500)"},
      {"..x", 3, ". (3).x"},
      {"trailing.", 2, "trailing (2)."},
  });
  for (auto const& [name, n, candidate] : cases) {
    SCOPED_TRACE(std::string(name) + " #" + std::to_string(n));
    EXPECT_EQ(candidate_name(name, n), candidate);
  }
}

class UploadFiles : public ::testing::Test {
 protected:
  TempTree tree;
  fs::path uploads = fs::canonical(tree.folder("share/_uploads"));
};

TEST_F(UploadFiles, FreeNameSkipsTakenNamesAndFoldersAndReservesAnEmptyFile) {
  tree.file("share/_uploads/photo.jpg", "old");
  tree.file("share/_uploads/photo (2).jpg", "old");
  tree.folder("share/_uploads/photo (3).jpg");
  auto reserved = free_file_name(uploads, "photo.jpg");
  ASSERT_TRUE(reserved);
  EXPECT_EQ(*reserved, uploads / "photo (4).jpg");
  EXPECT_EQ(fs::file_size(*reserved), 0u);
  EXPECT_EQ(read_file(uploads / "photo.jpg"), "old");

  auto next = free_file_name(uploads, "photo.jpg");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->filename(), "photo (5).jpg");
}

TEST_F(UploadFiles, FreeNameGivesUpAfterFiveHundredCandidates) {
  for (int n = 1; n <= kLastNameCandidate; ++n) tree.file("share/_uploads/" + candidate_name("full.txt", n));
  auto reserved = free_file_name(uploads, "full.txt");
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().text, "no free file name");
  EXPECT_FALSE(fs::exists(uploads / "full (501).txt"));
}

TEST_F(UploadFiles, FreeNameStopsAtAnErrorOtherThanExists) {
  auto reserved = free_file_name(uploads / "missing-folder", "a.txt");
  ASSERT_FALSE(reserved);
  EXPECT_NE(reserved.error().text.find("(os error 2)"), std::string::npos) << reserved.error().text;
}

TEST_F(UploadFiles, TargetFolderIsCreatedInsideUploadsOnly) {
  tree.folder("outside");
  tree.link("share/_uploads/escape", "../../outside");
  tree.file("share/_uploads/blocked", "a file where a folder should be");

  auto made = make_target_folder(uploads, {"my docs", "2024"});
  ASSERT_TRUE(std::holds_alternative<fs::path>(made));
  EXPECT_EQ(std::get<fs::path>(made), uploads / "my docs" / "2024");
  EXPECT_TRUE(fs::is_directory(uploads / "my docs" / "2024"));
  EXPECT_EQ(std::get<fs::path>(make_target_folder(uploads, {})), uploads);

  struct Case {
    std::vector<std::string> pieces;
    unsigned status;
    std::string_view body;
  };
  std::array<Case, 3> const refused = {{
      {{"escape"}, 403, R"({"ok":false,"error":"forbidden"})"},
      {{"escape", "new"}, 403, R"({"ok":false,"error":"forbidden"})"},
      {{"blocked", "sub"}, 500, R"({"ok":false,"error":"mkdir_failed"})"},
  }};
  for (auto const& [pieces, status, body] : refused) {
    SCOPED_TRACE(pieces.back());
    auto result = make_target_folder(uploads, pieces);
    ASSERT_TRUE(std::holds_alternative<Reply>(result));
    EXPECT_EQ(std::get<Reply>(result).status, status);
    EXPECT_EQ(std::get<Reply>(result).body, body);
  }
  EXPECT_FALSE(fs::exists(tree.path("outside/new")));
}

TEST_F(UploadFiles, MoveIntoPlaceReplacesOnlyAnEmptyReservation) {
  fs::path const part = tree.file("share/_uploads/.vtupload-x.part", "new bytes");
  fs::path const reserved = tree.file("share/_uploads/a.txt", "");
  ASSERT_TRUE(move_into_place(part, reserved));
  EXPECT_EQ(read_file(reserved), "new bytes");
  EXPECT_FALSE(fs::exists(part));

  // Someone wrote into the reserved file meanwhile: their bytes win, the part file stays.
  fs::path const part2 = tree.file("share/_uploads/.vtupload-y.part", "upload");
  fs::path const taken = tree.file("share/_uploads/b.txt", "owner's text");
  auto moved = move_into_place(part2, taken);
  EXPECT_FALSE(moved);
  EXPECT_EQ(read_file(taken), "owner's text");
  EXPECT_TRUE(fs::exists(part2));

  // A reservation the owner deleted is no obstacle.
  fs::path const part3 = tree.file("share/_uploads/.vtupload-z.part", "z");
  ASSERT_TRUE(move_into_place(part3, uploads / "gone.txt"));
  EXPECT_EQ(read_file(uploads / "gone.txt"), "z");
}

TEST(PartName, HiddenAndFreshEveryTime) {
  std::string const name = new_part_name();
  EXPECT_NE(name, new_part_name());
  ASSERT_EQ(name.size(), std::string_view(".vtupload-").size() + 64 + std::string_view(".part").size());
  EXPECT_TRUE(name.starts_with(".vtupload-") && name.ends_with(".part"));
  EXPECT_EQ(name.substr(10, 64).find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(UploadErrorKey, FullDiskAndQuotaGetTheirOwnText) {
  auto const disk_full = upload_error(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_TRUE(disk_full.disk_full);
  EXPECT_EQ(disk_full.text, "No space left on device (os error 28)");
  EXPECT_EQ(upload_error_key("de", disk_full), i18n::visitor_text("de", "uploadDiskFull"));
  EXPECT_TRUE(upload_error(std::error_code(EDQUOT, std::system_category())).disk_full);

  auto const other = upload_error(std::make_error_code(std::errc::io_error));
  EXPECT_EQ(upload_error_key("de", other), i18n::visitor_text("de", "uploadFailed"));
  Reply const reply = write_failed_reply("en", UploadError{false, "say \"no\"\n"});
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"write_failed","message":")" +
                            std::string(i18n::visitor_text("en", "uploadFailed")) +
                            R"(","detail":"say \"no\"\n"})");
}

TEST(ToSlashPath, TurnsBackslashesIntoSlashes) {
  EXPECT_EQ(to_slash_path(std::nullopt), std::nullopt);
  EXPECT_EQ(to_slash_path(fs::path("_uploads/a\\b/c.txt")), "_uploads/a/b/c.txt");
}

}  // namespace
}  // namespace vt::server
