#pragma once
// The access-code gate: a session token per server start, the vantorel_session cookie, the
// /__auth endpoint and its wrong-code limiter, and the code page.
#include "core/asio.hpp"
#include "server/reply.hpp"
#include "server/request.hpp"

#include <chrono>
#include <cstdint>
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

// Wrong codes per client and overall. Not thread-safe: ServerState keeps it behind a mutex.
struct AttemptLimiter {
  std::unordered_map<std::string, ClientWindow> per_client;  // key: IP address text, no port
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

void prune_attempt_map(AttemptLimiter& limiter, MonoTime now);
std::uint32_t& roll_global_window(AttemptLimiter& limiter, MonoTime now);
void record_failed_attempt(AttemptLimiter& limiter, std::string const& client, MonoTime now);

// The windows an admitted attempt was counted in, so that giving it back touches only those.
struct AttemptTicket {
  MonoTime global_start;
  MonoTime client_window_start;
};

// Admits an attempt and counts it as a wrong code at once, before its body is read, so that no
// number of attempts in flight can pass the limits; none when the limits refuse it (not counted).
std::optional<AttemptTicket> admit_attempt(AttemptLimiter& limiter, std::string const& client, MonoTime now);
// Gives an admitted attempt's count back: the right code, or a body that never arrived whole.
void return_attempt(AttemptLimiter& limiter, std::string const& client, AttemptTicket const& ticket);

awaitable<Reply> handle_auth_post(ServerState& state, std::string const& client, std::string_view lang,
                                  std::string_view raw_query, RequestBody& body);
Reply render_gate_page(std::string_view lang, bool wrong);

}  // namespace vt::server
