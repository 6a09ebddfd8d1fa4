#pragma once
// Runs an outside program (argument vector, no shell) or a piece of this test in a child
// process, and hands back what it printed: for tools such as zbarimg, and for code that reads
// process-wide settings once (environment, working folder) and must see fresh ones.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace vt::test {

struct ChildOutput {
  int exit_code = -1;  // -1 when the child did not end normally
  std::string out;     // its standard output
};

namespace detail {

inline ChildOutput run_child(std::function<void(int out_fd)> const& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t const pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);  // no gtest or sanitizer teardown in the child
  }
  ::close(fds[1]);
  ChildOutput result;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) result.out.append(buf, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace detail

// `argv[0]` is looked up in PATH; standard error is passed through.
inline ChildOutput run_program(std::vector<std::string> argv) {
  return detail::run_child([&](int out_fd) {
    ::dup2(out_fd, STDOUT_FILENO);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  });
}

// Runs `fn` in a forked copy of this process; its answer comes back as the output.
inline ChildOutput run_forked(std::function<std::string()> const& fn) {
  return detail::run_child([&](int out_fd) {
    std::string const answer = fn();
    for (std::size_t at = 0; at < answer.size();) {
      ssize_t const n = ::write(out_fd, answer.data() + at, answer.size() - at);
      if (n <= 0) ::_exit(1);
      at += static_cast<std::size_t>(n);
    }
  });
}

}  // namespace vt::test
