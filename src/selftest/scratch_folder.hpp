#pragma once
// The folder the self-test shares and the marker file that proves a download.
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vt::selftest {

inline constexpr std::string_view kScratchFolderName = "vantorel-selftest";

// The given folder when it holds anything but white space (used verbatim, created with its
// missing parents), else "vantorel-selftest" in the temp folder, claimed as our own private
// folder (a name taken by someone else gives a fresh unique folder beside it). Creation failures
// are left for the marker write to reveal. Blocking.
std::filesystem::path choose_scratch_folder(std::string const& given);

// "vantorel-selftest-{pid}".
std::string marker_text(std::uint64_t pid);

// Writes the marker to "selftest-marker.txt" in `folder`, exactly, replacing older content.
// Blocking.
Result<void> write_marker(std::filesystem::path const& folder, std::string const& marker);

}  // namespace vt::selftest
