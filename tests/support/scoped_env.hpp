#pragma once
// Environment variables changed for one test and restored after it. Not thread-safe: the
// environment is process-wide, so only tests that change it from one thread use it.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets one variable at once; more may follow with set().
  ScopedEnv(std::string const& name, std::optional<std::string> const& value) { set(name, value); }
  ScopedEnv(ScopedEnv const&) = delete;
  ScopedEnv& operator=(ScopedEnv const&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

  // nullopt unsets the variable.
  void set(std::string const& name, std::optional<std::string> const& value) {
    char const* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(std::string const& name, std::optional<std::string> const& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vt::test
