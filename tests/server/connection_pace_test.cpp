#include "server/connection/connection_pace.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace vt::server {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

constexpr ms kNever = ms::max();

// One step of a request's waits, on a clock of the case's own (relative to its start): a wait
// begins, goes on past a look at what the client took, or ends with the bytes the client moved.
// After a begin or a look, the request may give way from `yields`, and should be looked at again
// at `next` where the case says.
struct Step {
  enum Kind { begins, goes_on, ends } kind;
  ms at;
  std::size_t bytes = 0;
  ms yields{};
  std::optional<ms> next{};
};

Step begin(ms at, ms yields, std::optional<ms> next = {}) { return {Step::begins, at, 0, yields, next}; }
Step look(ms at, std::size_t bytes, ms yields, std::optional<ms> next = {}) {
  return {Step::goes_on, at, bytes, yields, next};
}
Step end(ms at, std::size_t bytes) { return {Step::ends, at, bytes}; }

struct Case {
  std::string_view name;
  std::vector<Step> steps;
};

constexpr PaceRule kRule{1s, 1024, 20s};

TEST(Pace, ARequestMayGiveWayOnceItsBytesFallBelowTheRate) {
  std::vector<Case> const cases{
      {"the first bytes have the grace", {begin(0ms, 1000ms), end(500ms, 0)}},
      {"bytes at the rate keep earning their wait",
       {begin(0ms, 1000ms), end(900ms, 1024), begin(900ms, 2000ms), end(1800ms, 1024), begin(1800ms, 3000ms),
        end(2700ms, 1024)}},
      {"the server's own time between waits costs the client nothing",
       {begin(0ms, 1000ms), end(500ms, 0), begin(10500ms, 11000ms), end(10800ms, 0)}},
      // Credit ran out at 1 s; a byte later does not move the request back in line.
      {"a request that fell behind keeps its place in line",
       {begin(0ms, 1000ms), end(3000ms, 1), begin(3000ms, 1000ms), end(3100ms, 1), begin(3100ms, 1000ms),
        end(3200ms, 1)}},
      {"a wait that ends in credit again clears the fall",
       {begin(0ms, 1000ms), end(3000ms, 1), begin(3000ms, 1000ms), end(3100ms, 8192), begin(3100ms, 1000ms),
        end(3200ms, 0), begin(3200ms, 11100ms), end(3300ms, 0)}},
      // A megabyte earns 1,024 s at the lowest rate, but credit stops at 20 s after the wait.
      {"credit is capped", {begin(0ms, 1000ms), end(100ms, 1024 * 1024), begin(100ms, 20100ms)}},
      // A reply behind a full socket may wait for minutes; what its client acknowledged meanwhile
      // counts when it is looked at.
      {"a client at the lowest rate through one long wait never falls behind",
       {begin(0ms, 1000ms, 500ms), look(500ms, 512, 1500ms, 1000ms), look(1000ms, 512, 2000ms, 1500ms),
        look(1500ms, 512, 2500ms, 2000ms), end(2000ms, 512)}},
      {"a client at sixteen times the rate earns the whole credit",
       {begin(0ms, 1000ms, 500ms), look(500ms, 8 * 1024, 9000ms, 4750ms), look(4750ms, 64 * 1024, 24750ms, 14750ms),
        look(14750ms, 160 * 1024, 34750ms, 24750ms)}},
      // Looks come closer as the credit ends, but never closer than an eighth of the grace.
      {"a client that took nothing is looked at until its credit ends, then only when it moves",
       {begin(0ms, 1000ms, 500ms), look(500ms, 0, 1000ms, 750ms), look(750ms, 0, 1000ms, 875ms),
        look(875ms, 0, 1000ms, 1000ms), look(1000ms, 0, 1000ms, kNever), look(1100ms, 0, 1000ms, kNever)}},
      {"after a fall only a look in credit clears it",
       {begin(0ms, 1000ms), look(2000ms, 0, 1000ms, kNever), look(2100ms, 4096, 1000ms, kNever),
        look(2200ms, 0, 6100ms, 4150ms)}},
  };
  for (auto const& [name, steps] : cases) {
    SCOPED_TRACE(name);
    Pace pace(kRule);
    Pace::time_point const start{};
    for (std::size_t i = 0; i < steps.size(); ++i) {
      auto const& step = steps[i];
      SCOPED_TRACE(i);
      auto const now = start + step.at;
      if (step.kind == Step::ends) {
        pace.wait_ends(now, step.bytes);
        continue;
      }
      auto const yields = step.kind == Step::begins ? pace.wait_begins(now) : pace.wait_goes_on(now, step.bytes);
      EXPECT_EQ(yields, start + step.yields);
      if (step.next) {
        EXPECT_EQ(pace.next_look(now), *step.next == kNever ? Pace::time_point::max() : start + *step.next);
      }
    }
  }
}

}  // namespace
}  // namespace vt::server
