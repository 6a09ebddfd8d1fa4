/*
 * Runs one self-test from start to result. run_all goes through the scratch folder and marker, the
 * main server and HTTP client, the local stages, and then the network stages only if the local
 * ones got a session. Each failing step writes run.error and returns early. assemble_result then
 * copies the run into the result.
 */
#include "selftest/driver.hpp"

#include "core/blocking.hpp"
#include "core/panic.hpp"
#include "core/unicode.hpp"
#include "platform/process_id.hpp"
#include "selftest/probes.hpp"
#include "selftest/scratch_folder.hpp"

namespace vt::selftest {

namespace fs = std::filesystem;

namespace {

struct PreparedFolder {
  fs::path folder;
  Result<void> marker_written;
};

// Set-up steps 2 and 3: the scratch folder and the marker in it. False ends the run.
awaitable<bool> prepare_scratch_folder(SelftestRun& run) {
  std::string marker = marker_text(run.pid);
  // The blocking work gets its own copies of the given folder and the marker, so it reads nothing
  // from `run`.
  auto prepare = [given = run.options.folder, marker] {
    fs::path folder = choose_scratch_folder(given);
    auto written = write_marker(folder, marker);
    return PreparedFolder{std::move(folder), std::move(written)};
  };
  auto prepared = co_await run_blocking(std::move(prepare));
  // The folder is kept even when the marker failed, so the result still names it.
  run.folder = std::move(prepared.folder);
  if (!prepared.marker_written) {
    run.error = "cannot write marker: " + prepared.marker_written.error().text;
    co_return false;
  }
  // Stored only on success; after a failed write, result.marker stays empty.
  run.marker = std::move(marker);
  co_return true;
}

server::ServerConfig main_server_config(SelftestRun const& run) {
  server::ServerConfig config;
  config.folder = run.folder;
  config.access_code = std::string(kAccessCode);
  config.website = false;
  config.allow_zip = true;
  config.allow_uploads = true;
  config.bind_all = false;
  return config;
}

awaitable<bool> start_main_server(SelftestRun& run) {
  auto config = main_server_config(run);
  auto started = co_await server::start_server(std::move(config));
  if (!started) {
    run.error = "server did not start: " + started.error().text;
    co_return false;
  }
  // Ends in "/" so stages can append paths like "__zip" directly.
  run.base = "http://127.0.0.1:" + std::to_string(started->port) + "/";
  run.server = std::move(*started);
  co_return true;
}

awaitable<void> stop_main_server(SelftestRun& run) {
  if (!run.server) co_return;
  // Moved out and reset before awaiting the stop, so a second call returns at once.
  auto handle = std::move(*run.server);
  run.server.reset();
  co_await server::stop_server(std::move(handle));
}

awaitable<void> run_all(SelftestRun& run) {
  if (!co_await prepare_scratch_folder(run)) co_return;
  if (!co_await start_main_server(run)) co_return;
  auto client = make_http_client();
  // A missing HTTP client panics instead of becoming run.error.
  if (!client) panic("http client");
  run.client = std::move(*client);
  if (co_await run_local_stages(run)) co_await run_network_stages(run);
  co_await stop_main_server(run);
}

}  // namespace

SelftestResult assemble_result(SelftestRun& run) {
  SelftestResult result;
  auto const elapsed = std::chrono::steady_clock::now() - run.start;
  result.elapsed_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  result.folder = lossy_utf8(run.folder.native());
  result.marker = run.marker;
  result.stages = std::move(run.stages);
  result.qr = run.qr;
  result.error = run.error;
  // Computed last, after every stage and the error are in place.
  result.ok = result_ok(result.stages, result.error);
  return result;
}

awaitable<SelftestResult> run_selftest_stages(SelftestOptions options) {
  SelftestRun run;
  run.start = std::chrono::steady_clock::now();
  run.options = std::move(options);
  run.pid = platform::current_process_id();
  co_await run_all(run);
  co_return assemble_result(run);
}

}  // namespace vt::selftest
