/*
 * Tests the link secret kept in the data folder and the slug derived from it. load_or_make_secret
 * returns a stored secret trimmed of white space, leaving the file as it is. Otherwise it makes a
 * new 32-character URL-safe secret and writes it to an owner-only file inside owner-only folders.
 * When nothing can be stored, it still returns a fresh secret on each call. stable_link_slug gives
 * the first twelve hex digits of the secret's SHA-256.
 */
#include "stable_link/secret.hpp"

#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vt::stable_link {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the file's bytes exactly, line endings included.
std::string read_file(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the bytes exactly as given, with no line feed added.
void write_file(fs::path const& p, std::string_view content) {
  std::ofstream(p, std::ios::binary) << content;
}

// A made secret is exactly 32 characters, all from the URL-safe base64 alphabet.
bool is_made_secret(std::string const& s) {
  return s.size() == 32 && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
                               std::string::npos;
}

class SecretFile : public ::testing::Test {
 protected:
  test::TempTree scratch;
  // The data folder sits two levels below the scratch root, so the creation and rights of both
  // levels can be checked.
  fs::path const data = scratch.path() / "deeper" / "app.vantorel";
  fs::path const file = data / kSecretFileName;
};

TEST_F(SecretFile, FirstUseMakesAPrivateFileThatLaterUsesRead) {
  auto const made = load_or_make_secret(data);
  EXPECT_TRUE(is_made_secret(made)) << made;
  EXPECT_EQ(read_file(file), made);  // exactly the 32 characters, no line feed
  // Masking with perms::all drops bits that are not permissions before comparing.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  // The intermediate "deeper" folder made on the way also gets owner-only rights.
  EXPECT_EQ(fs::status(data.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  EXPECT_EQ(load_or_make_secret(data), made);
  EXPECT_EQ(read_file(file), made);
}

TEST_F(SecretFile, StoredSecretIsTrimmedAndLeftAlone) {
  struct Case {
    std::string_view content;
    std::string_view secret;
  };
  // Trimming removes Unicode white space such as a no-break space or a line separator. A non-blank
  // stored secret of any length or shape is kept.
  constexpr std::array cases{
      Case{"abc\n", "abc"},
      Case{"  abc def \r\n", "abc def"},
      Case{"\u00a0long-secret-of-any-length-and-shape=\u2028", "long-secret-of-any-length-and-shape="},
  };
  fs::create_directories(data);
  for (auto const& [content, secret] : cases) {
    SCOPED_TRACE(content);
    write_file(file, content);
    EXPECT_EQ(load_or_make_secret(data), secret);
    // The file keeps its original bytes; only the returned value is trimmed.
    EXPECT_EQ(read_file(file), content);
  }
}

TEST_F(SecretFile, BlankOrBrokenContentIsReplaced) {
  // Empty content, white-space-only content (Unicode included) and content that is not valid UTF-8
  // are all replaced.
  constexpr std::array<std::string_view, 4> contents{"", " \n\t ", "\u3000", "secret\xff"};
  fs::create_directories(data);
  for (auto const content : contents) {
    SCOPED_TRACE(content);
    write_file(file, content);
    // Giving the old file group and other read rights lets the check below show the replacement
    // gets fresh owner-only rights.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    auto const made = load_or_make_secret(data);
    EXPECT_TRUE(is_made_secret(made)) << made;
    EXPECT_EQ(read_file(file), made);
    // The replacement is a new owner-only file, whatever rights the old one had.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  // Exactly one entry remains in the data folder after all the replacements.
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);  // no temp left
}

TEST_F(SecretFile, UnwritablePlaceStillGivesASecretEachTime) {
  // A folder where the file should be: unreadable and unreplaceable.
  fs::create_directories(file);
  auto const first = load_or_make_secret(data);
  auto const second = load_or_make_secret(data);
  EXPECT_TRUE(is_made_secret(first));
  EXPECT_TRUE(is_made_secret(second));
  // Nothing can be stored, so each call makes a new secret and the two differ.
  EXPECT_NE(first, second);
  // A file where the data folder should be.
  write_file(scratch.path() / "plain", "x");
  EXPECT_TRUE(is_made_secret(load_or_make_secret(scratch.path() / "plain" / "app.vantorel")));
}

TEST(LinkSecret, MadeSecretsAreUrlSafeAndDistinct) {
  auto const a = make_link_secret();
  auto const b = make_link_secret();
  EXPECT_TRUE(is_made_secret(a)) << a;
  EXPECT_NE(a, b);
}

TEST(LinkSlug, FirstTwelveHexDigitsOfTheSha256) {
  EXPECT_EQ(stable_link_slug("abc"), "ba7816bf8f01");  // SHA-256("abc") = ba7816bf8f01cfea…
  EXPECT_EQ(stable_link_slug(""), "e3b0c44298fc");     // SHA-256("") = e3b0c44298fc1c14…
  EXPECT_EQ(stable_link_slug("Ünïcødé"), stable_link_slug("Ünïcødé"));
  // The slug is the same for equal inputs and changes with a one-character difference.
  EXPECT_NE(stable_link_slug("abc"), stable_link_slug("abd"));
}

}  // namespace
}  // namespace vt::stable_link
