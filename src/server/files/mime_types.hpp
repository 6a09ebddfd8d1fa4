#pragma once
#include <string_view>

namespace vt::server {

// The content type for a file name by its extension (case-insensitive), without parameters;
// "application/octet-stream" when there is no extension or the table lacks it.
std::string_view mime_type_for(std::string_view file_name);

}  // namespace vt::server
