#pragma once
// Child processes started from an argument vector (never through a shell), with their standard
// output and standard error on pipes the caller reads asynchronously.
#include "core/asio.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vt::platform {

// The read end of a child's output pipe.
using PipeStream = asio::posix::stream_descriptor;

// One child process, owned: dropping it while the child may still run kills the child (SIGKILL)
// and reaps it, so no owner can leave a helper behind. Not thread-safe: one task owns it at a time.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(ChildProcess const&) = delete;
  ChildProcess& operator=(ChildProcess const&) = delete;
  ~ChildProcess();

  // The process id while the child is not yet reaped, else -1.
  int id() const { return pid_; }

  // Whether the child has ended, without waiting; an ended child is reaped here. A failed query
  // (for instance someone else reaped it) is an error.
  Result<bool> has_ended();

  // Kills the child hard (the counterpart of TerminateProcess). Nothing to do once it is reaped.
  Result<void> kill();

  // Blocks until the child has ended and reaps it.
  Result<void> wait();

 private:
  friend struct Spawner;
  explicit ChildProcess(int pid) : pid_(pid) {}
  void kill_and_reap() noexcept;
  int pid_ = -1;
};

struct PipedChild {
  ChildProcess process;
  PipeStream out;  // the child's standard output
  PipeStream err;  // the child's standard error
};

// Starts `program` (used as given: a name without "/" is taken relative to the working folder,
// not searched in PATH) with `args` as argv[1...]. Standard input is the null device, standard
// output and error are pipes; the working folder and the environment are inherited; every other
// descriptor is closed; signal dispositions and the signal mask start at their defaults. The child
// gets SIGKILL when the thread that started it ends (the kernel's parent-death signal), so it
// cannot outlive this process: start children from threads that live as long as the run time.
// A failure to start (the program missing, not executable, ...) carries the system's error text.
Result<PipedChild> spawn_piped(asio::any_io_executor ex, std::filesystem::path const& program,
                               std::vector<std::string> const& args);

}  // namespace vt::platform
