// The program entry: reads the command line, installs the crash report as the panic hook, then
// runs the crash test, the self-test or the windowed program.
#include "app/crash_report.hpp"
#include "app/windowed_run.hpp"
#include "core/blocking.hpp"
#include "core/panic.hpp"
#include "main/args.hpp"
#include "platform/resource_limits.hpp"
#include "selftest/runner.hpp"

namespace vt::entry {

namespace {

// The blocking pool's threads end here, while the process is still whole: left to the exit-time
// destructors they would end after OpenSSL's own clean-up, which then misses their per-thread
// random generator state.
int end_process(int exit_code) {
  blocking_pool().join();
  return exit_code;
}

int app_main(int argc, char** argv) {
  bool const crash_test = has_flag(read_arguments(argc, argv), "--crash-test");
  app::install_crash_report_hook(crash_test);

  Arguments const args = read_arguments(argc, argv);
  if (has_flag(args, "--crash-test")) panic("intentional panic from --crash-test");
  if (has_flag(args, "--selftest")) return end_process(selftest::run_selftest(selftest_options(args)));
  return end_process(app::run(args));
}

}  // namespace

}  // namespace vt::entry

int main(int argc, char** argv) {
  vt::platform::raise_open_file_limit();
  vt::platform::keep_freed_memory_for_reuse();
  return vt::entry::app_main(argc, argv);
}
