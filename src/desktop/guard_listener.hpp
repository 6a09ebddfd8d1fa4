#pragma once
// The running instance's side of the single-instance guard: takes hand-overs from later starts
// on the GLib main context of the thread that made it. Loop thread only.
#include "platform/unique_fd.hpp"
#include "desktop/single_instance_options.hpp"

#include <filesystem>
#include <memory>

namespace vt::desktop {

// Holds the lock and listens on `listening` (bound at `socket_path`, non-blocking) until dropped;
// dropping it removes the socket file.
std::unique_ptr<SingleInstanceGuard> make_guard_listener(platform::UniqueFd lock, platform::UniqueFd listening,
                                                         std::filesystem::path socket_path,
                                                         SingleInstanceGuard::OnSecond on_second,
                                                         GuardOptions const& options);

}  // namespace vt::desktop
