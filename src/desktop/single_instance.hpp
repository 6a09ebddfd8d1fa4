#pragma once
// One running instance per user and identifier: a lock file and a Unix socket in
// $XDG_RUNTIME_DIR (else the temp folder, in a private 0700 folder). The first instance listens;
// a later one sends its arguments and working folder and ends. The listener accepts only peers of
// the same user (SO_PEERCRED), bounds what it reads, and never blocks the loop.
#include "core/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt::desktop {

class SingleInstanceGuard {
 public:
  using OnSecond = std::function<void(std::vector<std::string> const& args, std::string const& working_dir)>;
  virtual ~SingleInstanceGuard() = default;
};

struct GuardOutcome {
  std::unique_ptr<SingleInstanceGuard> guard;  // null: another instance took our arguments
};

// `on_second` runs on the GLib main loop of the calling thread's default context.
Result<GuardOutcome> acquire_single_instance(std::string const& identifier, std::vector<std::string> const& args,
                                             std::string const& working_dir, SingleInstanceGuard::OnSecond on_second);

}  // namespace vt::desktop
