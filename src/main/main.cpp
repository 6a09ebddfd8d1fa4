// The program entry: reads the command line, installs the crash report as the panic hook, then
// runs the crash test, the self-test or the windowed program.
#include "app/crash_report.hpp"
#include "core/blocking.hpp"
#include "core/panic.hpp"
#include "main/args.hpp"
#include "platform/resource_limits.hpp"
#include "selftest/runner.hpp"

#include <cstdio>

namespace vt::entry {

namespace {

// Stands in for the windowed start-up until the desktop shell exists.
int run_windowed_placeholder() {
  std::printf("Vantorel: the window is not built yet; use --selftest to run the self-test.\n");
  return 0;
}

// The blocking pool's threads end here, while the process is still whole: left to the exit-time
// destructors they would end after OpenSSL's own clean-up, which then misses their per-thread
// random generator state.
int end_selftest_process(int exit_code) {
  blocking_pool().join();
  return exit_code;
}

int app_main(int argc, char** argv) {
  bool const crash_test = has_flag(read_arguments(argc, argv), "--crash-test");
  app::install_crash_report_hook(crash_test);

  Arguments const args = read_arguments(argc, argv);
  if (has_flag(args, "--crash-test")) panic("intentional panic from --crash-test");
  if (has_flag(args, "--selftest")) return end_selftest_process(selftest::run_selftest(selftest_options(args)));
  return run_windowed_placeholder();
}

}  // namespace

}  // namespace vt::entry

int main(int argc, char** argv) {
  vt::platform::raise_open_file_limit();
  return vt::entry::app_main(argc, argv);
}
