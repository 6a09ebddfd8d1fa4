/*
 * Starts a child with fork and execve from a ChildPlan prepared beforehand, so the child only runs
 * async-signal-safe calls after fork. Three close-on-exec pipes carry standard output, standard
 * error and an exec report: on failure the child writes its errno into the report pipe, which lets
 * the parent tell a started program from a failed start. A ChildProcess holds the pid until a
 * successful waitpid reaps it. Destruction and move assignment send SIGKILL to a pid still held
 * and then reap it.
 */
#include "platform/process.hpp"

#include "platform/unique_fd.hpp"

#include "core/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vt::platform {

namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Retries waitpid while a signal interrupts it; returns the pid, 0 for a running child under
// WNOHANG, or -1 with errno set.
int reap(int pid, int options) {
  int status = 0;
  for (;;) {
    int r = ::waitpid(pid, &status, options);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls run.
struct ChildPlan {
  std::string program;
  std::vector<std::string> argv_text;
  std::vector<char*> argv;
  sigset_t empty_mask{};
  struct sigaction default_action {};
  // Upper bound of the fallback close-on-exec loop when close_range fails.
  rlim_t fd_limit = 1024;
  // The child compares getppid with this to catch a parent that died before the parent-death
  // signal was set.
  pid_t parent = 0;
  int in = -1, out = -1, err = -1, report = -1;
};

// errno is copied before write can change it; the parent later reaps the 127 exit status.
[[noreturn]] void child_fail(int report) {
  int code = errno;
  [[maybe_unused]] auto n = ::write(report, &code, sizeof code);
  ::_exit(127);
}

// Runs in the forked child. Descriptors are first lifted above 2 so that placing them on 0, 1
// and 2 cannot clobber one another, whatever numbers the pipes happened to get.
[[noreturn]] void run_child(ChildPlan const& plan) {
  // Signals that cannot be changed, such as SIGKILL, make sigaction fail, which is ignored here.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plan.default_action, nullptr);
  ::sigprocmask(SIG_SETMASK, &plan.empty_mask, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(plan.report);
  if (::getppid() != plan.parent) ::_exit(127);  // the parent died before the line above
  int const sources[3] = {plan.in, plan.out, plan.err};
  int lifted[3];
  for (int i = 0; i < 3; ++i)
    if ((lifted[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3)) < 0) child_fail(plan.report);
  for (int i = 0; i < 3; ++i)
    if (::dup2(lifted[i], i) < 0) child_fail(plan.report);
  // Everything above 2 closes at exec; the report pipe stays usable until then.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    for (rlim_t fd = 3; fd < plan.fd_limit; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  ::execve(plan.program.c_str(), plan.argv.data(), environ);
  // Reached only when execve failed; its errno goes to the report pipe.
  child_fail(plan.report);
}

// argv is filled only after argv_text is complete, because adding more strings could move the ones
// already there and leave their pointers dangling.
ChildPlan make_plan(std::filesystem::path const& program, std::vector<std::string> const& args) {
  ChildPlan plan;
  plan.program = program.string();
  plan.argv_text.push_back(plan.program);
  plan.argv_text.insert(plan.argv_text.end(), args.begin(), args.end());
  for (auto& a : plan.argv_text) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  sigemptyset(&plan.empty_mask);
  plan.default_action.sa_handler = SIG_DFL;
  sigemptyset(&plan.default_action.sa_mask);
  struct rlimit lim {};
  // An unlimited soft limit keeps 1024; any other is capped at 1 << 20 so the fallback loop stays
  // bounded.
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    plan.fd_limit = std::min<rlim_t>(lim.rlim_cur, 1 << 20);
  plan.parent = ::getpid();
  return plan;
}

// The child's exec result: 0 when exec succeeded (the close-on-exec report pipe just closed),
// else the errno the child sent.
int read_exec_report(int fd) {
  int code = 0;
  for (;;) {
    ssize_t n = ::read(fd, &code, sizeof code);
    // A full int is the child's errno; 0 bytes (end of file once exec closed the pipe) or a
    // partial read count as success.
    if (n >= 0) return n == sizeof code ? code : 0;
    if (errno != EINTR) return 0;
  }
}

}  // namespace

// As the friend of ChildProcess, it is how code in this file builds a ChildProcess from a raw pid.
struct Spawner {
  static ChildProcess adopt(int pid) { return ChildProcess(pid); }
};

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    kill_and_reap();
    pid_ = o.pid_;
    o.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

void ChildProcess::kill_and_reap() noexcept {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // A blocking wait, which returns promptly because SIGKILL cannot be caught.
  reap(pid_, 0);
  pid_ = -1;
}

Result<bool> ChildProcess::has_ended() {
  if (pid_ <= 0) return true;
  // WNOHANG gives 0 while the child runs; a positive pid means it was reaped just now.
  int r = reap(pid_, WNOHANG);
  if (r < 0) return fail(os_error_text(errno));
  if (r == 0) return false;
  pid_ = -1;
  return true;
}

Result<void> ChildProcess::kill() {
  if (pid_ <= 0) return {};
  // pid_ stays set: the killed child still has to be reaped by has_ended, wait or the destructor.
  if (::kill(pid_, SIGKILL) != 0) return fail(os_error_text(errno));
  return {};
}

Result<void> ChildProcess::wait() {
  if (pid_ <= 0) return {};
  if (reap(pid_, 0) < 0) return fail(os_error_text(errno));
  pid_ = -1;
  return {};
}

Result<PipedChild> spawn_piped(asio::any_io_executor ex, std::filesystem::path const& program,
                               std::vector<std::string> const& args) {
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return fail(os_error_text(errno));
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();
  auto report = make_pipe();
  if (!report) return report.error();

  ChildPlan plan = make_plan(program, args);
  plan.in = null_in.get();
  plan.out = out->write.get();
  plan.err = err->write.get();
  plan.report = report->write.get();

  // Every descriptor the child needs is open by now and recorded in plan.
  pid_t pid = ::fork();
  if (pid < 0) return fail(os_error_text(errno));
  if (pid == 0) run_child(plan);

  // Adopted before the report is read, so every return below leaves the child owned, and reaped
  // once it ends.
  ChildProcess child = Spawner::adopt(pid);
  ::close(report->write.release());  // our copy must go, or the report read never ends
  if (int code = read_exec_report(report->read.get()); code != 0) {
    (void)child.wait();
    return fail(os_error_text(code));
  }
  // The parent's write ends close when the Pipe objects are destroyed here, so reads on out and
  // err reach end of file once the child exits.
  return PipedChild{std::move(child), PipeStream(ex, out->read.release()), PipeStream(ex, err->read.release())};
}

}  // namespace vt::platform
