#pragma once
// What the program entry hands to the self-test, built from the command line.
#include <filesystem>
#include <optional>
#include <string>

namespace vt::selftest {

struct SelftestOptions {
  // The argument after --selftest, bytes as given (not necessarily UTF-8); empty when none.
  std::string folder;
  // Where the report goes; the temp folder's "vantorel-selftest.json" unless --report said.
  std::filesystem::path report;
  // The argument after --stable-endpoint, when there is one.
  std::optional<std::string> stable_endpoint;
  bool public_link = true;   // false with --no-public
  bool stable_link = false;  // --stable-link
  bool lan = false;          // --lan
};

}  // namespace vt::selftest
