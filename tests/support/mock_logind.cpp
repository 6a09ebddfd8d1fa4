/*
 * Starts helper programs with fork and exec, reads their standard output through a pipe and reaps
 * them. MockLogind starts a private dbus-daemon, takes the bus address from the first line it
 * prints, and points DBUS_SYSTEM_BUS_ADDRESS at it. For the template and bare kinds it then starts
 * dbusmock on that bus and polls until logind's name has an owner. Every later query is a gdbus
 * call against the same address, with the text it prints parsed here.
 */
#include "support/mock_logind.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vt::test {

namespace {

using namespace std::chrono_literals;

// Debian's dbusmock is installed for the system's Python, not for one that PATH may name first.
constexpr char kSystemPython[] = "/usr/bin/python3";

struct Child {
  int pid = -1;
  int out = -1;  // read end of its standard output
};

// Starts `argv` with standard output on a pipe (else the null device); the child dies with the
// test process.
Child start_child(std::vector<std::string> const& argv, bool capture = true) {
  // The pointers borrow from `argv`'s strings, so `argv` must outlive the exec; the trailing null
  // ends the list that execvp expects.
  std::vector<char*> args;
  for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2];
  // Both ends are close-on-exec, so only the copy dup2 puts on descriptor 1 reaches the new
  // program.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t const pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Standard input and error go to the null device, and output goes to the pipe only when
    // capturing; a failed exec ends the child with 127.
    int const null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    ::dup2(capture ? pipe_fds[1] : null, 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent closes its write end first, so the reader sees end of file once the child exits; on
  // a failed fork, both ends end up closed.
  if (pid < 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("fork failed");
  }
  return Child{pid, pipe_fds[0]};
}

// Reads one byte at a time so nothing past `stop` is consumed. The stop byte is dropped, and end
// of file or an error returns what was read so far.
std::string read_until(int fd, char stop) {
  std::string out;
  char c = 0;
  for (;;) {
    ssize_t const n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == stop) return out;
    out.push_back(c);
  }
}

// A child killed by a signal, such as end_child's SIGKILL, gives -1.
int reap(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void end_child(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  reap(pid);
}

// A text in GVariant's text form, as gdbus reads its arguments.
std::string gvariant_string(std::string const& s) {
  // For example, it's becomes 'it\'s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

}  // namespace

RunResult run_program(std::vector<std::string> const& argv) {
  Child child = start_child(argv);
  RunResult result;
  // Reads to end of file before waiting, so a child with a lot of output never blocks on a full
  // pipe.
  result.out = read_until(child.out, '\0');
  ::close(child.out);
  result.exit_code = reap(child.pid);
  return result;
}

MockLogind::MockLogind(Logind logind) {
  // --print-address=1 writes the address to descriptor 1, the pipe; the daemon keeps running after
  // that line.
  Child bus = start_child({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  bus_pid_ = bus.pid;
  address_ = read_until(bus.out, '\n');
  ::close(bus.out);
  if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
  // Set before dbusmock starts, so the child inherits it.
  env_.set("DBUS_SYSTEM_BUS_ADDRESS", address_);
  if (logind == Logind::none) return;
  std::vector<std::string> mock{kSystemPython, "-m", "dbusmock", "--system"};
  if (logind == Logind::template_) {
    mock.insert(mock.end(), {"--template", "logind"});
  } else {
    mock.insert(mock.end(), {"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager"});
  }
  Child child = start_child(mock, false);  // it logs every call there
  ::close(child.out);
  mock_pid_ = child.pid;
  wait_for_logind();
}

MockLogind::~MockLogind() {
  // The mock is ended before the bus it is connected to.
  end_child(mock_pid_);
  end_child(bus_pid_);
}

RunResult MockLogind::call(std::vector<std::string> const& method_and_args, std::string const& path) const {
  std::vector<std::string> argv{"gdbus",         "call",  "--address", address_, "--dest", "org.freedesktop.login1",
                                "--object-path", path, "--method"};
  argv.insert(argv.end(), method_and_args.begin(), method_and_args.end());
  return run_program(argv);
}

void MockLogind::wait_for_logind() const {
  // Python's start-up on a busy machine takes seconds; only a mock that never comes up waits it out.
  for (auto until = std::chrono::steady_clock::now() + 2min; std::chrono::steady_clock::now() < until;) {
    auto owned = run_program({"gdbus", "call", "--address", address_, "--dest", "org.freedesktop.DBus", "--object-path",
                              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                              "org.freedesktop.login1"});
    // gdbus's exit code is not checked: a failed or negative look just waits 50 ms and tries
    // again.
    if (owned.out.find("true") != std::string::npos) return;
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("logind's mock did not come up");
}

std::vector<std::string> MockLogind::inhibitors() const {
  auto listed = call({"org.freedesktop.login1.Manager.ListInhibitors"});
  if (listed.exit_code != 0) throw std::runtime_error("ListInhibitors failed");
  // Takes the first four quoted strings of each listed tuple.
  static std::regex const entry(R"(\('([^']*)', '([^']*)', '([^']*)', '([^']*)')");
  std::vector<std::string> out;
  for (std::sregex_iterator it(listed.out.begin(), listed.out.end(), entry), end; it != end; ++it)
    out.push_back((*it)[1].str() + "|" + (*it)[2].str() + "|" + (*it)[3].str() + "|" + (*it)[4].str());
  return out;
}

bool MockLogind::wait_for_inhibitors(std::size_t count, std::chrono::milliseconds within) const {
  // The count is checked before the deadline, so even a zero `within` gets one look.
  for (auto until = std::chrono::steady_clock::now() + within;; std::this_thread::sleep_for(20ms)) {
    if (inhibitors().size() == count) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

void MockLogind::add_method(std::string const& name, std::string const& in_sig, std::string const& out_sig,
                            std::string const& python_body) {
  // Each text goes through gvariant_string so that gdbus parses it as a string, quotes and
  // backslashes in the Python body included.
  auto added = call({"org.freedesktop.DBus.Mock.AddMethod", "''", gvariant_string(name), gvariant_string(in_sig),
                     gvariant_string(out_sig), gvariant_string(python_body)});
  if (added.exit_code != 0) throw std::runtime_error("AddMethod failed");
}

}  // namespace vt::test
