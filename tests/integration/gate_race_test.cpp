// The wrong-code limiter under attempts in flight at once: every header arrives before any body,
// so a limiter that counts only finished attempts would compare them all.
#include "integration/live_server.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <thread>

namespace vt::test {
namespace {

using tcp = asio::ip::tcp;

// POST /__auth attempts whose headers go out at once and whose bodies follow only when told.
// Each connects from its own loopback address, which the server takes as the client.
class PendingAttempts {
 public:
  explicit PendingAttempts(std::uint16_t port) : port_(port) {}

  void open(std::string const& from, std::string const& code) {
    auto& a = *attempts_.emplace_back(std::make_unique<Attempt>(ioc_));
    a.body = "code=" + code;
    a.socket.open(tcp::v4());
    a.socket.bind({asio::ip::make_address_v4(from), 0});
    a.socket.connect({asio::ip::make_address_v4("127.0.0.1"), port_});
    std::string const head = "POST /__auth HTTP/1.1\r\nhost: x\r\nconnection: close\r\n"
                             "content-type: application/x-www-form-urlencoded\r\n"
                             "content-length: " + std::to_string(a.body.size()) + "\r\n\r\n";
    asio::write(a.socket, asio::buffer(head));
    read_reply(a);
  }

  // Runs until `count` replies are complete or `limit` has passed.
  void wait_for_replies(std::size_t count, std::chrono::milliseconds limit) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (done_ < count && std::chrono::steady_clock::now() < deadline) {
      ioc_.run_for(std::chrono::milliseconds(10));
      if (ioc_.stopped()) ioc_.restart();
    }
  }

  // Sends every body (a connection the server already closed just fails the write), then waits
  // for every reply and gives their statuses.
  std::vector<int> finish() {
    for (auto& a : attempts_) {
      boost::system::error_code ignored;
      asio::write(a->socket, asio::buffer(a->body), ignored);
    }
    wait_for_replies(attempts_.size(), std::chrono::seconds(20));
    std::vector<int> statuses;
    for (auto& a : attempts_) statuses.push_back(parse_response(a->reply).status);
    return statuses;
  }

 private:
  struct Attempt {
    explicit Attempt(asio::io_context& ioc) : socket(ioc) {}
    tcp::socket socket;
    std::string body;
    std::string reply;
    std::array<char, 4096> buf{};
  };

  void read_reply(Attempt& a) {
    a.socket.async_read_some(asio::buffer(a.buf), [this, &a](boost::system::error_code ec, std::size_t n) {
      a.reply.append(a.buf.data(), n);
      if (ec)
        ++done_;
      else
        read_reply(a);
    });
  }

  std::uint16_t port_;
  asio::io_context ioc_;
  std::vector<std::unique_ptr<Attempt>> attempts_;
  std::size_t done_ = 0;
};

std::size_t count_of(std::vector<int> const& statuses, int status) {
  return static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), status));
}

class GateRace : public ::testing::Test {
 protected:
  GateRace() {
    server::ServerConfig c;
    c.folder = tree.root();
    c.access_code = "123456";
    server.emplace(io, c);
  }
  std::uint32_t global_count() {
    return server->state().limiter.with_counts([](auto const& counts) { return counts.global_count; });
  }
  // Polls the limiter until it holds `want` counted attempts (or 10 s pass); gives what it holds.
  std::uint32_t wait_for_count(std::uint32_t want) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (global_count() != want && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return global_count();
  }
  int right_code_from(std::string const& address) {
    PendingAttempts one(server->port());
    one.open(address, "123456");
    return one.finish().front();
  }

  IoThreads io;
  TempTree tree;
  std::optional<LiveServer> server;
};

TEST_F(GateRace, AttemptsInFlightNeverPassTheLimits) {
  // 599 wrong codes with every header sent before any body, then the right code last.
  struct Case {
    char const* name;
    std::size_t per_address;  // wrong codes sent from each loopback address
    std::uint32_t compared;   // wrong codes the limits let through
    int fresh_visitor;        // what a visitor from another address then gets for the right code
  };
  constexpr std::array cases = {
      Case{"one address", 599, server::kClientLimit, 302},  // one attacker locks nobody else out
      Case{"many addresses", server::kClientLimit, server::kGlobalLimit, 401},
  };
  for (auto const& [name, per_address, compared, fresh_visitor] : cases) {
    SCOPED_TRACE(name);
    server.reset();
    server::ServerConfig c;
    c.folder = tree.root();
    c.access_code = "123456";
    server.emplace(io, c);

    PendingAttempts race(server->port());
    std::size_t const wrong = 599;
    for (std::size_t i = 0; i < wrong; ++i) race.open("127.0.1." + std::to_string(1 + i / per_address), "000000");
    // Attempts past the limits are refused on their header; wait for those before the right code.
    race.wait_for_replies(wrong - compared, std::chrono::seconds(30));
    race.open("127.0.1." + std::to_string(1 + (wrong - 1) / per_address), "123456");
    auto const statuses = race.finish();
    EXPECT_EQ(count_of(statuses, 401), statuses.size());
    EXPECT_EQ(count_of(statuses, 302), 0u);
    EXPECT_EQ(global_count(), compared);
    EXPECT_EQ(right_code_from("127.0.2.1"), fresh_visitor);
  }
}

TEST_F(GateRace, TheRightCodeAndAnUnreadBodyGiveTheirSlotBack) {
  // Eight attempts in flight fill the client's slots; the ninth is refused at once.
  PendingAttempts held(server->port());
  for (int i = 0; i < 7; ++i) held.open("127.0.3.1", "000000");
  held.open("127.0.3.1", "123456");
  ASSERT_EQ(wait_for_count(server::kClientLimit), server::kClientLimit);
  EXPECT_EQ(right_code_from("127.0.3.1"), 401);
  auto const statuses = held.finish();
  EXPECT_EQ(count_of(statuses, 302), 1u);
  EXPECT_EQ(global_count(), 7u);  // the right code's slot came back
  EXPECT_EQ(right_code_from("127.0.3.1"), 302);

  // A body that never arrives whole (the client goes away) compared nothing: its slot comes back.
  asio::io_context ioc;
  auto gone = std::make_unique<tcp::socket>(ioc);
  gone->connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
  asio::write(*gone, asio::buffer(std::string("POST /__auth HTTP/1.1\r\nhost: x\r\ncontent-length: 11\r\n\r\ncode=")));
  EXPECT_EQ(wait_for_count(8u), 8u);  // counted while in flight
  gone.reset();
  EXPECT_EQ(wait_for_count(7u), 7u);
}

}  // namespace
}  // namespace vt::test
