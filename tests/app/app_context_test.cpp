// The one version number in the window title, the start line and the app info agree.
#include "app/app_context.hpp"
#include "app/info_commands.hpp"

#include <gtest/gtest.h>

namespace vt::app {
namespace {

TEST(AppContext, WindowIdentityAndGrant) {
  auto const config = app_config({});
  EXPECT_EQ(config.identity.product_name, "Vantorel");
  EXPECT_EQ(config.identity.identifier, "app.vantorel");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.title, "Vantorel " VT_BUILD_VERSION);
  EXPECT_EQ((std::array{config.window.width, config.window.height, config.window.min_width, config.window.min_height}),
            (std::array{460, 640, 420, 560}));
  EXPECT_TRUE(config.window.centred);
  EXPECT_EQ(config.window.page, "/index.html");
  EXPECT_EQ(config.icons.size(), 6u);
  // Nothing that would let the page resize the window, end the program or open local paths.
  for (auto const* call : {"window:set_size", "process:exit", "opener:open_path", "window:create"}) EXPECT_FALSE(config.grant.contains(call)) << call;
  EXPECT_TRUE(config.grant.contains("opener:reveal"));
  EXPECT_EQ(start_line(), "start v" VT_BUILD_VERSION " · linux · " VT_BUILD_ARCH);
  EXPECT_EQ(query_os_description().version, config.identity.version);
}

}  // namespace
}  // namespace vt::app
