#include "platform/os_description.hpp"

#include <sys/utsname.h>

#include <fstream>

namespace vt::platform {

namespace {

// os-release values follow shell quoting: double or single quotes around the value, and inside
// double quotes a backslash escapes one of $ " \ `.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return std::string(value.substr(1, value.size() - 2));
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string out;
  value = value.substr(1, value.size() - 2);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && std::string_view("$\"\\`").find(value[i + 1]) != std::string_view::npos)
      ++i;
    out += value[i];
  }
  return out;
}

std::string_view trim(std::string_view s) {
  auto const first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string pretty_name(std::string_view os_release) {
  constexpr std::string_view key = "PRETTY_NAME=";
  std::string name;
  while (!os_release.empty()) {
    auto const eol = os_release.find('\n');
    auto const line = trim(os_release.substr(0, eol));
    if (line.starts_with(key)) name = unquote(trim(line.substr(key.size())));  // the last assignment wins
    os_release = eol == std::string_view::npos ? std::string_view() : os_release.substr(eol + 1);
  }
  return name;
}

// os-release is a few hundred bytes; more than this is not an os-release file.
std::string read_small_file(char const* path) {
  std::string text(64 * 1024, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

std::string os_description_from(std::string_view os_release, std::string_view kernel_release) {
  std::string name = pretty_name(os_release);
  if (name.empty()) return "Linux";
  if (!kernel_release.empty()) name += " (" + std::string(kernel_release) + ")";
  return name;
}

std::string os_description() {
  // The standard's own fallback location when /etc has none.
  std::string os_release = read_small_file("/etc/os-release");
  if (os_release.empty()) os_release = read_small_file("/usr/lib/os-release");
  utsname uts{};
  std::string_view const kernel = ::uname(&uts) == 0 ? std::string_view(uts.release) : std::string_view();
  return os_description_from(os_release, kernel);
}

}  // namespace vt::platform
