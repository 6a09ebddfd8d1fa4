// The names of our own files in an uploads folder: plain text rules, no system call.
#include "platform/upload_fs.hpp"

namespace vt::platform {

namespace {

bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string upload_file_name(std::string_view token, std::string_view suffix) {
  std::string name(kUploadFilePrefix);
  return name.append(token).append(suffix);
}

bool is_upload_file_name(std::string_view name, std::string_view suffix) {
  if (!name.starts_with(kUploadFilePrefix)) return false;
  name.remove_prefix(kUploadFilePrefix.size());
  if (name.size() < kUploadTokenLength || !is_lower_hex(name.substr(0, kUploadTokenLength))) return false;
  std::string_view const rest = name.substr(kUploadTokenLength);
  if (!suffix.empty()) return rest == suffix;
  return rest == kPartSuffix || rest == kLinkMarkerSuffix || rest == kNameMarkerSuffix;
}

}  // namespace vt::platform
