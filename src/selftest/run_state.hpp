#pragma once
// The state of one self-test run, shared by the set-up, the local stages and the network stages.
// Lives on the driver's coroutine frame; only the run time's one thread touches it.
#include "core/asio.hpp"
#include "core/http_client.hpp"
#include "selftest/selftest_options.hpp"
#include "selftest/stage.hpp"
#include "server/server.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vt::selftest {

struct SelftestRun {
  SelftestOptions options;
  std::chrono::steady_clock::time_point start;
  std::uint64_t pid = 0;
  std::filesystem::path folder;  // the scratch folder
  std::string marker;            // set once it is on disk
  std::vector<SelftestStage> stages;
  std::optional<std::string> error;
  std::optional<server::ServerHandle> server;  // the main server, while it runs
  std::string base;                            // "http://127.0.0.1:{port}/"
  HttpClient client;
  std::string cookie;  // the session cookie that gate.accepts_code obtained
  bool qr = false;
};

// Stages 1 to 9 against the main server. False when the run ends early (no session cookie); the
// error is then recorded.
awaitable<bool> run_local_stages(SelftestRun& run);

// The LAN, public-tunnel and stable-link stages; they stop whatever they start.
awaitable<void> run_network_stages(SelftestRun& run);

}  // namespace vt::selftest
