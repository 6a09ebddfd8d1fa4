/*
 * Chooses the self-test's scratch folder and writes the marker text that the download probes
 * compare against.
 */
#include "selftest/scratch_folder.hpp"

#include "platform/os_calls.hpp"
#include "core/unicode.hpp"
#include "platform/private_temp_dir.hpp"
#include "platform/write_file.hpp"
#include "selftest/probes.hpp"

#include <system_error>

namespace vt::selftest {

namespace fs = std::filesystem;

fs::path choose_scratch_folder(std::string const& given) {
  // A name of only white space counts as none, but a non-blank name is used untrimmed.
  if (!trim_white_space(given).empty()) {
    fs::path folder(given);
    (void)create_private_dirs(folder);
    return folder;
  }
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  auto claimed = platform::claim_private_dir(temp, kScratchFolderName);
  // When claiming fails, the plain path is still returned, and the marker write later reveals any
  // problem with it.
  return claimed ? std::move(*claimed) : temp / kScratchFolderName;
}

std::string marker_text(std::uint64_t pid) { return "vantorel-selftest-" + std::to_string(pid); }

Result<void> write_marker(fs::path const& folder, std::string const& marker) {
  return platform::write_file(folder / kMarkerFileName, marker);
}

}  // namespace vt::selftest
