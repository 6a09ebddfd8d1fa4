#pragma once
// The access-code gate: a session token per server start, the vantorel_session cookie, the
// /__auth endpoint and its wrong-code limiter, and the code page.
#include "core/asio.hpp"
#include "server/connection/reply.hpp"
#include "server/connection/request.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vt::server {

struct ServerState;

struct AccessGate {
  std::string code;
  std::string token;       // the cookie value: 64 lower-case hex digits
  std::string token_hash;  // SHA-256 of token, hex
};

using MonoTime = std::chrono::steady_clock::time_point;

struct ClientWindow {
  std::uint32_t count = 0;
  MonoTime window_start{};
};

// Wrong codes per client and overall: the plain counts that the functions below work on.
struct AttemptCounts {
  std::unordered_map<std::string, ClientWindow> per_client;  // key: visitor_client (IPv6 by its /64)
  std::uint32_t global_count = 0;
  MonoTime global_start{};
};

inline constexpr auto kAttemptWindow = std::chrono::seconds(60);
inline constexpr std::size_t kClientCap = 2048;
inline constexpr std::uint32_t kGlobalLimit = 300;
inline constexpr std::uint32_t kClientLimit = 8;
inline constexpr std::size_t kAuthBodyLimit = 8192;
inline constexpr int kCookieMaxAge = 86400;
inline constexpr std::string_view kSessionCookie = "vantorel_session";

AccessGate make_access_gate(std::string code);
bool session_is_valid(AccessGate const& gate, http::fields const& headers);
bool constant_time_eq(std::string_view a, std::string_view b);

void prune_attempt_map(AttemptCounts& counts, MonoTime now);
std::uint32_t& roll_global_window(AttemptCounts& counts, MonoTime now);
void record_failed_attempt(AttemptCounts& counts, std::string const& client, MonoTime now);

// The windows an admitted attempt was counted in, so that giving it back touches only those.
struct AttemptTicket {
  MonoTime global_start;
  MonoTime client_window_start;
};

// Admits an attempt and counts it as a wrong code at once, before its body is read, so that no
// number of attempts in flight can pass the limits; none when the limits refuse it (not counted).
std::optional<AttemptTicket> admit_attempt(AttemptCounts& counts, std::string const& client, MonoTime now);
// Gives an admitted attempt's count back: the right code, or a body that never arrived whole.
void return_attempt(AttemptCounts& counts, std::string const& client, AttemptTicket const& ticket);

// The wrong-code limiter of one server. Thread-safe: every call takes the limiter's own lock for
// a few map operations and never waits for anything else while holding it. Cost: a hash lookup
// per attempt, and a sweep of the map only when it has grown past kClientCap.
class AttemptLimiter {
 public:
  // The global window starts at `start` (the server's start).
  explicit AttemptLimiter(MonoTime start) { counts_.global_start = start; }

  std::optional<AttemptTicket> admit(std::string const& client, MonoTime now) {
    std::lock_guard lock(mutex_);
    return admit_attempt(counts_, client, now);
  }
  void give_back(std::string const& client, AttemptTicket const& ticket) {
    std::lock_guard lock(mutex_);
    return_attempt(counts_, client, ticket);
  }
  // Runs `look` on the counts under the lock, for tests that read or age them.
  template <class Look>
  auto with_counts(Look&& look) {
    std::lock_guard lock(mutex_);
    return look(counts_);
  }

 private:
  std::mutex mutex_;
  AttemptCounts counts_;
};

awaitable<Reply> handle_auth_post(ServerState& state, std::string const& client, std::string_view lang,
                                  std::string_view raw_query, RequestBody& body);
Reply render_gate_page(std::string_view lang, bool wrong);

}  // namespace vt::server
