#pragma once
// A throw-away folder tree under TMPDIR for tests that touch the file system, and the names
// that break naive path and page code. Each test builds only the parts it needs.
#include <filesystem>
#include <string>
#include <string_view>

namespace vt::test {

// Names that have broken file servers before, each named by the fault it shows.
namespace tricky {
inline constexpr std::string_view blank = "with blank.txt";               // "+" vs "%20"
inline constexpr std::string_view percent = "100% sure.txt";              // double decoding
inline constexpr std::string_view encoded_slash = "a%2Fb.txt";            // decoded into a separator
inline constexpr std::string_view arabic = "تقرير.pdf";                    // right-to-left, multi-byte
inline constexpr std::string_view emoji = "🎉 party.png";                  // four-byte UTF-8
inline constexpr std::string_view newline = "line\nbreak.txt";            // header and log injection
inline constexpr std::string_view leading_dot = ".hidden";                // must stay hidden
inline constexpr std::string_view windows_refuses = "con.txt";            // a reserved device name
inline constexpr std::string_view markup = "<img src=x onerror=alert(1)> \"it's\" & co.txt";  // HTML injection
inline constexpr std::string_view nul_data = "nul-filled.bin";            // binary content with NULs
inline constexpr std::string_view folder_without_index = "no index";      // website mode 404
}  // namespace tricky

// Owns a fresh folder under TMPDIR and removes it with everything in it. Not thread-safe.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(TempTree const&) = delete;
  TempTree& operator=(TempTree const&) = delete;

  std::filesystem::path const& root() const { return root_; }
  // `rel` below the root; the root itself when empty.
  std::filesystem::path path(std::string_view rel = {}) const;

  // Each creates missing parent folders and returns the full path.
  std::filesystem::path file(std::string_view rel, std::string_view content = {}) const;
  std::filesystem::path folder(std::string_view rel) const;
  std::filesystem::path link(std::string_view rel, std::filesystem::path const& target) const;

  // One file of each tricky name in the folder `under` (the content is the name; nul_data holds
  // NUL bytes) and the folder without an index page, holding one file.
  void add_tricky_names(std::string_view under = {}) const;

 private:
  std::filesystem::path root_;
};

}  // namespace vt::test
