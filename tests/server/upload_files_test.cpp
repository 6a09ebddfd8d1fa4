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

class UploadFileSteps : public ::testing::Test {
 protected:
  TempTree tree;
  fs::path uploads = fs::canonical(tree.folder("share/_uploads"));
  std::string token = new_upload_token();
};

TEST_F(UploadFileSteps, FreeNameSkipsTakenNamesAndFoldersAndReservesAnEmptyFile) {
  tree.file("share/_uploads/photo.jpg", "old");
  tree.file("share/_uploads/photo (2).jpg", "old");
  tree.folder("share/_uploads/photo (3).jpg");
  auto reserved = free_file_name(uploads, "photo.jpg", token);
  ASSERT_TRUE(reserved);
  EXPECT_EQ(reserved->final_path, uploads / "photo (4).jpg");
  EXPECT_EQ(fs::file_size(reserved->final_path), 0u);
  EXPECT_EQ(read_file(uploads / "photo.jpg"), "old");
  // The marker is a hidden second name of the very file reserved.
  EXPECT_EQ(reserved->marker_path, uploads / (".vtupload-" + token + ".link"));
  EXPECT_TRUE(reserved->linked && fs::equivalent(reserved->marker_path, reserved->final_path));

  auto next = free_file_name(uploads, "photo.jpg", new_upload_token());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->final_path.filename(), "photo (5).jpg");
}

TEST_F(UploadFileSteps, FreeNameGivesUpAfterFiveHundredCandidates) {
  for (int n = 1; n <= kLastNameCandidate; ++n) tree.file("share/_uploads/" + candidate_name("full.txt", n));
  auto reserved = free_file_name(uploads, "full.txt", token);
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error(), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(uploads / "full (501).txt"));
  EXPECT_EQ(fs::directory_iterator(uploads)->path().filename().string().substr(0, 4), "full") << "no marker left";
}

TEST_F(UploadFileSteps, FreeNameStopsAtAnErrorOtherThanExists) {
  auto reserved = free_file_name(uploads / "missing-folder", "a.txt", token);
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error(), std::errc::no_such_file_or_directory);
}

TEST_F(UploadFileSteps, TargetFolderStaysInsideUploadsAndIsMadeOnlyForAnAcceptedUpload) {
  tree.folder("outside");
  tree.link("share/_uploads/escape", "../../outside");
  tree.file("share/_uploads/blocked", "a file where a folder should be");

  auto resolved = resolve_target_folder(uploads, {"my docs", "2024"});
  ASSERT_TRUE(std::holds_alternative<fs::path>(resolved));
  EXPECT_EQ(std::get<fs::path>(resolved), uploads / "my docs" / "2024");
  EXPECT_FALSE(fs::exists(uploads / "my docs")) << "resolving creates nothing";
  EXPECT_EQ(std::get<fs::path>(resolve_target_folder(uploads, {})), uploads);

  auto opened = open_upload_files(uploads, uploads / "my docs" / "2024", "a.txt", token);
  ASSERT_TRUE(std::holds_alternative<OpenedFiles>(opened));
  UploadFiles const files = std::move(std::get<OpenedFiles>(opened).files);
  EXPECT_EQ(files.made_folders, (std::vector<fs::path>{uploads / "my docs" / "2024", uploads / "my docs"}));
  EXPECT_EQ(files.part_path, uploads / "my docs" / "2024" / part_file_name(token));
  EXPECT_TRUE(fs::exists(files.part_path) && fs::exists(files.final_path()));
  discard_upload_files(files);
  EXPECT_FALSE(fs::exists(uploads / "my docs")) << "the folders made for a failed upload go with it";

  struct Case {
    std::vector<std::string> pieces;
    unsigned status;
    std::string_view body;
  };
  std::array<Case, 2> const refused = {{
      {{"escape"}, 403, R"({"ok":false,"error":"forbidden"})"},
      {{"escape", "new"}, 403, R"({"ok":false,"error":"forbidden"})"},
  }};
  for (auto const& [pieces, status, body] : refused) {
    SCOPED_TRACE(pieces.back());
    auto result = resolve_target_folder(uploads, pieces);
    ASSERT_TRUE(std::holds_alternative<Reply>(result));
    EXPECT_EQ(std::get<Reply>(result).status, status);
    EXPECT_EQ(std::get<Reply>(result).body, body);
  }
  auto blocked = open_upload_files(uploads, uploads / "blocked" / "sub", "a.txt", token);
  ASSERT_TRUE(std::holds_alternative<Reply>(blocked));
  EXPECT_EQ(std::get<Reply>(blocked).body, R"({"ok":false,"error":"mkdir_failed"})");
  EXPECT_FALSE(fs::exists(tree.path("outside/new")));

  // Refused after its folders were made (a name the file system cannot take): they go again.
  auto too_long = open_upload_files(uploads, uploads / "fresh" / "sub", std::string(300, 'n'), token);
  ASSERT_TRUE(std::holds_alternative<Reply>(too_long));
  EXPECT_EQ(std::get<Reply>(too_long).body, R"({"ok":false,"error":"bad_path"})");
  EXPECT_FALSE(fs::exists(uploads / "fresh"));
  auto too_long_here = open_upload_files(uploads, uploads, std::string(300, 'n'), token);
  EXPECT_EQ(std::get<Reply>(too_long_here).body, R"({"ok":false,"error":"bad_name"})");
}

TEST_F(UploadFileSteps, MoveIntoPlaceReplacesOnlyItsOwnEmptyReservation) {
  auto open = [&](std::string const& name, std::string const& bytes) {
    auto opened = open_upload_files(uploads, uploads, name, new_upload_token());
    OpenedFiles& files = std::get<OpenedFiles>(opened);
    EXPECT_TRUE(files.part.write_all(bytes));
    return std::move(files.files);
  };
  UploadFiles const first = open("a.txt", "new bytes");
  ASSERT_TRUE(move_into_place(first));
  EXPECT_EQ(read_file(uploads / "a.txt"), "new bytes");
  EXPECT_EQ(fs::hard_link_count(uploads / "a.txt"), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(uploads), {}), 1) << "part file and marker are gone";

  // The owner wrote into the reservation meanwhile: their bytes win, the part file stays.
  UploadFiles const second = open("b.txt", "upload");
  std::ofstream(uploads / "b.txt") << "owner's text";
  EXPECT_EQ(move_into_place(second).error(), std::errc::file_exists);
  EXPECT_EQ(read_file(uploads / "b.txt"), "owner's text");
  EXPECT_EQ(read_file(second.part_path), "upload");

  // The owner put an empty file of their own in its place: not ours, so it is not replaced.
  UploadFiles const third = open("c.txt", "upload");
  fs::remove(uploads / "c.txt");
  tree.file("share/_uploads/c.txt", "");
  EXPECT_EQ(move_into_place(third).error(), std::errc::file_exists);
  EXPECT_EQ(read_file(uploads / "c.txt"), "");
  discard_upload_files(third);
  EXPECT_TRUE(fs::exists(uploads / "c.txt")) << "discarding never takes the owner's file";

  // A reservation the owner deleted is no obstacle.
  UploadFiles const fourth = open("gone.txt", "z");
  fs::remove(uploads / "gone.txt");
  ASSERT_TRUE(move_into_place(fourth));
  EXPECT_EQ(read_file(uploads / "gone.txt"), "z");
}

TEST(PartName, HiddenAndFreshEveryTime) {
  std::string const token = new_upload_token();
  EXPECT_NE(token, new_upload_token());
  std::string const name = part_file_name(token);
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
