#include "server/connection/connection_table.hpp"

#include "server/files/reserved_routes.hpp"
#include "server/upload/upload_common.hpp"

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
using Kind = Holding::Kind;

constexpr Holding kRead{};
constexpr Holding kUpload{Kind::bulk, kUploadFilesHeld};

// A table of `lanes` lanes over connections that are never opened: what closing one does runs on
// `io`, which the test runs when it wants to see it.
struct Table {
  Table(std::size_t descriptors, std::size_t lanes)
      : drained(std::make_shared<OneShotEvent>(io.get_executor())), table(ConnectionCaps{descriptors, 64}, drained, lanes) {}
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
  bool closed(Connection& c) { return table.begin_request(c, kRead) == Start::end; }

  asio::io_context io;
  std::shared_ptr<OneShotEvent> drained;  // set once a stopped table has no connection left
  ConnectionTable table;
};

// Lanes are how the table is kept, not separate tables: one limit for requests, one line for who
// waited longest, whatever thread a connection runs on.
TEST(ConnectionTable, LanesShareOneLimitAndOneLineOfWhoWaitedLongest) {
  // 64 descriptors: requests may take 56, a socket and a file each: 28 downloads.
  Table t(64, 4);
  std::vector<std::shared_ptr<Connection>> connections;
  for (std::size_t i = 0; i < 30; ++i) connections.push_back(t.admit(i));
  for (std::size_t i = 0; i < 28; ++i) ASSERT_EQ(t.table.begin_request(*connections[i], kRead), Start::go) << i;
  EXPECT_EQ(t.table.begin_request(*connections[28], kRead), Start::no_room) << "requests on other lanes were not counted";

  // Downloads on other lanes now only wait for their clients: the one that waited longest gives
  // way, and only it. One reading of the clock: a pause between two would reorder them.
  auto const now = ConnectionClock::now();
  connections[9]->yields_from(now - 1s);
  connections[5]->yields_from(now - 2s);
  EXPECT_EQ(t.table.begin_request(*connections[28], kRead), Start::go);
  EXPECT_TRUE(t.closed(*connections[5]));
  connections[9]->yields_from(Connection::never());
  EXPECT_EQ(t.table.counts().busy, 28u);
  t.table.remove(*connections[5]);  // its task saw the close and ended

  // A finished request frees its place for a connection on any lane.
  EXPECT_TRUE(t.table.await_request(*connections[0]));
  connections[0]->yields_from(ConnectionClock::now());  // its task found no next request
  EXPECT_EQ(t.table.begin_request(*connections[29], kRead), Start::go);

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
  ASSERT_EQ(t.table.begin_request(*busy, kRead), Start::go);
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
  EXPECT_EQ(t.table.begin_request(*older[3], kRead), Start::go) << "it was closed though it could not cover the need";
  EXPECT_EQ(t.table.begin_request(*newer, kRead), Start::go) << "a newer connection gave way";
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

// A place is kept on the accepting thread and taken on the connection's own: meanwhile it
// counts against the table and the peer's share, holds the drain at a stop, and entering after
// the stop gives it back.
TEST(ConnectionTable, APlaceKeptForAnArrivingConnectionCountsUntilItEnters) {
  Table t(256, 2);
  auto const peer = asio::ip::make_address("192.0.2.7");
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(t.table.reserve(peer));
  EXPECT_FALSE(t.table.reserve(peer)) << "places kept for arriving connections left out of the peer's share";
  EXPECT_EQ(t.table.counts().connections, 64u);

  auto entered = std::make_shared<Connection>(asio::ip::tcp::socket(t.io), peer);
  ASSERT_TRUE(t.table.enter(entered, 1, ConnectionClock::now()));
  auto late = std::make_shared<Connection>(asio::ip::tcp::socket(t.io), peer);
  t.table.stop();
  t.table.remove(*entered);
  for (int i = 0; i < 62; ++i) {
    auto c = std::make_shared<Connection>(asio::ip::tcp::socket(t.io), peer);
    ASSERT_FALSE(t.table.enter(c, i, ConnectionClock::now()));
  }
  EXPECT_FALSE(t.drained->is_set()) << "the stop did not wait for the last arriving connection";
  EXPECT_FALSE(t.table.enter(late, 0, ConnectionClock::now()));
  EXPECT_TRUE(t.drained->is_set());
  auto const after = t.table.counts();
  EXPECT_EQ(after.connections, 0u);
  EXPECT_EQ(after.peers, 0u);
}

// A connection whose thread was behind enters after one accepted later, and after one that began
// to wait for its next request meanwhile: it has still waited longest, and gives way first.
TEST(ConnectionTable, AConnectionThatEntersLateKeepsItsPlaceInLine) {
  Table t(64, 1);
  auto const peer = asio::ip::make_address("192.0.2.9");
  auto const make = [&] { return std::make_shared<Connection>(asio::ip::tcp::socket(t.io), peer); };
  auto const accepted = ConnectionClock::now();
  ASSERT_TRUE(t.table.reserve(peer));
  auto const kept_alive = t.admit(0);
  ASSERT_TRUE(kept_alive);
  ASSERT_EQ(t.table.begin_request(*kept_alive, kRead), Start::go);
  ASSERT_TRUE(t.table.await_request(*kept_alive));
  auto late = make();
  ASSERT_TRUE(t.table.enter(late, 0, accepted));
  kept_alive->yields_from(ConnectionClock::now());
  late->yields_from(ConnectionClock::now());
  ASSERT_TRUE(t.table.make_room());
  EXPECT_TRUE(t.closed(*late)) << "the one that waited longest was passed over";
  EXPECT_FALSE(t.closed(*kept_alive));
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
          if (t.table.begin_request(*c, round % 2 ? kUpload : kRead) == Start::go) t.table.await_request(*c);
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
  for (auto const& c : fresh) began += t.table.begin_request(*c, kRead) == Start::go ? 1 : 0;
  EXPECT_EQ(began, fresh.size());
}

// Uploads and archives take at most three quarters of what requests may hold: the rest stays for
// reads, which uploads never close to make room, whatever their pace; an upload that fell behind
// gives way to a new one. A request raises what it holds only within that room.
TEST(ConnectionTable, UploadsAndArchivesLeaveAQuarterForReads) {
  // 64 descriptors: requests may take 56, uploads and archives 42 of them, a socket and 3 each.
  Table t(64, 2);
  std::vector<std::shared_ptr<Connection>> uploads, reads;
  for (std::size_t i = 0; i < 11; ++i) uploads.push_back(t.admit(i));
  for (std::size_t i = 0; i < 8; ++i) reads.push_back(t.admit(i));
  for (std::size_t i = 0; i < 10; ++i) ASSERT_EQ(t.table.begin_request(*uploads[i], kUpload), Start::go) << i;
  EXPECT_EQ(t.table.counts().bulk, 40u);
  EXPECT_EQ(t.table.begin_request(*uploads[10], kUpload), Start::no_room) << "uploads took what reads need";
  EXPECT_FALSE(t.table.hold(*uploads[0], kUploadFilesHeld + 4)) << "an upload took pipes past its room";
  for (auto const& r : reads) EXPECT_EQ(t.table.begin_request(*r, kRead), Start::go);

  // A read that fell behind is no room for an upload; an upload that did gives way to it.
  reads[0]->yields_from(ConnectionClock::now() - 2s);
  EXPECT_EQ(t.table.begin_request(*uploads[10], kUpload), Start::no_room);
  uploads[3]->yields_from(ConnectionClock::now() - 1s);
  EXPECT_EQ(t.table.begin_request(*uploads[10], kUpload), Start::go);
  EXPECT_EQ(t.table.counts().closed_for_room, 1u);
  EXPECT_TRUE(t.closed(*uploads[3]));
  t.table.remove(*uploads[3]);

  // What one gives back another may take; the counts follow exactly.
  std::size_t const before = t.table.counts().descriptors;
  EXPECT_TRUE(t.table.hold(*uploads[0], 0));
  EXPECT_TRUE(t.table.hold(*uploads[1], kUploadFilesHeld + 2));
  EXPECT_FALSE(t.table.hold(*uploads[2], kUploadFilesHeld + 2));
  EXPECT_EQ(t.table.counts().descriptors, before - 1);
  for (auto const& c : uploads) t.table.await_request(*c);
  for (auto const& c : reads) t.table.await_request(*c);
  EXPECT_EQ(t.table.counts().bulk, 0u);
  EXPECT_EQ(t.table.counts().descriptors, t.table.size());
}

// A request that waits for its client and holds only its socket (a chunk waiting for its turn)
// gives way before any connection, even one that waited longer without a request, and keeps that
// place while it closes.
TEST(ConnectionTable, AClientsWaitGivesWayFirst) {
  Table t(16, 2);
  auto idle = t.admit(0);
  auto waiting = t.admit(1);
  ASSERT_EQ(t.table.begin_request(*waiting, kUpload), Start::go);
  EXPECT_TRUE(t.table.hold(*waiting, 0));
  waiting->yields_from(Connection::first_in_line(ConnectionClock::now()));
  ConnectionTable::closing(*waiting);
  std::vector<std::shared_ptr<Connection>> others;
  while (t.table.counts().closed_for_room == 0 && others.size() < 20) others.push_back(t.admit(others.size()));
  EXPECT_TRUE(t.closed(*waiting));
  EXPECT_FALSE(t.closed(*idle)) << "a connection gave way before the client's wait";
}

// A request holds what its route says, named by its target without a lookup: an escaped route
// is the route, a path that only looks like one is a read.
TEST(ConnectionTable, RequestsHoldWhatTheirRouteSays) {
  struct Row {
    std::string_view target;
    Kind kind;
    std::size_t descriptors;
  };
  std::size_t const archive = route_holding("/__zip").descriptors;
  std::array const rows{
      Row{"/a.txt", Kind::read, 1},
      Row{"/__thumb?path=a.jpg&box=240", Kind::read, 1},
      Row{"/__zip?path=docs", Kind::bulk, archive},
      Row{"/%5F_zip?path=docs", Kind::bulk, archive},
      Row{"/__upload?name=a.bin", Kind::bulk, 3},  // its part file and two folders
      Row{"/__upload-chunk?id=1&offset=0", Kind::bulk, 3},
      Row{"/__uploads/a.bin", Kind::read, 1},
      Row{"/_uploads/a.bin", Kind::read, 1},
  };
  for (auto const& [target, kind, descriptors] : rows) {
    SCOPED_TRACE(target);
    Holding const holding = route_holding(target);
    EXPECT_EQ(holding.kind, kind);
    EXPECT_EQ(holding.descriptors, descriptors);
  }
  EXPECT_GE(archive, 7u) << "the folder walked, the archive and a thread's files";
}

}  // namespace
}  // namespace vt::server
