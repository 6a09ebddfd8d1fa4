#pragma once
// The whole content of a file as bytes ("" when it cannot be read): what tests compare.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vt::test {

inline std::string read_file(std::filesystem::path const& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace vt::test
