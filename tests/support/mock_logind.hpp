#pragma once
// A private message bus standing in for the system bus, with a mock of logind on it
// (python3-dbusmock): DBUS_SYSTEM_BUS_ADDRESS points at the bus while the fixture lives, so the
// program's keep-awake requests reach the mock. Children get SIGKILL if the test process dies.
// Not thread-safe: one test thread owns it.

#include "support/scoped_env.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace vt::test {

// The result of running a program to its end.
struct RunResult {
  int exit_code = -1;
  std::string out;
};

// Runs `argv` (argv[0] searched in PATH), capturing standard output; standard error is dropped.
RunResult run_program(std::vector<std::string> const& argv);

class MockLogind {
 public:
  enum class Logind {
    none,      // a bus on which nobody owns logind's name
    template_, // dbusmock's logind template: Inhibit hands out a real descriptor
    bare,      // logind's name and object without methods; add_method gives them
  };

  explicit MockLogind(Logind logind = Logind::template_);
  ~MockLogind();
  MockLogind(MockLogind const&) = delete;
  MockLogind& operator=(MockLogind const&) = delete;

  std::string const& address() const { return address_; }

  // The inhibitors logind lists now, each as "what|who|why|mode".
  std::vector<std::string> inhibitors() const;

  // Waits up to `within` until exactly `count` inhibitors are listed; false when they never are.
  // Each look runs gdbus and asks the Python mock, slow on a busy machine: the default is for
  // counts that must come, and only a count that never does waits it out.
  bool wait_for_inhibitors(std::size_t count, std::chrono::milliseconds within = std::chrono::minutes(1)) const;

  // Gives the bare mock a Manager method whose body is Python run by dbusmock.
  void add_method(std::string const& name, std::string const& in_sig, std::string const& out_sig,
                  std::string const& python_body);

 private:
  RunResult call(std::vector<std::string> const& method_and_args, std::string const& path = "/org/freedesktop/login1") const;
  void wait_for_logind() const;

  int bus_pid_ = -1;
  int mock_pid_ = -1;
  std::string address_;
  ScopedEnv env_;
};

}  // namespace vt::test
