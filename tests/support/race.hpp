#pragma once
// Races of visitors against a folder that changes under them: the swap that a lookup checked
// first and used by name afterwards loses, and the visitors that ask meanwhile.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

namespace vt::test {

// Exchanges two entries of a folder (a folder and a link, say) with renameat2(RENAME_EXCHANGE),
// as fast as the kernel allows, from construction until stop() or destruction. A failed exchange
// ends the loop, so a race that could not run shows in its count.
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

inline constexpr int kVisitsUnbounded = std::numeric_limits<int>::max();

// Runs `visit(v, i)` on `visitors` threads at once (v = 0 .. visitors - 1), each with i = 0, 1,
// ... until it has made `most` visits or `time` has passed; returns when all are done. `visit`
// is called concurrently and counts what it sees in atomics of its own.
template <class Visit>
void run_visitors(int visitors, int most, Visit const& visit,
                  std::chrono::steady_clock::duration time = std::chrono::seconds(4)) {
  auto const until = std::chrono::steady_clock::now() + time;
  std::vector<std::thread> threads;
  for (int v = 0; v < visitors; ++v)
    threads.emplace_back([&visit, until, most, v] {
      for (int i = 0; i < most && std::chrono::steady_clock::now() < until; ++i) visit(v, i);
    });
  for (auto& t : threads) t.join();
}

// Runs rounds of run_visitors until `shown()` holds or `limit` passes. `shown` is what a race
// must have shown for its outcome to mean anything (the share's own answer seen between swaps,
// say): on a loaded machine one round may be too short for it, and a round more costs nothing.
template <class Visit, class Shown>
void run_visitors_until(Shown const& shown, int visitors, int most, Visit const& visit,
                        std::chrono::steady_clock::duration limit = std::chrono::minutes(2)) {
  auto const until = std::chrono::steady_clock::now() + limit;
  do {
    run_visitors(visitors, most, visit);
  } while (!shown() && std::chrono::steady_clock::now() < until);
}

}  // namespace vt::test
