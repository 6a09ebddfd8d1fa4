// The fake link service as a program, for end-to-end runs of the self-test:
//   fake-link-service [--tls CERT KEY] [--scenario NAME] [--exit-after SECONDS]
// Prints "listening on BASE_URL" on standard output, then serves until the time runs out.
#include "fakes/fake_link_service.hpp"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace {

std::optional<vt::test::LinkScenario> scenario_named(std::string const& name) {
  using vt::test::LinkScenario;
  static std::map<std::string, LinkScenario> const names{
      {"normal", LinkScenario::normal},           {"stall", LinkScenario::stall},
      {"trickle", LinkScenario::trickle},         {"close-mid-reply", LinkScenario::close_mid_reply},
      {"huge-body", LinkScenario::huge_body},     {"malformed-json", LinkScenario::malformed_json},
      {"repeated-keys", LinkScenario::repeated_keys}, {"redirect", LinkScenario::redirect},
  };
  auto const it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

}  // namespace

int main(int argc, char** argv) {
  vt::test::FakeLinkOptions options;
  auto scenario = std::optional(vt::test::LinkScenario::normal);
  long exit_after = 600;  // a forgotten fake must not outlive the test run for long
  for (int i = 1; i < argc; ++i) {
    std::string const arg = argv[i];
    if (arg == "--tls" && i + 2 < argc) {
      options.certificate_chain = argv[++i];
      options.private_key = argv[++i];
    } else if (arg == "--scenario" && i + 1 < argc) {
      scenario = scenario_named(argv[++i]);
    } else if (arg == "--exit-after" && i + 1 < argc) {
      exit_after = std::stol(argv[++i]);
    } else {
      scenario.reset();
    }
    if (!scenario) {
      std::fprintf(stderr, "usage: fake-link-service [--tls CERT KEY] [--scenario NAME] [--exit-after SECONDS]\n");
      return 2;
    }
  }
  vt::test::FakeLinkService service(options);
  service.set_scenario(*scenario);
  std::printf("listening on %s\n", service.base_url().c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(exit_after));
  return 0;
}
