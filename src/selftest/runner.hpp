#pragma once
// The whole --selftest mode as the program entry sees it.
#include "selftest/selftest_options.hpp"

namespace vt::selftest {

// Runs the self-test on a single-threaded run time on the calling thread, logs "started" and
// "done ...", writes the report and returns the exit code: 0 when every stage passed and no error
// occurred, 1 otherwise, 2 when the run time cannot be built.
int run_selftest(SelftestOptions options);

}  // namespace vt::selftest
