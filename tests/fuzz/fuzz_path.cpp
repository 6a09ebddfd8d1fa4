// Path resolution over a small real tree: a folder, a file, a link inside and a link that leads
// out. Whatever the visitor path, the answer stays inside the shared folder.
#include "fuzz_check.hpp"

#include "server/files/path_resolve.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace vt;

namespace {

// Made once per process and removed when the run ends normally.
struct Tree {
  fs::path top = fs::temp_directory_path() / ("vt-fuzz-path-" + std::to_string(::getpid()));
  fs::path root;
  Tree() {
    fs::create_directories(top / "share" / "docs" / "deep");
    std::ofstream(top / "share" / "docs" / "a.txt") << "a";
    std::ofstream(top / "secret.txt") << "s";
    fs::create_directory_symlink("docs", top / "share" / "inside");
    fs::create_directory_symlink("..", top / "share" / "outside");
    fs::create_symlink("../secret.txt", top / "share" / "secret-link");
    root = fs::canonical(top / "share");
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

bool is_within(fs::path const& target, fs::path const& base) {
  fs::path const rel = target.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  static Tree const tree;
  fs::path const& root = tree.root;
  std::string_view const rel(reinterpret_cast<char const*>(data), size);

  auto const resolved = server::resolve_visitor_path(root, rel);
  if (!resolved) return 0;
  VT_FUZZ_CHECK(is_within(*resolved, root));
  for (fs::path const& piece : *resolved) VT_FUZZ_CHECK(piece != ".." && piece != ".");
  // What exists is really inside, links followed.
  std::error_code ec;
  fs::path const real = fs::canonical(*resolved, ec);
  if (!ec) VT_FUZZ_CHECK(is_within(real, root));
  for (std::size_t at = 0; at <= rel.size();) {
    std::size_t const end = std::min(rel.find('/', at), rel.size());
    std::string_view const piece = rel.substr(at, end - at);
    VT_FUZZ_CHECK(!server::is_bad_windows_component(piece));
    at = end + 1;
  }
  return 0;
}
