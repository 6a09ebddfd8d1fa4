#pragma once
// The guard's knobs that tests turn: whose connections the running instance takes and how long a
// connection may stay silent. The program uses the defaults through single_instance.hpp.
#include "desktop/single_instance.hpp"

#include <sys/types.h>

namespace vt::desktop {

struct GuardOptions {
  uid_t peer_uid = 0;                 // only peers of this user are heard (the program: its own)
  int connection_timeout_ms = 3000;   // a peer that has not sent its whole frame by then is dropped
  int handover_timeout_ms = 5000;     // how long a second start tries to reach the running one
};

GuardOptions default_guard_options();

Result<GuardOutcome> acquire_single_instance(std::string const& identifier, std::vector<std::string> const& args,
                                             std::string const& working_dir, SingleInstanceGuard::OnSecond on_second,
                                             GuardOptions const& options);

}  // namespace vt::desktop
