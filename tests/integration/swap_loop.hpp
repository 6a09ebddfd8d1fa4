#pragma once
// Exchanges two entries of a folder (a folder and a link, say) with renameat2(RENAME_EXCHANGE),
// as fast as the kernel allows, from construction until destruction: the race that a lookup
// checked first and used by name afterwards loses.
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <thread>

namespace vt::test {

class SwapLoop {
 public:
  SwapLoop(std::filesystem::path a, std::filesystem::path b)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] {
          while (!done_.load()) {
            if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) != 0) break;
            swaps_.fetch_add(1);
          }
        }) {}
  ~SwapLoop() { stop(); }
  SwapLoop(SwapLoop const&) = delete;
  SwapLoop& operator=(SwapLoop const&) = delete;

  // Ends the loop and answers how many exchanges it made.
  long stop() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
    return swaps_.load();
  }

 private:
  std::filesystem::path a_, b_;
  std::atomic<bool> done_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

}  // namespace vt::test
