#include "server/gate/gate.hpp"

#include "core/text_pieces.hpp"
#include "core/unicode.hpp"
#include "server/failure_status.hpp"
#include "server/files/page_template.hpp"
#include "server/connection/query.hpp"
#include "server/state.hpp"
#include "server/files/text_escape.hpp"
#include "server/gate/tokens.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <openssl/crypto.h>

namespace vt::server {

namespace {

bool window_expired(MonoTime start, MonoTime now) {
  // A start in the future counts as a young window.
  return now >= start && now - start >= kAttemptWindow;
}

// The code page, filled by render_gate_page.
constexpr std::string_view kGatePage =
    R"(<!doctype html><html lang="{lang}"><head><meta charset="utf-8">)" "\n"
    R"(<meta name="viewport" content="width=device-width,initial-scale=1">)" "\n"
    R"(<title>{title}</title>)" "\n"
    R"(<style>)" "\n"
    R"(body{margin:0;min-height:100vh;display:grid;place-items:center;font:15px/1.5 -apple-system,"Segoe UI",system-ui,sans-serif;background:#f6f6f7;color:#1c1c1e})" "\n"
    R"(form{background:#fff;padding:28px;border-radius:16px;box-shadow:0 8px 30px rgb(0 0 0/.08);width:320px})" "\n"
    R"(h1{margin:0 0 6px;font-size:17px} p{margin:0 0 18px;color:#8e8e93;font-size:13px})" "\n"
    R"(p.err{color:#d93025;margin:0 0 14px})" "\n"
    R"(input{width:100%;padding:12px;font-size:20px;letter-spacing:6px;text-align:center;border:1px solid #d8d8dc;border-radius:10px;background:#fafafa;box-sizing:border-box})" "\n"
    R"(button{width:100%;margin-top:14px;padding:12px;font-size:15px;border:0;border-radius:10px;background:#0a66ff;color:#fff;cursor:pointer})" "\n"
    R"(</style></head><body>)" "\n"
    R"(<form method="post" action="/__auth">)" "\n"
    R"(<h1>{title}</h1>{message})" "\n"
    R"(<input name="code" inputmode="numeric" pattern="\d{6}" maxlength="6" autofocus required>)" "\n"
    R"(<button type="submit">{submit}</button>)" "\n"
    R"(</form></body></html>)";

}  // namespace

AccessGate make_access_gate(std::string code) {
  std::string const salt = random_hex_token();
  std::string token = sha256_hex(salt + ":" + code);
  std::string token_hash = sha256_hex(token);
  return AccessGate{std::move(code), std::move(token), std::move(token_hash)};
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool session_is_valid(AccessGate const& gate, http::fields const& headers) {
  auto cookie = first_header(headers, "cookie");
  if (!cookie || !is_visible_header_text(*cookie)) return false;
  // The first piece named vantorel_session decides; later ones are not looked at.
  bool valid = false;
  for_each_piece(*cookie, ';', [&](std::string_view piece) {
    piece = trim_white_space(piece);
    std::size_t const eq = piece.find('=');
    if (eq == std::string_view::npos || piece.substr(0, eq) != kSessionCookie) return true;
    valid = constant_time_eq(sha256_hex(piece.substr(eq + 1)), gate.token_hash);
    return false;
  });
  return valid;
}

void prune_attempt_map(AttemptCounts& counts, MonoTime now) {
  if (counts.per_client.size() <= kClientCap) return;
  // Clients without a wrong code go too, before anyone's count: visitors who got in must not fill
  // the map up to the point where every wrong count is forgotten.
  std::erase_if(counts.per_client, [now](auto const& kv) {
    return kv.second.count == 0 || window_expired(kv.second.window_start, now);
  });
  if (counts.per_client.size() > kClientCap) counts.per_client.clear();
}

std::uint32_t& roll_global_window(AttemptCounts& counts, MonoTime now) {
  if (window_expired(counts.global_start, now)) {
    counts.global_count = 0;
    counts.global_start = now;
  }
  return counts.global_count;
}

void record_failed_attempt(AttemptCounts& counts, std::string const& client, MonoTime now) {
  prune_attempt_map(counts, now);
  roll_global_window(counts, now) += 1;
  auto [it, inserted] = counts.per_client.try_emplace(client, ClientWindow{0, now});
  ClientWindow& w = it->second;
  if (window_expired(w.window_start, now)) {
    w.count = 1;
    w.window_start = now;
  } else {
    w.count += 1;
  }
}

std::optional<AttemptTicket> admit_attempt(AttemptCounts& counts, std::string const& client, MonoTime now) {
  prune_attempt_map(counts, now);
  if (roll_global_window(counts, now) >= kGlobalLimit) return std::nullopt;
  auto const it = counts.per_client.find(client);
  if (it != counts.per_client.end() && !window_expired(it->second.window_start, now) &&
      it->second.count >= kClientLimit)
    return std::nullopt;
  record_failed_attempt(counts, client, now);
  return AttemptTicket{counts.global_start, counts.per_client.at(client).window_start};
}

void return_attempt(AttemptCounts& counts, std::string const& client, AttemptTicket const& ticket) {
  // A window that has rolled on since the admission holds other attempts: leave it alone.
  if (counts.global_start == ticket.global_start && counts.global_count > 0) counts.global_count -= 1;
  auto const it = counts.per_client.find(client);
  if (it == counts.per_client.end() || it->second.window_start != ticket.client_window_start) return;
  // The entry stays, count 0 or not: the client's window began with this attempt and runs its
  // full minute, so wrong codes later in that minute cannot extend it.
  if (it->second.count > 0) it->second.count -= 1;
}

namespace {

// An admitted attempt's count; given back when it goes out of scope unless the code was wrong.
// Used by the one task serving the request.
class AttemptSlot {
 public:
  AttemptSlot(AttemptLimiter& limiter, std::string client, AttemptTicket ticket)
      : limiter_(limiter), client_(std::move(client)), ticket_(ticket) {}
  AttemptSlot(AttemptSlot const&) = delete;
  AttemptSlot& operator=(AttemptSlot const&) = delete;
  ~AttemptSlot() {
    if (!kept_) limiter_.give_back(client_, ticket_);
  }
  void keep() { kept_ = true; }

 private:
  AttemptLimiter& limiter_;
  std::string client_;  // a copy: the slot may be given back while the request is torn down
  AttemptTicket ticket_;
  bool kept_ = false;
};

}  // namespace

awaitable<Reply> handle_auth_post(ServerState& state, std::string const& client, std::string_view lang,
                                  std::string_view raw_query, RequestBody& body) {
  auto const ticket = state.limiter.admit(client, std::chrono::steady_clock::now());
  if (!ticket) co_return render_gate_page(lang, true);
  // Counted as wrong from here on; a right code, or a body that cannot be read (no code was
  // compared), gives the count back.
  AttemptSlot slot(state.limiter, client, *ticket);

  auto text = co_await read_body_limited(body, kAuthBodyLimit);
  if (!text) co_return failure_reply(FailureKind::bad_request);

  std::string const form = lossy_utf8(*text);
  std::string submitted = query_param(form, "code").value_or(query_param(raw_query, "code").value_or(""));
  if (!constant_time_eq(trim_white_space(submitted), state.gate->code)) {
    slot.keep();
    co_return render_gate_page(lang, true);
  }

  Reply r;
  r.status = 302;
  r.add_header("set-cookie", std::string(kSessionCookie) + "=" + state.gate->token +
                                 "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(kCookieMaxAge));
  r.add_header("location", "/");
  co_return r;
}

Reply render_gate_page(std::string_view lang, bool wrong) {
  std::string const title = html_escape(i18n::visitor_text(lang, "gateTitle"));
  std::string const submit = html_escape(i18n::visitor_text(lang, "gateSubmit"));
  std::string const message =
      wrong ? "<p class=\"err\">" + html_escape(i18n::visitor_text(lang, "gateWrong")) + "</p>"
            : "<p>" + html_escape(i18n::visitor_text(lang, "gateDesc")) + "</p>";
  Reply r;
  r.status = http_status(FailureKind::unauthorized);
  r.add_header("content-type", "text/html; charset=utf-8");
  r.body = filled(kGatePage, {{"{lang}", lang}, {"{title}", title}, {"{message}", message}, {"{submit}", submit}});
  return r;
}

}  // namespace vt::server
