#pragma once
// MIME types of the front-end files, by file-name extension. Also compiled into the build-time
// packer, so it depends on nothing but the standard library. Pure; safe from any thread.
#include <string_view>

namespace vt::desktop {

// The type that the extension (compared without case) calls for; "application/octet-stream" for
// an unknown or missing extension.
std::string_view mime_for_path(std::string_view path);

}  // namespace vt::desktop
