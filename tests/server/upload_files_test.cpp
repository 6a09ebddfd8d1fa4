// The file side shared by both upload routes: numbered free names, the target folder, the move
// into place, and the texts of a failed write.
#include "server/upload/upload_common.hpp"

#include "support/folder_entries.hpp"
#include "support/read_file.hpp"
#include "support/temp_tree.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>

namespace vt::server {
namespace {

namespace fs = std::filesystem;
using test::entries_below;
using test::read_file;
using test::TempTree;

// For n = 1 the name is returned unchanged. From 2 on, " (n)" goes before the last dot. A dot at
// the start is not an extension, so ".env" gets the number at its end. In "..x" the last dot is at
// index 1, which leaves "." as the stem. In "trailing." the number goes before the trailing dot.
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

// Members are initialised in the order they are declared. The temporary tree exists before uploads
// is made canonical, and uploads is set before open_base reads it, so reordering the fields would
// break setup. Each test gets a fresh tree, base descriptor, token and folder registry.
class UploadFileSteps : public ::testing::Test {
 protected:
  platform::UniqueFd open_base() {
    auto opened = open_uploads(uploads);
    // open_uploads yields either a descriptor or a Reply. If it is a Reply, the EXPECT records the
    // failure and std::get then throws bad_variant_access.
    EXPECT_TRUE(std::holds_alternative<platform::UniqueFd>(opened));
    return std::move(std::get<platform::UniqueFd>(opened));
  }
  platform::UniqueFd folder(std::vector<std::string> const& pieces) {
    // Pieces are opened relative to base, and an empty list opens base itself, as the move test
    // does with folder({}).
    auto opened = platform::open_folder_beneath(base, pieces);
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }

  TempTree tree;
  fs::path uploads = fs::canonical(tree.folder("share/_uploads"));
  platform::UniqueFd base = open_base();
  std::string token = new_upload_token();
  std::shared_ptr<UploadFolders> folders = std::make_shared<UploadFolders>();
};

TEST_F(UploadFileSteps, FreeNameSkipsTakenNamesAndFoldersAndReservesAnEmptyFile) {
  tree.file("share/_uploads/photo.jpg", "old");
  tree.file("share/_uploads/photo (2).jpg", "old");
  tree.folder("share/_uploads/photo (3).jpg");
  // Candidate 1 is the plain name. Numbering skips files and folders alike: (2) is a file and (3)
  // a folder, so (4) is reserved as a new empty file, and the older files keep their contents.
  auto reserved = free_file_name(base, "photo.jpg", token);
  ASSERT_TRUE(reserved);
  EXPECT_EQ(reserved->final_name, "photo (4).jpg");
  EXPECT_EQ(fs::file_size(uploads / "photo (4).jpg"), 0u);
  EXPECT_EQ(read_file(uploads / "photo.jpg"), "old");
  // The marker is a hidden second name of the very file reserved.
  EXPECT_EQ(reserved->marker_name, ".vtupload-" + token + ".link");
  // fs::equivalent shows that the marker is a hard link to the reserved file itself, not a
  // separate file.
  EXPECT_TRUE(reserved->linked && fs::equivalent(uploads / reserved->marker_name, uploads / "photo (4).jpg"));

  // A second reservation under another token sees (4) already taken and lands on (5).
  auto next = free_file_name(base, "photo.jpg", new_upload_token());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->final_name, "photo (5).jpg");
}

TEST_F(UploadFileSteps, FreeNameGivesUpAfterFiveHundredCandidates) {
  // Every candidate from 1 up to kLastNameCandidate is created, so no free name is left.
  for (int n = 1; n <= kLastNameCandidate; ++n) tree.file("share/_uploads/" + candidate_name("full.txt", n));
  auto reserved = free_file_name(base, "full.txt", token);
  ASSERT_FALSE(reserved);
  // The search reports file_exists and never tries a candidate beyond the last, so "full
  // (501).txt" is not created.
  EXPECT_EQ(reserved.error(), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(uploads / "full (501).txt"));
  EXPECT_EQ(fs::directory_iterator(uploads)->path().filename().string().substr(0, 4), "full") << "no marker left";
}

// The doomed descriptor still refers to a folder that has been removed, so creating the file fails
// with no_such_file_or_directory. That error ends the search at once instead of moving on to the
// next candidate.
TEST_F(UploadFileSteps, FreeNameStopsAtAnErrorOtherThanExists) {
  tree.folder("share/_uploads/doomed");
  auto doomed = folder({"doomed"});
  fs::remove(uploads / "doomed");
  auto reserved = free_file_name(doomed, "a.txt", token);
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error(), std::errc::no_such_file_or_directory);
}

TEST_F(UploadFileSteps, TargetFolderStaysInsideUploadsAndIsMadeOnlyForAnAcceptedUpload) {
  tree.folder("outside");
  tree.link("share/_uploads/escape", "../../outside");
  tree.link("share/_uploads/inner", "my docs");
  tree.file("share/_uploads/blocked", "a file where a folder should be");

  auto opened = open_upload_files(folders, base, {"my docs", "2024"}, "a.txt", token);
  ASSERT_TRUE(std::holds_alternative<OpenedFiles>(opened));
  UploadFiles const files = std::move(std::get<OpenedFiles>(opened).files);
  // made_from 0 means folders were created from the first piece on. discard_upload_files uses this
  // to remove exactly those folders.
  EXPECT_EQ(files.made_from, 0u);
  EXPECT_EQ(files.part_name, part_file_name(token));
  // Both the part file, named from the token, and the empty reservation under the final name sit
  // in the target folder.
  EXPECT_TRUE(fs::exists(uploads / "my docs/2024" / files.part_name) && fs::exists(uploads / "my docs/2024/a.txt"));
  discard_upload_files(base, files);
  EXPECT_FALSE(fs::exists(uploads / "my docs")) << "the folders made for a failed upload go with it";

  // A link that stays inside the uploads folder is followed; only the folders made go again.
  tree.folder("share/_uploads/my docs");
  // "inner" links to "my docs", which stays inside the uploads folder, so the link is followed.
  auto through_link = open_upload_files(folders, base, {"inner", "new"}, "b.txt", token);
  ASSERT_TRUE(std::holds_alternative<OpenedFiles>(through_link));
  // Only "new" is made here, so made_from is 1. After discarding, "my docs" remains and is empty.
  EXPECT_EQ(std::get<OpenedFiles>(through_link).files.made_from, 1u);
  EXPECT_TRUE(fs::exists(uploads / "my docs/new/b.txt"));
  discard_upload_files(base, std::get<OpenedFiles>(through_link).files);
  ASSERT_TRUE(fs::is_directory(uploads / "my docs"));
  EXPECT_EQ(entries_below(uploads / "my docs"), std::set<std::string>{});

  struct Case {
    std::vector<std::string> pieces;
    unsigned status;
    std::string_view body;
  };
  // A link leading outside is refused with 403, even with further pieces after it. A file standing
  // where a folder is needed gives 500 mkdir_failed. A 300-character name under freshly made
  // folders gives 400 bad_path.
  std::array<Case, 4> const refused = {{
      {{"escape"}, 403, R"({"ok":false,"error":"forbidden"})"},
      {{"escape", "new"}, 403, R"({"ok":false,"error":"forbidden"})"},
      {{"blocked", "sub"}, 500, R"({"ok":false,"error":"mkdir_failed"})"},
      // Made, then refused for a name the file system cannot take: the folders go again.
      {{"fresh", "sub"}, 400, R"({"ok":false,"error":"bad_path"})"},
  }};
  for (auto const& [pieces, status, body] : refused) {
    SCOPED_TRACE(pieces.front());
    auto result = open_upload_files(folders, base, pieces, pieces.front() == "fresh" ? std::string(300, 'n') : "a.txt", token);
    ASSERT_TRUE(std::holds_alternative<Reply>(result));
    EXPECT_EQ(std::get<Reply>(result).status, status);
    EXPECT_EQ(std::get<Reply>(result).body, body);
  }
  // The refused link never created anything in the outside folder.
  ASSERT_TRUE(fs::is_directory(tree.path("outside")));
  EXPECT_EQ(entries_below(tree.path("outside")), std::set<std::string>{});
  // The folders made before bad_path are removed again.
  EXPECT_FALSE(fs::exists(uploads / "fresh"));
  // The same name directly in the uploads folder is refused as bad_name, not bad_path.
  auto too_long_here = open_upload_files(folders, base, {}, std::string(300, 'n'), token);
  EXPECT_EQ(std::get<Reply>(too_long_here).body, R"({"ok":false,"error":"bad_name"})");
}

TEST_F(UploadFileSteps, UploadsFolderIsMadeAgainButNeverFollowedOut) {
  fs::remove(uploads);
  // A missing uploads folder is created again on open.
  EXPECT_TRUE(std::holds_alternative<platform::UniqueFd>(open_uploads(uploads)));
  EXPECT_TRUE(fs::is_directory(uploads));

  tree.folder("outside");
  fs::remove(uploads);
  tree.link("share/_uploads", "../outside");
  // When the uploads folder is a link to a folder outside, it is refused with 403 forbidden rather
  // than followed.
  auto refused = open_uploads(uploads);
  ASSERT_TRUE(std::holds_alternative<Reply>(refused));
  EXPECT_EQ(std::get<Reply>(refused).body, R"({"ok":false,"error":"forbidden"})");
}

TEST_F(UploadFileSteps, MoveIntoPlaceReplacesOnlyItsOwnEmptyReservation) {
  auto open = [&](std::string const& name, std::string const& bytes) {
    // Each call uses its own token and writes the given bytes into the part file before handing
    // back the files.
    auto opened = open_upload_files(folders, base, {}, name, new_upload_token());
    OpenedFiles& files = std::get<OpenedFiles>(opened);
    EXPECT_TRUE(files.part.write_all(bytes));
    return std::move(files.files);
  };
  auto const dir = folder({});
  UploadFiles const first = open("a.txt", "new bytes");
  ASSERT_TRUE(move_into_place(dir, first));
  EXPECT_EQ(read_file(uploads / "a.txt"), "new bytes");
  // A link count of 1 shows that the marker link is gone. The folder then holds a single entry.
  EXPECT_EQ(fs::hard_link_count(uploads / "a.txt"), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(uploads), {}), 1) << "part file and marker are gone";

  // The owner wrote into the reservation meanwhile: their bytes win, the part file stays.
  UploadFiles const second = open("b.txt", "upload");
  std::ofstream(uploads / "b.txt") << "owner's text";
  // The reservation is no longer empty, so the move fails with file_exists and leaves the part
  // file in place.
  EXPECT_EQ(move_into_place(dir, second).error(), std::errc::file_exists);
  EXPECT_EQ(read_file(uploads / "b.txt"), "owner's text");
  EXPECT_EQ(read_file(uploads / second.part_name), "upload");

  // The owner put an empty file of their own in its place: not ours, so it is not replaced.
  UploadFiles const third = open("c.txt", "upload");
  fs::remove(uploads / "c.txt");
  tree.file("share/_uploads/c.txt", "");
  // This empty file is a new file, no longer linked to the marker, so it is not treated as the
  // reservation and the move fails with file_exists.
  EXPECT_EQ(move_into_place(dir, third).error(), std::errc::file_exists);
  EXPECT_EQ(read_file(uploads / "c.txt"), "");
  discard_upload_files(base, third);
  EXPECT_TRUE(fs::exists(uploads / "c.txt")) << "discarding never takes the owner's file";

  // A reservation the owner deleted is no obstacle.
  UploadFiles const fourth = open("gone.txt", "z");
  fs::remove(uploads / "gone.txt");
  // With the reserved name gone, the part file moves in under that name.
  ASSERT_TRUE(move_into_place(dir, fourth));
  EXPECT_EQ(read_file(uploads / "gone.txt"), "z");
}

TEST(PartName, HiddenAndFreshEveryTime) {
  std::string const token = new_upload_token();
  EXPECT_NE(token, new_upload_token());
  std::string const name = part_file_name(token);
  // The token is 64 characters, and the part name places it between ".vtupload-" and ".part".
  ASSERT_EQ(name.size(), std::string_view(".vtupload-").size() + 64 + std::string_view(".part").size());
  EXPECT_TRUE(name.starts_with(".vtupload-") && name.ends_with(".part"));
  // The token is lowercase hexadecimal only. Two calls giving different tokens keeps part names
  // apart.
  EXPECT_EQ(name.substr(10, 64).find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(UploadErrorKey, FullDiskAndQuotaGetTheirOwnText) {
  auto const disk_full = upload_error(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_TRUE(disk_full.disk_full);
  // The text is the system's own message with its code appended; errno 28 here is ENOSPC.
  EXPECT_EQ(disk_full.text, "No space left on device (os error 28)");
  EXPECT_EQ(upload_error_key("de", disk_full), i18n::visitor_text("de", "uploadDiskFull"));
  // A quota error counts as a full disk just as ENOSPC does.
  EXPECT_TRUE(upload_error(std::error_code(EDQUOT, std::system_category())).disk_full);

  auto const other = upload_error(std::make_error_code(std::errc::io_error));
  EXPECT_EQ(upload_error_key("de", other), i18n::visitor_text("de", "uploadFailed"));
  Reply const reply = write_failed_reply("en", UploadError{false, "say \"no\"\n"});
  EXPECT_EQ(reply.status, 500u);
  // The detail's quotes and newline come back JSON-escaped inside a 500 write_failed body, after
  // the localised message.
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"write_failed","message":")" +
                            std::string(i18n::visitor_text("en", "uploadFailed")) +
                            R"(","detail":"say \"no\"\n"})");
}

TEST(ToSlashPath, TurnsBackslashesIntoSlashes) {
  // nullopt passes through unchanged.
  EXPECT_EQ(to_slash_path(std::nullopt), std::nullopt);
  EXPECT_EQ(to_slash_path(fs::path("_uploads/a\\b/c.txt")), "_uploads/a/b/c.txt");
}

}  // namespace
}  // namespace vt::server
