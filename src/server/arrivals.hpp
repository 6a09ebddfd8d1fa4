#pragma once
// Connections accepted for one thread that wait to be started there. The accepting thread adds
// them to a list and posts to the thread only when the list was empty, into a slot the list
// keeps for that one handoff: the accepting thread then allocates nothing per connection but the
// event loops' socket records, which are kept for reuse and never freed. (A handoff allocated
// for each connection is freed on the other thread; a flood's worth of them, freed between those
// records, would keep the accepting thread's heap at the size the flood made it.)
// Cost: a lock per connection on each side; the list keeps the room of the most connections its
// thread was ever behind by (a socket, an address, a number and a time each).
#include "core/asio.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vt::server {

class Arrivals : public std::enable_shared_from_this<Arrivals> {
 public:
  struct Arrival {
    asio::ip::tcp::socket socket;
    asio::ip::address peer;
    std::size_t turn = 0;
    std::chrono::steady_clock::time_point accepted;
  };
  using Start = std::function<void(Arrival)>;

  // `thread`: where the connections run; `start` runs there for each.
  static std::shared_ptr<Arrivals> create(asio::any_io_executor thread, Start start);

  // For the accepting thread only.
  void add(Arrival arrival);

  struct Slot;  // room for the one handoff in flight

 private:
  Arrivals(asio::any_io_executor thread, Start start);
  void start_all();

  asio::any_io_executor const thread_;
  Start const start_;
  std::shared_ptr<Slot> const slot_;
  std::mutex mutex_;
  std::vector<Arrival> waiting_;
};

}  // namespace vt::server
