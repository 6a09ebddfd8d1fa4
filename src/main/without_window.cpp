// The windowed start-up of a build without the desktop layer: says so instead of opening a window.
#include "app/windowed_run.hpp"

#include <cstdio>

namespace vt::app {

int run(std::vector<std::string> const&) {
  std::printf("Vantorel: this build has no window (configure with -DVT_WINDOWED=ON); use --selftest to run the self-test.\n");
  return 0;
}

}  // namespace vt::app
