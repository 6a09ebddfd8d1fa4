// The table of open chunked uploads: stale ones leave by the time of their last chunk, every way
// out of the table gives the client its place back and wakes a chunk that waits, and with every
// place taken an upload abandoned after its first chunk gives way.
#include "server/upload_table.hpp"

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
  bool const room = table.make_room(client, limits, now, gave_way);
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

TEST(ChunkUploadTable, WithEveryPlaceTakenAnUploadIdleAfterItsFirstChunkGivesWay) {
  UploadLimits const limits{16, 4, 120s};
  Clock::time_point const t0 = Clock::now();
  ChunkUploadTable table;
  table.insert("moved-on", upload_of("a", t0));  // two chunks, the last long ago: it moved
  table.stored_chunk("moved-on", t0);
  table.stored_chunk("moved-on", t0 + 1s);
  table.insert("second-arriving", upload_of("b", t0));  // one chunk, the next one arriving
  table.stored_chunk("second-arriving", t0);
  table.find("second-arriving")->writer = 7;
  table.insert("abandoned", upload_of("c", t0 + 2s));
  table.stored_chunk("abandoned", t0 + 2s);
  table.insert("recent", upload_of("d", t0 + 60s));
  table.stored_chunk("recent", t0 + 60s);

  std::vector<ChunkUpload> gave_way;
  EXPECT_FALSE(table.make_room("e", limits, t0 + 121s, gave_way)) << "idle for less than its time";
  EXPECT_TRUE(gave_way.empty());
  EXPECT_TRUE(table.make_room("e", limits, t0 + 122s, gave_way));
  ASSERT_EQ(gave_way.size(), 1u);
  EXPECT_EQ(gave_way[0].client, "c");
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.find("abandoned"), nullptr);
  // The place went to the newcomer: the next one finds only uploads that move or are recent.
  table.insert("newcomer", upload_of("e", t0 + 122s));
  gave_way.clear();
  EXPECT_FALSE(table.make_room("f", limits, t0 + 150s, gave_way));
  EXPECT_TRUE(table.make_room("f", limits, t0 + 181s, gave_way)) << "recent is now idle long enough";
  EXPECT_EQ(gave_way.back().client, "d");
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
