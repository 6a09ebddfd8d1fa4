/*
 * Turns the process arguments into strings and builds the self-test's options from them. Each
 * option comes from an exact, whole-argument match of one flag.
 */
#include "main/args.hpp"

#include <algorithm>
#include <system_error>

namespace vt::entry {

namespace fs = std::filesystem;

Arguments read_arguments(int argc, char const* const* argv) {
  Arguments args;
  // Copying stops at argc or at the first null entry, whichever comes first.
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  return args;
}

bool has_flag(std::span<std::string const> args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

std::optional<std::string> flag_value(std::span<std::string const> args, std::string_view flag) {
  auto const it = std::find(args.begin(), args.end(), flag);
  // A flag that is the last argument has no value: ["--report"] gives none, while ["--report",
  // "--lan"] gives "--lan".
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

fs::path selftest_report_path(std::optional<fs::path> given) {
  if (given) return std::move(*given);
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  // If the system reports no temp folder, the report falls back to /tmp.
  if (ec) temp = "/tmp";
  return temp / "vantorel-selftest.json";
}

selftest::SelftestOptions selftest_options(std::span<std::string const> args) {
  selftest::SelftestOptions options;
  // The folder stays empty when --selftest is absent or is the last argument.
  options.folder = flag_value(args, "--selftest").value_or(std::string());
  std::optional<fs::path> report;
  if (auto value = flag_value(args, "--report")) report = fs::path(std::move(*value));
  options.report = selftest_report_path(std::move(report));
  // The public link is on unless --no-public appears anywhere.
  options.public_link = !has_flag(args, "--no-public");
  options.stable_link = has_flag(args, "--stable-link");
  options.lan = has_flag(args, "--lan");
  options.stable_endpoint = flag_value(args, "--stable-endpoint");
  return options;
}

}  // namespace vt::entry
