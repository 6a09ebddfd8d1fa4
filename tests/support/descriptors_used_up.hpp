#pragma once
// Runs a scope in a process that has no descriptor left to open, as a server meets it under load:
// the soft limit is lowered to just above the descriptors open now, and the rest are taken. Not
// thread-safe; other threads of the process find no descriptor either while it lives.
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vt::test {

class DescriptorsUsedUp {
 public:
  // `left_free` descriptors stay free, so that work can run out of them part-way.
  explicit DescriptorsUsedUp(std::size_t left_free = 0) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (auto const& e : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(e.path().filename().string()));
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 32);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.emplace_back(fd);
    held_.resize(held_.size() - std::min(left_free, held_.size()));
  }
  ~DescriptorsUsedUp() {
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsUsedUp(DescriptorsUsedUp const&) = delete;
  DescriptorsUsedUp& operator=(DescriptorsUsedUp const&) = delete;

 private:
  rlimit saved_{};
  std::vector<platform::UniqueFd> held_;
};

}  // namespace vt::test
