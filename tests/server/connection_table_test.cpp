#include "server/connection_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace vt::server {
namespace {

using namespace std::chrono_literals;
using Start = ConnectionTable::Start;

// A table of `lanes` lanes over connections that are never opened: what closing one does runs on
// `io`, which the test runs when it wants to see it.
struct Table {
  Table(std::size_t descriptors, std::size_t lanes)
      : table(ConnectionCaps{descriptors, 64}, std::make_shared<OneShotEvent>(io.get_executor()), lanes) {}
  ~Table() {
    io.restart();
    io.poll();
  }

  // Admits a new connection from a LAN peer on thread `thread`; null when refused.
  std::shared_ptr<Connection> admit(std::size_t thread) {
    auto c = std::make_shared<Connection>(asio::ip::tcp::socket(io), asio::ip::make_address("192.0.2.1"));
    return table.admit(c, thread) ? c : nullptr;
  }
  // The connection was closed to make room: it may no longer begin a request.
  bool closed(Connection& c) { return table.begin_request(c, RequestKind::plain) == Start::end; }

  asio::io_context io;
  ConnectionTable table;
};

// Lanes are how the table is kept, not separate tables: one limit for requests, one line for who
// waited longest, whatever thread a connection runs on.
TEST(ConnectionTable, LanesShareOneLimitAndOneLineOfWhoWaitedLongest) {
  // 64 descriptors: requests may take 56, a socket and a file each: 28 downloads.
  Table t(64, 4);
  std::vector<std::shared_ptr<Connection>> connections;
  for (std::size_t i = 0; i < 30; ++i) connections.push_back(t.admit(i));
  for (std::size_t i = 0; i < 28; ++i) ASSERT_EQ(t.table.begin_request(*connections[i], RequestKind::plain), Start::go) << i;
  EXPECT_EQ(t.table.begin_request(*connections[28], RequestKind::plain), Start::no_room) << "requests on other lanes were not counted";

  // Downloads on other lanes now only wait for their clients: the one that waited longest gives
  // way, and only it.
  connections[9]->yields_from(ConnectionClock::now() - 1s);
  connections[5]->yields_from(ConnectionClock::now() - 2s);
  EXPECT_EQ(t.table.begin_request(*connections[28], RequestKind::plain), Start::go);
  EXPECT_TRUE(t.closed(*connections[5]));
  connections[9]->yields_from(Connection::never());
  EXPECT_EQ(t.table.counts().busy, 28u);
  t.table.remove(*connections[5]);  // its task saw the close and ended

  // A finished request frees its place for a connection on any lane.
  EXPECT_TRUE(t.table.await_request(*connections[0]));
  connections[0]->yields_from(ConnectionClock::now());  // its task found no next request
  EXPECT_EQ(t.table.begin_request(*connections[29], RequestKind::plain), Start::go);

  // Seven more connections fill the descriptors; the next closes the one that has waited longest
  // for a request, on another lane, and no connection with a request in progress.
  std::vector<std::shared_ptr<Connection>> newcomers;
  for (int i = 0; i < 7; ++i) newcomers.push_back(t.admit(1));
  EXPECT_EQ(t.table.counts().closed_for_room, 1u);
  ASSERT_TRUE(t.admit(3));
  EXPECT_EQ(t.table.counts().closed_for_room, 2u);
  EXPECT_EQ(t.table.counts().busy, 28u);
  EXPECT_TRUE(t.closed(*connections[0])) << "the longest-waiting connection kept its place";
}

// Memory that ran short for a header still arriving is made by connections without a request
// that waited longer, longest first on every lane, only as many as hold what it needs (one that
// holds nothing is passed in turn); it is there once they have all gone. When they hold too
// little, none is closed: the one asking is next in line. A request in progress never gives way.
TEST(ConnectionTable, RoomForMemoryIsMadeByThoseThatWaitedLongerAndOnlyAsManyAsNeeded) {
  Table t(256, 2);
  auto busy = t.admit(1);
  busy->memory_held = 1 << 20;
  ASSERT_EQ(t.table.begin_request(*busy, RequestKind::plain), Start::go);
  std::vector<std::shared_ptr<Connection>> older;
  for (std::size_t const held : {4096u, 0u, 8192u, 4096u}) {
    older.push_back(t.admit(older.size()));
    older.back()->memory_held = held;
    older.back()->yields_from(ConnectionClock::now());  // its task found no whole request
  }
  auto asking = t.admit(0);
  auto newer = t.admit(1);
  newer->memory_held = 1 << 20;

  auto const room = t.table.make_room_for(*asking, 10000);
  ASSERT_TRUE(room);
  EXPECT_EQ(t.table.counts().closed_for_room, 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(t.closed(*older[i])) << i;
  // Their memory is back when their tasks have ended and let them go.
  t.io.poll();
  older[0].reset();
  older[1].reset();
  EXPECT_FALSE(room->is_set());
  older[2].reset();
  EXPECT_TRUE(room->is_set());

  EXPECT_FALSE(t.table.make_room_for(*asking, 8192)) << "one that holds 4096 bytes was to cover 8192";
  EXPECT_EQ(t.table.counts().closed_for_room, 3u);
  EXPECT_EQ(t.table.begin_request(*older[3], RequestKind::plain), Start::go) << "it was closed though it could not cover the need";
  EXPECT_EQ(t.table.begin_request(*newer, RequestKind::plain), Start::go) << "a newer connection gave way";
}

// A connection without a request gives way only once its task has looked for the request and
// found none: one just taken in has had no turn to send, and is never closed for a newer one.
// Of those that waited, the one that waited longest goes first, on whichever lane.
TEST(ConnectionTable, OnlyAConnectionThatWaitedForItsClientGivesWay) {
  Table t(4, 2);  // four connections fill the descriptors
  std::vector<std::shared_ptr<Connection>> held;
  for (std::size_t i = 0; i < 4; ++i) held.push_back(t.admit(i));
  EXPECT_FALSE(t.admit(0)) << "a connection that had no turn to send gave way";
  EXPECT_FALSE(t.table.make_room());
  EXPECT_EQ(t.table.counts().closed_for_room, 0u);

  held[3]->yields_from(ConnectionClock::now());
  held[2]->yields_from(ConnectionClock::now());
  ASSERT_TRUE(t.admit(0));
  EXPECT_TRUE(t.closed(*held[2])) << "not the one admitted first of those that waited";
  EXPECT_TRUE(t.table.make_room());
  EXPECT_TRUE(t.closed(*held[3]));
  EXPECT_FALSE(t.table.make_room()) << "the newest, which never waited, gave way";
  EXPECT_EQ(t.table.counts().closed_for_room, 2u);
}

// Threads begin and end requests on their own lanes while another admits connections that make
// others give way: the counts come back to nothing and every place is free again.
TEST(ConnectionTable, RequestsOnManyThreadsKeepTheCountsTrue) {
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kPerThread = 8;
  Table t(4 * kThreads * kPerThread, kThreads);
  std::vector<std::vector<std::shared_ptr<Connection>>> lanes(kThreads);
  for (std::size_t lane = 0; lane < kThreads; ++lane)
    for (std::size_t i = 0; i < kPerThread; ++i) lanes[lane].push_back(t.admit(lane));

  std::vector<std::thread> threads;
  for (std::size_t lane = 0; lane < kThreads; ++lane)
    threads.emplace_back([&, lane] {
      for (int round = 0; round < 2000; ++round)
        for (auto const& c : lanes[lane]) {
          if (t.table.begin_request(*c, round % 2 ? RequestKind::upload : RequestKind::plain) == Start::go) t.table.await_request(*c);
        }
    });
  std::vector<std::shared_ptr<Connection>> newcomers;
  for (int i = 0; i < 500; ++i)
    if (auto c = t.admit(static_cast<std::size_t>(i))) newcomers.push_back(std::move(c));
  for (auto& thread : threads) thread.join();

  for (auto const& lane : lanes)
    for (auto const& c : lane) t.table.remove(*c);
  for (auto const& c : newcomers) t.table.remove(*c);
  EXPECT_EQ(t.table.size(), 0u);
  EXPECT_EQ(t.table.counts().busy, 0u);
  // Every place is free again: as many downloads as requests may hold begin at once.
  std::vector<std::shared_ptr<Connection>> fresh;
  for (std::size_t i = 0; i < 4 * kThreads * kPerThread / 4; ++i) fresh.push_back(t.admit(i));
  std::size_t began = 0;
  for (auto const& c : fresh) began += t.table.begin_request(*c, RequestKind::plain) == Start::go ? 1 : 0;
  EXPECT_EQ(began, fresh.size());
}

// A request counts the descriptors of its kind, named by its target without a lookup.
TEST(ConnectionTable, RequestsCountByTheirKind) {
  struct Row {
    std::string_view target;
    bool body;
    RequestKind kind;
  };
  constexpr std::array kRows{
      Row{"/a.txt", false, RequestKind::plain},
      Row{"/__thumb?path=a.jpg&box=240", false, RequestKind::thumbnail},
      Row{"/__zip?path=docs", false, RequestKind::archive},
      Row{"/%5F_zip?path=docs", false, RequestKind::archive},  // the same path escaped
      Row{"/__upload?name=a.bin", true, RequestKind::upload},
      Row{"/__upload-chunk?id=1&offset=0", true, RequestKind::upload},
      Row{"/__upload?name=a.bin", false, RequestKind::plain},  // no body: nothing opened for it
      Row{"/__uploads/a.bin", true, RequestKind::plain},       // a file that looks like the route
      Row{"/_uploads/a.bin", false, RequestKind::plain},
  };
  for (auto const& [target, body, kind] : kRows) {
    SCOPED_TRACE(target);
    EXPECT_EQ(request_kind(target, body), kind);
  }
  EXPECT_EQ(descriptors_held(RequestKind::upload), 7u) << "a part file, two folders and two pipes";
}

}  // namespace
}  // namespace vt::server
