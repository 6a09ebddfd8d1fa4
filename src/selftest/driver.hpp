#pragma once
// The stage driver: prepares the scratch folder and the main server, runs every stage, stops what
// it started and assembles the result.
#include "core/asio.hpp"
#include "selftest/run_state.hpp"
#include "selftest/selftest_options.hpp"
#include "selftest/stage.hpp"

namespace vt::selftest {

// Never fails: every failure ends up inside the result. Panics with "http client" when no HTTP
// client can be built.
awaitable<SelftestResult> run_selftest_stages(SelftestOptions options);

// The result of a run that has stopped its servers: elapsed time up to now, `ok` computed last.
SelftestResult assemble_result(SelftestRun& run);

}  // namespace vt::selftest
