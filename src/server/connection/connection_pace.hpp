#pragma once
// How a request in progress keeps its place while it waits for its client: a body it reads, or a
// reply the client takes. While the server waits, the wait uses up credit; bytes the client moves
// earn credit at the lowest rate a request must keep. Once the credit is spent the request may
// give way to others, as a connection without a request may. Time between waits is the server's
// (a disk read or write, a full pipe) and costs the client nothing.
#include "server/connection/connection_table.hpp"

#include <chrono>
#include <cstddef>
#include <optional>

namespace vt::server {

struct PaceRule {
  std::chrono::milliseconds grace{std::chrono::seconds(1)};   // before the first bytes must come
  std::size_t min_rate = 1024;                                 // bytes a second, on average
  std::chrono::milliseconds credit{std::chrono::seconds(20)};  // the most time bytes can earn
};

// The arithmetic alone, on moments the caller gives: tests walk it with a clock of their own.
// Not thread-safe: one request's task uses it.
class Pace {
 public:
  using time_point = ConnectionClock::time_point;

  explicit Pace(PaceRule rule) : rule_(rule) {}

  // A wait for the client begins at `now`: the moment from which the request may give way.
  time_point wait_begins(time_point now);
  // The wait ended at `now`, with `bytes` moved by the client.
  void wait_ends(time_point now, std::size_t bytes);
  // A look during a long wait (a reply behind a deep socket buffer): the client took `bytes`
  // since the last look. The moment from which the request may give way from now on.
  time_point wait_goes_on(time_point now, std::size_t bytes);
  // When a wait that began or went on before `now` should look at the client's progress again:
  // halfway to the end of its credit, so a client that keeps the rate is never seen behind however
  // late its bytes show. Never, once it is behind: nothing is left to keep.
  time_point next_look(time_point now) const;

 private:
  ConnectionClock::duration earned(std::size_t bytes) const;

  PaceRule rule_;
  time_point credit_until_;
  time_point last_end_;
  // A request that fell behind keeps its place in line from then on until a wait ends in credit
  // again: a byte now and then does not move it back, as it would not for a header.
  std::optional<time_point> behind_since_;
  bool started_ = false;
};

// A request's pace on its connection: the moment from which it may give way is published to the
// connection table while it waits, and taken back when the wait ends. Used by the request's task.
class RequestPace {
 public:
  RequestPace(Connection& connection, PaceRule rule) : connection_(connection), pace_(rule) {}

  void wait_begins() { connection_.yields_from(pace_.wait_begins(ConnectionClock::now())); }
  void wait_ends(std::size_t bytes) {
    connection_.yields_from(Connection::never());
    pace_.wait_ends(ConnectionClock::now(), bytes);
  }
  void wait_goes_on(std::size_t bytes) { connection_.yields_from(pace_.wait_goes_on(ConnectionClock::now(), bytes)); }
  ConnectionClock::time_point next_look() const { return pace_.next_look(ConnectionClock::now()); }

 private:
  Connection& connection_;
  Pace pace_;
};

}  // namespace vt::server
