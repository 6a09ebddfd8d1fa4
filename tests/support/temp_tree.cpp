/*
 * Creates a uniquely named folder under the system temp folder for each TempTree and removes it,
 * with all its contents, when the TempTree is destroyed. file, folder and link each resolve their
 * relative name through path() and create missing parent folders first, so a test can name a deep
 * path directly. add_tricky_names builds on file() to lay out one file per tricky name.
 */
#include "support/temp_tree.hpp"

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vt::test {

namespace fs = std::filesystem;

namespace {

// A random name without the digit 4: failure texts carry the folder's path, and the start's
// failure classifier reads 429, 7844 and 10048 in them wherever they appear, so a name that
// happened to spell one (about one run in sixty) turned a missing folder into another kind.
std::string random_name_part(std::random_device& rd) {
  constexpr std::string_view kDigits = "012356789";
  // Two draws from rd() are joined into one 64-bit number. Each round takes the remainder by 9 as
  // one of the nine allowed digits, then divides by 9. The name therefore always has 20
  // characters, leading 0s included.
  std::uint64_t n = (std::uint64_t{rd()} << 32) | rd();
  std::string out;
  for (int i = 0; i < 20; ++i, n /= kDigits.size()) out += kDigits[n % kDigits.size()];
  return out;
}

fs::path make_unique_folder() {
  std::random_device rd;
  fs::path const base = fs::temp_directory_path();
  // create_directory returns false when the name already exists, so a collision simply draws
  // another name. Errors go into ec rather than throwing; after 100 failed attempts, for example
  // under an unwritable temp folder, it throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("vt-test-" + random_name_part(rd));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) return candidate;
  }
  throw std::runtime_error("cannot create a test folder under " + base.string());
}

// This overload takes no error_code, so it throws on failure. For a rel without a folder part the
// parent is the root, which already exists.
void make_parent(fs::path const& p) { fs::create_directories(p.parent_path()); }

}  // namespace

TempTree::TempTree() : root_(make_unique_folder()) {}

// The error_code overload is used because a destructor must not throw, so a tree that cannot be
// removed is silently left behind.
TempTree::~TempTree() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// Going through std::string keeps the bytes of rel as given. The empty case avoids root_ / "",
// which would append a trailing separator.
fs::path TempTree::path(std::string_view rel) const { return rel.empty() ? root_ : root_ / fs::path(std::string(rel)); }

fs::path TempTree::file(std::string_view rel, std::string_view content) const {
  fs::path p = path(rel);
  make_parent(p);
  // trunc lets a test rewrite an existing file with new content.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p;
}

fs::path TempTree::folder(std::string_view rel) const {
  fs::path p = path(rel);
  fs::create_directories(p);
  return p;
}

fs::path TempTree::link(std::string_view rel, fs::path const& target) const {
  fs::path p = path(rel);
  make_parent(p);
  fs::create_symlink(target, p);
  return p;
}

void TempTree::add_tricky_names(std::string_view under) const {
  std::string const prefix = under.empty() ? std::string() : std::string(under) + "/";
  for (std::string_view name : {tricky::blank, tricky::percent, tricky::encoded_slash, tricky::arabic, tricky::emoji,
                                tricky::newline, tricky::leading_dot, tricky::windows_refuses, tricky::markup})
    file(prefix + std::string(name), name);
  // The explicit length of 8 is needed: a view built from the literal alone would end at the first
  // NUL and be empty.
  file(prefix + std::string(tricky::nul_data), std::string_view("\0\0\0data\0", 8));
  file(prefix + std::string(tricky::folder_without_index) + "/readme.txt", "no index page here");
}

}  // namespace vt::test
