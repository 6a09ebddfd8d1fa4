/*
 * Serialises a successful start and a share failure to compact JSON, and maps the start's
 * validation errors to their texts.
 */
#include "share/start_result.hpp"

#include <nlohmann/json.hpp>

namespace vt::share {

namespace {
nlohmann::ordered_json optional_json(std::optional<std::string> const& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Texts built from outside input (a link service's words) may not be valid UTF-8.
std::string dump(nlohmann::ordered_json const& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

std::string start_result_json(StartShareResult const& r) {
  nlohmann::ordered_json j;
  j["url"] = r.url;
  j["qrSvg"] = r.qr_svg;
  j["port"] = r.port;
  // The keys differ from the field names here: is_protected and is_public are written as protected
  // and public.
  j["protected"] = r.is_protected;
  j["public"] = r.is_public;
  j["tunnelReady"] = r.tunnel_ready;
  j["stable"] = r.stable;
  j["lanUrl"] = optional_json(r.lan_url);
  j["notice"] = optional_json(r.notice);
  // Manual expiry writes null rather than dropping the key.
  j["expiresInSeconds"] = r.expires_in_seconds ? nlohmann::ordered_json(*r.expires_in_seconds) : nullptr;
  return dump(j);
}

std::string share_failure_json(tunnel::ShareFailure const& failure) {
  nlohmann::ordered_json j;
  j["kind"] = failure.kind;
  j["message"] = failure.message;
  return dump(j);
}

std::string_view share_error_text(ShareError error) {
  switch (error) {
    case ShareError::NoFolder:
      return "未选择文件夹。";
    case ShareError::AccessCode:
      return "访问码需为 6 位数字。";
  }
  // Reached only for a value outside the two enumerators, and gives an empty text.
  return {};
}

}  // namespace vt::share
