#include "selftest/runner.hpp"

#include "core/asio.hpp"
#include "core/io_context_pool.hpp"
#include "platform/log_file.hpp"
#include "platform/task_end.hpp"
#include "core/os_error.hpp"
#include "core/panic.hpp"
#include "selftest/driver.hpp"
#include "selftest/report.hpp"

#include <cstdio>
#include <optional>

namespace vt::selftest {

namespace {

std::string failure_text(boost::system::system_error const& e) {
  if (e.code().category() == boost::system::system_category()) return os_error_text(e.code().value());
  return e.code().message();
}

// Concurrency hint 1: only this thread runs it (the blocking pool merely posts completions to it).
// Its reactor is made at once: the self-test's server runs its connections here too.
bool start_runtime(std::optional<asio::io_context>& runtime) {
  try {
    runtime.emplace(1);
    make_reactor_now(*runtime);
    return true;
  } catch (boost::system::system_error const& e) {
    std::fprintf(stderr, "selftest: cannot start runtime: %s\n", failure_text(e).c_str());
    runtime.reset();
    return false;
  }
}

// Runs the driver to its end. The run time is stopped there, so a task that the stages left
// behind cannot keep it going; it is cancelled when the run time is destroyed.
SelftestResult run_to_completion(asio::io_context& runtime, SelftestOptions options) {
  std::optional<SelftestResult> result;
  std::exception_ptr error;
  asio::co_spawn(runtime, run_selftest_stages(std::move(options)),
                 [&](std::exception_ptr e, SelftestResult r) {
                   error = e;
                   result = std::move(r);
                   runtime.stop();
                 });
  runtime.run();
  // The driver keeps its failures inside the result; an exception out of it is a fault of ours.
  if (error) panic("the self-test ended by an exception: " + task_error_text(error));
  if (!result) panic("the self-test ended without a result");
  return std::move(*result);
}

std::string done_line(SelftestResult const& result) {
  return std::string("done ok=") + (result.ok ? "true" : "false") + " stages=" + std::to_string(result.stages.size()) +
         " ms=" + std::to_string(result.elapsed_ms);
}

}  // namespace

int run_selftest(SelftestOptions options) {
  auto const report_path = options.report;
  std::optional<asio::io_context> runtime;
  if (!start_runtime(runtime)) return 2;
  log_line("selftest", "started");
  SelftestResult const result = run_to_completion(*runtime, std::move(options));
  log_line("selftest", done_line(result));
  write_report(report_path, result);
  bool const ok = result.ok;
  runtime.reset();
  return ok ? 0 : 1;
}

}  // namespace vt::selftest
