#include "share/share_runtime.hpp"

#include <algorithm>

namespace vt::share {

ShareRuntime::ShareRuntime(unsigned control_threads, unsigned connection_threads)
    : connections_(connection_threads ? connection_threads : std::max(1u, std::thread::hardware_concurrency())),
      control_(static_cast<int>(std::max(1u, control_threads))) {
  // Servers are made here: their acceptors must never be the first to need the reactor.
  make_reactor_now(control_);
  for (unsigned i = 0; i < std::max(1u, control_threads); ++i) threads_.emplace_back([this] { control_.run(); });
}

ShareRuntime::~ShareRuntime() { stop(); }

std::shared_ptr<ShareApp> ShareRuntime::make_app(std::shared_ptr<DesktopPort> desktop, ShareTimings timings) {
  auto app = std::make_shared<ShareApp>();
  app->desktop = std::move(desktop);
  app->control = control();
  app->connections = connections();
  app->timings = timings;
  return app;
}

void ShareRuntime::stop() {
  work_.reset();
  control_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // Before the control context goes: see IoContextPool::shut_down.
  connections_.shut_down();
}

}  // namespace vt::share
