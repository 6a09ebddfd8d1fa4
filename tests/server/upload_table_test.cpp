// The table of open chunked uploads: stale ones leave by the time of their last chunk, and every
// way out of the table gives the client its place back.
#include "server/upload_table.hpp"

#include <gtest/gtest.h>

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

TEST(ChunkUploadTable, StaleUploadsLeaveByTheirLastChunkAndFreeTheirPlaces) {
  UploadLimits const limits{2, 3};
  Clock::time_point const t0 = Clock::now();
  ChunkUploadTable table;
  table.insert("old-upload", upload_of("a", t0));
  table.insert("touched-later", upload_of("a", t0));
  EXPECT_FALSE(table.admits("a", limits));
  EXPECT_TRUE(table.admits("b", limits));
  table.insert("other-client", upload_of("b", t0 + 10s));
  EXPECT_FALSE(table.admits("c", limits)) << "three open in total";

  table.touch("touched-later", t0 + 20s);
  // 3,599.9 s counts as 3,599 whole seconds: not yet stale.
  EXPECT_TRUE(table.take_stale(t0 + 3599s + 900ms, 3600s).empty());
  auto const stale = table.take_stale(t0 + 3610s, 3600s);
  ASSERT_EQ(stale.size(), 2u);
  EXPECT_EQ(stale[0].client, "a");  // the oldest first
  EXPECT_EQ(stale[1].client, "b");
  EXPECT_EQ(table.size(), 1u);
  EXPECT_NE(table.find("touched-later"), nullptr);
  EXPECT_TRUE(table.admits("a", limits));
  EXPECT_TRUE(table.admits("c", limits));

  table.remove("touched-later");
  EXPECT_TRUE(table.take_stale(t0 + 100h, 3600s).empty()) << "a removed upload leaves the age index too";
  table.insert("again", upload_of("a", t0));
  table.insert("and-again", upload_of("a", t0));
  EXPECT_EQ(table.take_all().size(), 2u);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(table.admits("a", limits));
}

}  // namespace
}  // namespace vt::server
