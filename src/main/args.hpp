#pragma once
// The command line: flags are matched only as whole arguments, exactly (same bytes, same case);
// argument 0 is searched like every other. A flag's value is the argument right after the flag's
// first occurrence, whatever that argument is.
#include "selftest/selftest_options.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt::entry {

using Arguments = std::vector<std::string>;

// Every argument, argument 0 included, as the bytes the process received (no decoding, so an
// argument that is not UTF-8 is kept as it is).
Arguments read_arguments(int argc, char const* const* argv);

bool has_flag(std::span<std::string const> args, std::string_view flag);

// The argument after the first `flag`; none when `flag` is absent or its first occurrence is last.
std::optional<std::string> flag_value(std::span<std::string const> args, std::string_view flag);

// `given` unchanged, else the system temp folder joined with "vantorel-selftest.json".
std::filesystem::path selftest_report_path(std::optional<std::filesystem::path> given);

// The self-test's options from --selftest, --report, --no-public, --stable-link, --lan and
// --stable-endpoint.
selftest::SelftestOptions selftest_options(std::span<std::string const> args);

}  // namespace vt::entry
