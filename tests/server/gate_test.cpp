// The access gate's cookie check, token making and wrong-code limiter.
#include "server/gate/gate.hpp"
#include "server/gate/tokens.hpp"

#include <gtest/gtest.h>

namespace vt::server {
namespace {

// Puts the raw value into a single cookie field, so each case feeds the parser exactly that
// string.
http::fields cookie_header(std::string const& value) {
  http::fields f;
  f.insert("cookie", value);
  return f;
}

// Two gates made from the same code get different 64-character tokens, so the token is not derived
// from the code. The gate stores token_hash as the sha256_hex of its own token. The "abc" line
// pins sha256_hex to SHA-256 written as lowercase hex.
TEST(Gate, TokensDifferPerStartAndHashToTheStoredDigest) {
  AccessGate const a = make_access_gate("123456");
  AccessGate const b = make_access_gate("123456");
  EXPECT_NE(a.token, b.token);
  EXPECT_EQ(a.token.size(), 64u);
  EXPECT_EQ(a.token_hash, sha256_hex(a.token));
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Only the first piece named exactly vantorel_session is judged: a wrong value there fails even
// when a later piece holds the right token. The name must match in case and have no blank before
// "=". A leading tab and a missing blank after ";" are accepted. A byte above 126 anywhere in the
// header, even in another cookie's value, refuses the whole header.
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
  // A request with no cookie field is never a valid session.
  EXPECT_FALSE(session_is_valid(gate, http::fields{}));
}

// A length mismatch is unequal even when one string is a prefix of the other, and two empty
// strings are equal.
TEST(Gate, ConstantTimeEqualityComparesLengthAndBytes) {
  EXPECT_TRUE(constant_time_eq("", ""));
  EXPECT_TRUE(constant_time_eq("123456", "123456"));
  EXPECT_FALSE(constant_time_eq("123456", "123457"));
  EXPECT_FALSE(constant_time_eq("123456", "1234567"));
}

// The page is compared byte for byte with the whole template and answers 401 as HTML.
TEST(GatePage, IsTheFixedTemplateWithTheInputSizedInsideTheCard) {
  std::string const expected =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
      "<title>Access code required</title>\n"
      "<style>\n"
      "body{margin:0;min-height:100vh;display:grid;place-items:center;font:15px/1.5 -apple-system,\"Segoe UI\","
      "system-ui,sans-serif;background:#f6f6f7;color:#1c1c1e}\n"
      "form{background:#fff;padding:28px;border-radius:16px;box-shadow:0 8px 30px rgb(0 0 0/.08);width:320px}\n"
      "h1{margin:0 0 6px;font-size:17px} p{margin:0 0 18px;color:#8e8e93;font-size:13px}\n"
      "p.err{color:#d93025;margin:0 0 14px}\n"
      "input{width:100%;padding:12px;font-size:20px;letter-spacing:6px;text-align:center;border:1px solid #d8d8dc;"
      "border-radius:10px;background:#fafafa;box-sizing:border-box}\n"
      "button{width:100%;margin-top:14px;padding:12px;font-size:15px;border:0;border-radius:10px;background:#0a66ff;"
      "color:#fff;cursor:pointer}\n"
      "</style></head><body>\n"
      "<form method=\"post\" action=\"/__auth\">\n"
      "<h1>Access code required</h1><p>The sender protected this share. Enter the 6-digit access code to "
      "continue.</p>\n"
      "<input name=\"code\" inputmode=\"numeric\" pattern=\"\\d{6}\" maxlength=\"6\" autofocus required>\n"
      "<button type=\"submit\">Open share</button>\n"
      "</form></body></html>";
  Reply const page = render_gate_page("en", false);
  EXPECT_EQ(page.status, 401u);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body, expected);
  // With the wrong-code flag, the error paragraph sits directly after the heading, before the
  // usual explanation.
  std::string const wrong = render_gate_page("en", true).body;
  EXPECT_NE(wrong.find("<h1>Access code required</h1><p class=\"err\">Incorrect code. Please try again.</p>\n"),
            std::string::npos);
}

// Three wrong codes at t0, t0+1 s and t0+2 s count 3 for the client and 3 globally. At t0+60 s the
// window begun at t0 is exactly 60 s old, so it has ended, and both counts restart at 1 with that
// attempt.
TEST(Limiter, WindowsRollAfterSixtySecondsAndPruneAboveTheCap) {
  AttemptCounts l;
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
  // Ninety seconds after t0, a global window stored as starting an hour later is not rolled, so
  // the count of 1 survives.
  EXPECT_EQ(roll_global_window(l, t0 + std::chrono::seconds(90)), 1u);

  // All kClientCap+1 entries hold one wrong code. Odd indices started at t0, which is 100 s old at
  // prune time, and even indices started at prune time. Only the windows started at prune time are
  // kept.
  AttemptCounts big;
  for (std::size_t i = 0; i <= kClientCap; ++i)
    big.per_client["c" + std::to_string(i)] = ClientWindow{1, i % 2 ? t0 : t0 + std::chrono::seconds(100)};
  prune_attempt_map(big, t0 + std::chrono::seconds(100));
  EXPECT_EQ(big.per_client.size(), kClientCap / 2 + 1);  // the young half stays
  // Above the cap, clients without a wrong code go before anyone's count is forgotten.
  AttemptCounts mixed;
  // Every window is young here, so only the entries with a count of 0 (the even indices) are
  // removed.
  for (std::size_t i = 0; i <= kClientCap; ++i) mixed.per_client["c" + std::to_string(i)] = ClientWindow{i % 2 ? 1u : 0u, t0};
  prune_attempt_map(mixed, t0);
  EXPECT_EQ(mixed.per_client.size(), kClientCap / 2);
  // When neither age nor an empty count can bring the map down, every entry goes, even young ones
  // holding a wrong code.
  AttemptCounts young;
  for (std::size_t i = 0; i <= kClientCap; ++i) young.per_client["c" + std::to_string(i)] = ClientWindow{1, t0};
  prune_attempt_map(young, t0);
  EXPECT_TRUE(young.per_client.empty());
}

// Admission raises the counts before the attempt finishes, so 600 admissions with none returned
// stop at the limits. One address stops at kClientLimit. Spread over addresses that each take
// kClientLimit, they stop at kGlobalLimit. global_count equals the number admitted, so refused
// admissions add nothing.
TEST(Limiter, AttemptsCountWhenAdmittedSoNoneInFlightPassTheLimits) {
  MonoTime const t0 = MonoTime{} + std::chrono::hours(1);
  // Admissions with no attempt finished in between: one client, then many.
  struct Case {
    char const* name;
    std::uint32_t per_client;  // admissions asked for per client address
    std::uint32_t admitted;    // of 600 asked for in total
  };
  constexpr Case cases[] = {
      {"one client", 600, kClientLimit},
      {"many clients", kClientLimit, kGlobalLimit},
  };
  for (auto const& [name, per_client, admitted] : cases) {
    SCOPED_TRACE(name);
    AttemptCounts l;
    l.global_start = t0;
    std::uint32_t passed = 0;
    for (std::uint32_t i = 0; i < 600; ++i)
      passed += admit_attempt(l, "c" + std::to_string(i / per_client), t0).has_value();
    EXPECT_EQ(passed, admitted);
    EXPECT_EQ(l.global_count, admitted);
  }
}

TEST(Limiter, AReturnedAttemptFreesItsSlotInItsOwnWindowOnly) {
  MonoTime const t0 = MonoTime{} + std::chrono::hours(1);
  AttemptCounts l;
  l.global_start = t0;
  std::vector<AttemptTicket> tickets;
  for (std::uint32_t i = 0; i < kClientLimit; ++i) tickets.push_back(*admit_attempt(l, "a", t0));
  EXPECT_FALSE(admit_attempt(l, "a", t0));
  // Returning a ticket from the current windows lowers both counts by one, so one more admission
  // passes a second later.
  return_attempt(l, "a", tickets.back());
  EXPECT_EQ(l.per_client["a"].count, kClientLimit - 1);
  EXPECT_EQ(l.global_count, kClientLimit - 1);
  EXPECT_TRUE(admit_attempt(l, "a", t0 + std::chrono::seconds(1)));

  // Once the windows have rolled on, an old ticket leaves the new counts alone.
  MonoTime const t1 = t0 + std::chrono::seconds(60);
  auto const fresh = admit_attempt(l, "a", t1);
  ASSERT_TRUE(fresh);
  return_attempt(l, "a", tickets.front());
  EXPECT_EQ(l.per_client["a"].count, 1u);
  EXPECT_EQ(l.global_count, 1u);

  // A client whose only attempt came back keeps its window, with no wrong code in it.
  return_attempt(l, "a", *fresh);
  EXPECT_EQ(l.global_count, 0u);
  EXPECT_EQ(l.per_client["a"].count, 0u);
  EXPECT_EQ(l.per_client["a"].window_start, t1);
}

}  // namespace
}  // namespace vt::server
