/*
 * Assembles the fixed description handed to the desktop layer. It takes the identity from the
 * version constants and sets up one 460×640 centred window titled with name and version. It adds
 * the page grant, the icons converted once from the embedded PNG table, and whatever assets the
 * caller passes in.
 */
#include "app/app_context.hpp"

#include "app/app_icon.hpp"
#include "core/version.hpp"

#include <vector>

namespace vt::app {

namespace {

std::span<desktop::IconImage const> icon_images() {
  // Converted once, at the first call, and kept for the process's life, so the span stored in
  // every config stays valid.
  static std::vector<desktop::IconImage> const images = [] {
    std::vector<desktop::IconImage> out;
    for (auto const& image : app_icon_images()) out.push_back({image.size, image.png});
    return out;
  }();
  return images;
}

}  // namespace

desktop::Grant page_grant() {
  return {"event:listen",   "event:unlisten", "event:emit",     "opener:open_url", "opener:reveal",
          "clipboard:write_text", "window:show", "window:hide",  "window:close",    "dialog:message",
          "dialog:open",    "dialog:save"};
}

desktop::AppConfig app_config(std::span<desktop::Asset const> assets) {
  desktop::AppConfig config;
  config.identity = {std::string(kProductName), std::string(kVersion), std::string(kAppId)};
  config.window.label = "main";
  config.window.title = std::string(kProductName) + " " + std::string(kVersion);
  config.window.width = 460;
  config.window.height = 640;
  config.window.min_width = 420;
  config.window.min_height = 560;
  config.window.centred = true;
  config.window.page = "/index.html";
  config.assets = assets;
  config.icons = icon_images();
  config.grant = page_grant();
  return config;
}

std::string start_line() { return "start v" + std::string(kVersion) + " · linux · " + std::string(kTargetArch); }

}  // namespace vt::app
