#pragma once
// Turning a dropped text/uri-list into local paths. Pure apart from GLib's URI decoding; safe from
// any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vt::desktop {

// A drop of a whole disk's worth of files must not stall the page; beyond this many paths the rest
// are left out.
inline constexpr std::size_t kMaxDroppedPaths = 10000;

// The local paths of the file:// URIs in a text/uri-list (RFC 2483: CRLF- or LF-separated, '#'
// lines are comments), in order. Non-file URIs and ones that do not decode are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list, std::size_t max_paths = kMaxDroppedPaths);

}  // namespace vt::desktop
