// Open chunked uploads are bounded per client and in total, refused before anything is made;
// visitors behind the tunnel count apart by the address it forwards, a LAN peer by its own; and a
// stop clears thousands of open uploads.
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "platform/interfaces.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// A POST to `address`, as a visitor at that address of this machine would send it.
RawResponse post_to(asio::ip::address const& address, std::uint16_t port, std::string const& target,
                    std::string const& body, std::string const& headers) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({address, port});
  asio::write(socket, asio::buffer(post_head(target, body.size(), headers) + body));
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  while (!ec) out.append(buf, socket.read_some(asio::buffer(buf), ec));
  return parse_response(out);
}

// An address of this machine other than loopback: a connection to it comes from a LAN peer.
std::optional<asio::ip::address> lan_address() {
  for (auto const& entry : platform::list_ipv4_interfaces())
    if (!entry.address.is_loopback()) return asio::ip::address(entry.address);
  return std::nullopt;
}

constexpr std::string_view kTooMany = R"({"ok":false,"error":"too_many_uploads"})";

class UploadCaps : public UploadServerTest {
 protected:
  void configure(server::ServerConfig& config) override {
    config.bind_all = true;
    config.upload_limits = {2, 3};
  }
  RawResponse open(std::string const& id, std::string const& from, asio::ip::address at = loopback()) {
    std::string const headers = from.empty() ? "" : "cf-connecting-ip: " + from + "\r\n";
    return post_to(at, port(), chunk_target(id, 0, 10), "abc", headers);
  }
  static asio::ip::address loopback() { return asio::ip::make_address("127.0.0.1"); }
};

TEST_F(UploadCaps, PerClientAndTotalCapsRefuseBeforeAnythingIsMade) {
  auto const lan = lan_address();
  if (!lan) GTEST_SKIP() << "no address but loopback";
  std::string const a = "203.0.113.1", b = "2001:db8::2";

  EXPECT_EQ(open("u-tunnel-a-1", a).status, 200);
  EXPECT_EQ(open("u-tunnel-a-2", a).status, 200);
  std::set<std::string> const entries = entries_below(tree.root());
  auto const refused = open("u-tunnel-a-3", a);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, kTooMany);
  EXPECT_EQ(entries_below(tree.root()), entries) << "a refused upload makes nothing";
  // The cap counts open uploads, not chunks: visitor a's open ones go on.
  EXPECT_EQ(post_to(loopback(), port(), chunk_target("u-tunnel-a-1", 3, 10), "def", "cf-connecting-ip: " + a + "\r\n")
                .status,
            200);

  // A LAN peer that claims visitor a's address is itself, and takes the last place in total.
  EXPECT_EQ(open("u-lan-peer-1", a, *lan).status, 200);
  EXPECT_EQ(chunk_table()->at("u-lan-peer-1").client, lan->to_string());
  EXPECT_EQ(open("u-tunnel-b-1", b).body, kTooMany);
  EXPECT_EQ(open("u-plain-local", "").body, kTooMany);

  // An upload that completes frees its place.
  EXPECT_EQ(post_to(loopback(), port(), chunk_target("u-tunnel-a-1", 6, 10), "ghij", "").status, 200);
  EXPECT_EQ(open("u-tunnel-b-1", b).status, 200);
  EXPECT_EQ(chunk_table()->size(), 3u);
  EXPECT_EQ(files_below(uploads).at("big.bin"), "abcdefghij");
}

// One IPv6 subscriber holds a whole /64: behind the tunnel, its addresses count as one client.
TEST_F(UploadCaps, AnIPv6VisitorCountsByItsSlash64) {
  EXPECT_EQ(open("u-v6-first", "2001:db8:1:2::1").status, 200);
  EXPECT_EQ(open("u-v6-second", "2001:db8:1:2:ffff::9").status, 200);
  EXPECT_EQ(open("u-v6-third", "2001:db8:1:2::abcd").body, kTooMany);
  EXPECT_EQ(open("u-v6-next-net", "2001:db8:1:3::1").status, 200);
}

// With every place taken, an upload with no chunk arriving and none stored for two minutes gives
// way to a new one, whatever it stored, its files cleaned as an expiry cleans them; one whose
// chunk is arriving keeps its place, and so does one too recent to tell.
class UploadGiveWay : public UploadServerTest {
 protected:
  void configure(server::ServerConfig& config) override { config.upload_limits = {16, 2, std::chrono::seconds(120)}; }
  RawResponse chunk(std::string const& id, std::uint64_t offset, std::string const& body) {
    return post(port(), chunk_target(id, offset, 9, id + ".bin"), body);
  }
  bool receiving(std::string const& id) {
    auto table = chunk_table();
    server::ChunkUpload const* upload = table->find(id);
    return upload && upload->writer != 0;
  }
};

TEST_F(UploadGiveWay, AnUploadThatStoppedMovingGivesWayWhateverItStored) {
  ClockSkew clock;
  for (std::string const id : {"u-receiving", "u-stopped"}) {
    ASSERT_EQ(chunk(id, 0, "abc").status, 200);
    ASSERT_EQ(chunk(id, 3, "def").status, 200);
  }
  EXPECT_EQ(chunk("u-newcomer", 0, "abc").body, kTooMany) << "nobody idle long enough yet";

  // The upload idle longest has its last chunk arriving, slowly.
  PieceClient arriving(port());
  arriving.send(post_head(chunk_target("u-receiving", 6, 9, "u-receiving.bin"), 3) + "g");
  ASSERT_TRUE(eventually([&] { return receiving("u-receiving"); }));
  clock.advance(std::chrono::seconds(121));
  EXPECT_EQ(chunk("u-newcomer", 0, "abc").status, 200);
  for (std::string const& entry : entries_below(uploads)) EXPECT_FALSE(entry.starts_with("u-stopped")) << entry;
  EXPECT_EQ(entries_below(uploads).size(), 2u * 3) << "the other two uploads' reservation, marker and part file";
  EXPECT_EQ(chunk("u-stopped", 6, "ghi").body, R"({"ok":false,"error":"offset_mismatch","received":0})");
  EXPECT_EQ(chunk("u-third-one", 0, "abc").body, kTooMany) << "one receiving, one recent";

  arriving.send("hi");
  EXPECT_EQ(arriving.response().status, 200);
  EXPECT_EQ(files_below(uploads).at("u-receiving.bin"), "abcdefghi");
}

class ManyOpenUploads : public UploadServerTest {
 protected:
  void configure(server::ServerConfig& config) override { config.upload_limits = {100000, 100000}; }
};

// Thousands of open uploads, in a few folders, all taken back at a stop; finished files stay.
TEST_F(ManyOpenUploads, StopRemovesThemAll) {
  constexpr int kUploads = 2000;
  tree.file("share/_uploads/kept.txt", "finished earlier");
  tree.folder("share/_uploads/a/b");
  for (int i = 0; i < kUploads; ++i) {
    std::string const id = "u-many-" + std::to_string(i);
    std::string const path = i % 2 ? "&path=a/b" : "";
    ASSERT_EQ(post(port(), chunk_target(id, 0, 10, id + ".bin") + path, "abc").status, 200) << i;
  }
  EXPECT_EQ(chunk_table()->size(), std::size_t{kUploads});
  auto const started = std::chrono::steady_clock::now();
  server->stop();
  auto const took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(entries_below(uploads), (std::set<std::string>{"kept.txt", "a", "a/b"}));
  RecordProperty("stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
}  // namespace vt::test
