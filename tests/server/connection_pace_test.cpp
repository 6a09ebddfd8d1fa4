#include "server/connection_pace.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace vt::server {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// One wait for the client: it begins at `begin`, ends at `end` with `bytes` moved, and
// the request may give way from `yields` (relative to the start; kNever: not within the case).
struct Wait {
  ms begin;
  ms end;
  std::size_t bytes;
  ms yields;
  std::size_t before = 0;  // bytes that went without a wait before this one
};

struct Case {
  std::string_view name;
  std::array<Wait, 4> waits;
  std::size_t count;
};

constexpr PaceRule kRule{1s, 1024, 20s};

// Every case walks its waits on a clock of its own; the moment from which the request may give
// way is checked at the start of each wait.
constexpr std::array kCases{
    Case{"the first bytes have the grace", {{{0ms, 500ms, 0, 1000ms}}}, 1},
    Case{"bytes at the rate keep earning their wait",
         {{{0ms, 900ms, 1024, 1000ms}, {900ms, 1800ms, 1024, 2000ms}, {1800ms, 2700ms, 1024, 3000ms}}},
         3},
    Case{"the server's own time between waits costs the client nothing",
         {{{0ms, 500ms, 0, 1000ms}, {10500ms, 10800ms, 0, 11000ms}}},
         2},
    // Credit ran out at 1 s; a byte later does not move the request back in line.
    Case{"a request that fell behind keeps its place in line",
         {{{0ms, 3000ms, 1, 1000ms}, {3000ms, 3100ms, 1, 1000ms}, {3100ms, 3200ms, 1, 1000ms}}},
         3},
    Case{"a wait that ends in credit again clears the fall",
         {{{0ms, 3000ms, 1, 1000ms}, {3000ms, 3100ms, 8192, 1000ms}, {3100ms, 3200ms, 0, 1000ms},
           {3200ms, 3300ms, 0, 11100ms}}},
         4},
    // A megabyte earns 1,024 s at the lowest rate, but credit stops at 20 s after the wait.
    Case{"credit is capped", {{{0ms, 100ms, 1024 * 1024, 1000ms}, {100ms, 200ms, 0, 20100ms}}}, 2},
    // A reply that filled the socket's buffer gives its client the time to take it at the rate.
    Case{"bytes that went without a wait earn credit too",
         {{{0ms, 3000ms, 65536, 6000ms, 5 * 1024}, {3000ms, 3100ms, 0, 23000ms}}},
         2},
};

TEST(Pace, ARequestMayGiveWayOnceItsBytesFallBelowTheRate) {
  for (auto const& [name, waits, count] : kCases) {
    SCOPED_TRACE(name);
    Pace pace(kRule);
    Pace::time_point const start{};
    for (std::size_t i = 0; i < count; ++i) {
      auto const& w = waits[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(pace.wait_begins(start + w.begin, w.before), start + w.yields);
      pace.wait_ends(start + w.end, w.bytes);
    }
  }
}

}  // namespace
}  // namespace vt::server
