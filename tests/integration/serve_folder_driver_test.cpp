// The development driver's command line: help is asked for, not taken for a folder to share, and
// anything it does not know is refused with the usage, before any server starts.
#include "core/asio.hpp"

#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
namespace bp = boost::process::v2;

fs::path driver_path() {
  char const* build = std::getenv("VT_BUILD_DIR");
  return build ? fs::path(build) / "src/devtools/vantorel-serve-folder" : fs::path();
}

struct DriverRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string read_all(asio::readable_pipe& pipe) {
  std::string text;
  boost::system::error_code ec;
  asio::read(pipe, asio::dynamic_buffer(text), ec);
  return text;
}

// The driver with `args` and standard input closed at once, so that one that started serving
// after all stops again.
DriverRun run_driver(std::vector<std::string> const& args) {
  asio::io_context ioc;
  asio::readable_pipe out(ioc);
  asio::readable_pipe err(ioc);
  bp::process child(ioc, driver_path(), args, bp::process_stdio{nullptr, out, err});
  DriverRun run;
  run.out = read_all(out);
  run.err = read_all(err);
  run.exit_code = child.wait();
  return run;
}

TEST(ServeFolderDriver, HelpIsShownAndUnknownOptionsAreRefused) {
  if (!fs::exists(driver_path())) GTEST_SKIP() << "build vantorel-serve-folder first";
  std::string const folder = fs::temp_directory_path().string();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    bool usage_on_stdout;  // help goes to standard output; a mistake's usage to standard error
  };
  Case const cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{folder, "--zip", "--help"}, 0, true},
      {{}, 2, false},
      {{"--bogus"}, 2, false},
      {{folder, "--bogus"}, 2, false},
      {{folder, "--code"}, 2, false},       // a value missing
      {{folder, folder}, 2, false},         // one folder only
  };
  for (auto const& [args, exit_code, usage_on_stdout] : cases) {
    std::string shown;
    for (auto const& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    DriverRun const run = run_driver(args);
    EXPECT_EQ(run.exit_code, exit_code) << run.err;
    std::string const& usage = usage_on_stdout ? run.out : run.err;
    EXPECT_TRUE(usage.starts_with("usage: vantorel-serve-folder ")) << run.out << run.err;
    EXPECT_EQ((usage_on_stdout ? run.err : run.out), "");
  }
}

}  // namespace
}  // namespace vt::test
