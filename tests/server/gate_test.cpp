// The access gate's cookie check, token making and wrong-code limiter.
#include "server/gate.hpp"
#include "server/server.hpp"

#include <gtest/gtest.h>

namespace vt::server {
namespace {

http::fields cookie_header(std::string const& value) {
  http::fields f;
  f.insert("cookie", value);
  return f;
}

TEST(Gate, TokensDifferPerStartAndHashToTheStoredDigest) {
  AccessGate const a = make_access_gate("123456");
  AccessGate const b = make_access_gate("123456");
  EXPECT_NE(a.token, b.token);
  EXPECT_EQ(a.token.size(), 64u);
  EXPECT_EQ(a.token_hash, sha256_hex(a.token));
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Gate, SessionCookieIsJudgedByTheFirstPieceWithItsName) {
  AccessGate const gate = make_access_gate("123456");
  std::string const t = gate.token;
  struct Case {
    std::string header;
    bool valid;
  };
  Case const cases[] = {
      {"vantorel_session=" + t, true},
      {"other=1; vantorel_session=" + t, true},
      {"other=1;vantorel_session=" + t + "; x=y", true},
      {"vantorel_session=wrong; vantorel_session=" + t, false},
      {"vantorel_session =" + t, false},
      {"Vantorel_session=" + t, false},
      {"vantorel_session=" + t + "\x80", false},
      {"a=\xc3\xa9; vantorel_session=" + t, false},  // any byte above 126 refuses the header
      {"vantorel_session", false},
      {"", false},
      {"\tvantorel_session=" + t, true},
  };
  for (auto const& [header, valid] : cases) {
    SCOPED_TRACE(header);
    EXPECT_EQ(session_is_valid(gate, cookie_header(header)), valid);
  }
  EXPECT_FALSE(session_is_valid(gate, http::fields{}));
}

TEST(Gate, ConstantTimeEqualityComparesLengthAndBytes) {
  EXPECT_TRUE(constant_time_eq("", ""));
  EXPECT_TRUE(constant_time_eq("123456", "123456"));
  EXPECT_FALSE(constant_time_eq("123456", "123457"));
  EXPECT_FALSE(constant_time_eq("123456", "1234567"));
}

TEST(Limiter, WindowsRollAfterSixtySecondsAndPruneAboveTheCap) {
  AttemptLimiter l;
  MonoTime const t0 = MonoTime{} + std::chrono::hours(1);
  l.global_start = t0;
  for (int i = 0; i < 3; ++i) record_failed_attempt(l, "1.2.3.4", t0 + std::chrono::seconds(i));
  EXPECT_EQ(l.per_client["1.2.3.4"].count, 3u);
  EXPECT_EQ(l.global_count, 3u);
  record_failed_attempt(l, "1.2.3.4", t0 + std::chrono::seconds(60));  // window began at t0: now 60 s old
  EXPECT_EQ(l.per_client["1.2.3.4"].count, 1u);
  EXPECT_EQ(l.global_count, 1u);
  // A stored instant in the future counts as a young window.
  l.global_start = t0 + std::chrono::hours(1);
  EXPECT_EQ(roll_global_window(l, t0 + std::chrono::seconds(90)), 1u);

  AttemptLimiter big;
  for (std::size_t i = 0; i <= kClientCap; ++i)
    big.per_client["c" + std::to_string(i)] = ClientWindow{1, i % 2 ? t0 : t0 + std::chrono::seconds(100)};
  prune_attempt_map(big, t0 + std::chrono::seconds(100));
  EXPECT_EQ(big.per_client.size(), kClientCap / 2 + 1);  // the young half stays
  AttemptLimiter young;
  for (std::size_t i = 0; i <= kClientCap; ++i) young.per_client["c" + std::to_string(i)] = ClientWindow{1, t0};
  prune_attempt_map(young, t0);
  EXPECT_TRUE(young.per_client.empty());
}

}  // namespace
}  // namespace vt::server
