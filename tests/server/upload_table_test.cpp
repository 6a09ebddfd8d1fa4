// The table of open chunked uploads: stale ones leave by the time of their last chunk, every way
// out of the table gives the client its place back and wakes a chunk that waits, and with every
// place taken an upload that stopped moving gives way.
#include "server/upload/upload_table.hpp"

#include <gtest/gtest.h>

#include <array>

namespace vt::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ChunkUpload upload_of(std::string const& client, Clock::time_point touched) {
  ChunkUpload upload;
  upload.client = client;
  upload.touched = touched;
  return upload;
}

bool admits(ChunkUploadTable& table, std::string const& client, UploadLimits const& limits,
            Clock::time_point now = Clock::now()) {
  std::vector<ChunkUpload> gave_way;
  bool const room = table.make_way_for_upload(client, limits, now, gave_way);
  EXPECT_TRUE(gave_way.empty()) << "nobody gives way here";
  return room;
}

TEST(ChunkUploadTable, StaleUploadsLeaveByTheirLastChunkAndFreeTheirPlaces) {
  UploadLimits const limits{2, 3};
  Clock::time_point const t0 = Clock::now();
  ChunkUploadTable table;
  table.insert("old-upload", upload_of("a", t0));
  table.insert("touched-later", upload_of("a", t0));
  EXPECT_FALSE(admits(table, "a", limits));
  EXPECT_TRUE(admits(table, "b", limits));
  table.insert("other-client", upload_of("b", t0 + 10s));
  EXPECT_FALSE(admits(table, "c", limits, t0 + 10s)) << "three open in total";

  table.stored_chunk("touched-later", t0 + 20s);
  // 3,599.9 s counts as 3,599 whole seconds: not yet stale.
  EXPECT_TRUE(table.take_stale(t0 + 3599s + 900ms, 3600s).empty());
  auto const stale = table.take_stale(t0 + 3610s, 3600s);
  ASSERT_EQ(stale.size(), 2u);
  EXPECT_EQ(stale[0].client, "a");  // the oldest first
  EXPECT_EQ(stale[1].client, "b");
  EXPECT_EQ(table.size(), 1u);
  EXPECT_NE(table.find("touched-later"), nullptr);
  EXPECT_TRUE(admits(table, "a", limits));
  EXPECT_TRUE(admits(table, "c", limits));

  table.remove("touched-later");
  EXPECT_TRUE(table.take_stale(t0 + 100h, 3600s).empty()) << "a removed upload leaves the age index too";
  table.insert("again", upload_of("a", t0));
  table.insert("and-again", upload_of("a", t0));
  EXPECT_EQ(table.close().size(), 2u);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(admits(table, "a", limits)) << "a closed table takes nothing";
}

// Gives way, longest idle first, whatever it stored; one whose chunk is arriving never does.
TEST(ChunkUploadTable, WithEveryPlaceTakenAnUploadThatStoppedMovingGivesWay) {
  UploadLimits const limits{16, 4, 120s};
  Clock::time_point const t0 = Clock::now();
  ChunkUploadTable table;
  auto const open = [&table](char const* id, char const* client, std::initializer_list<Clock::time_point> chunks) {
    table.insert(id, upload_of(client, *chunks.begin()));
    for (Clock::time_point at : chunks) table.stored_chunk(id, at);
  };
  open("chunk-arriving", "a", {t0, t0, t0});  // idle longest, but its next chunk is arriving
  table.find("chunk-arriving")->writer = 7;
  open("several-stored", "b", {t0 + 1s, t0 + 2s, t0 + 2s});
  open("first-only", "c", {t0 + 3s});
  open("recent", "d", {t0 + 60s, t0 + 60s});

  std::vector<ChunkUpload> gave_way;
  auto const gives_way = [&](char const* client, Clock::time_point now) -> std::string {
    gave_way.clear();
    if (!table.make_way_for_upload(client, limits, now, gave_way)) return "nobody";
    EXPECT_EQ(gave_way.size(), 1u);
    table.insert(client, upload_of(client, now));  // the place goes to the newcomer
    return gave_way.empty() ? "" : gave_way[0].client;
  };
  EXPECT_EQ(gives_way("e", t0 + 121s), "nobody") << "idle for less than its time";
  EXPECT_EQ(gives_way("e", t0 + 122s), "b");
  EXPECT_EQ(table.find("several-stored"), nullptr);
  EXPECT_EQ(gives_way("f", t0 + 123s), "c");
  EXPECT_EQ(gives_way("g", t0 + 150s), "nobody") << "one receiving, the others recent";
  EXPECT_EQ(gives_way("g", t0 + 180s), "d");
  // Its chunk failed: nothing arrives any more, and it has been idle longest.
  ChunkUploadTable::end_write(*table.find("chunk-arriving"));
  EXPECT_EQ(gives_way("h", t0 + 180s), "a");
  EXPECT_EQ(table.size(), 4u);
}

TEST(ChunkUploadTable, EveryWayOutWakesTheChunksThatWait) {
  asio::io_context ioc;
  Clock::time_point const t0 = Clock::now();
  using Leave = void (*)(ChunkUploadTable&);
  constexpr std::array<std::pair<char const*, Leave>, 4> ways{{
      {"its chunk ends", [](ChunkUploadTable& t) { ChunkUploadTable::end_write(*t.find("u")); }},
      {"removed", [](ChunkUploadTable& t) { t.remove("u"); }},
      {"stale", [](ChunkUploadTable& t) { (void)t.take_stale(Clock::now() + 2h, 3600s); }},
      {"closed at a stop", [](ChunkUploadTable& t) { (void)t.close(); }},
  }};
  for (auto const& [why, leave] : ways) {
    SCOPED_TRACE(why);
    ChunkUploadTable table;
    table.insert("u", upload_of("a", t0)).writer = 1;
    auto first = std::make_shared<OneShotEvent>(ioc.get_executor());
    auto second = std::make_shared<OneShotEvent>(ioc.get_executor());
    ChunkUploadTable::wait_for_write(*table.find("u"), first);
    ChunkUploadTable::wait_for_write(*table.find("u"), second);
    leave(table);
    EXPECT_TRUE(first->is_set());
    EXPECT_TRUE(second->is_set());
  }
}

}  // namespace
}  // namespace vt::server
