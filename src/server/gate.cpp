/*
 * Guards the server with a six-digit access code. A correct code posted to /__auth is answered
 * with a session cookie whose value is a salted hash of the code. Later requests are checked by
 * hashing the cookie value and comparing the result with the stored hash. Attempts are limited per
 * client and globally within windows of kAttemptWindow, under state.limiter_mutex. admit_attempt
 * decides whether a post is compared at all, and only failed comparisons are counted, by
 * record_failed_attempt.
 */
#include "server/gate.hpp"

#include "core/text_pieces.hpp"
#include "core/unicode.hpp"
#include "server/query.hpp"
#include "server/server.hpp"
#include "server/state.hpp"
#include "server/text_escape.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <openssl/crypto.h>

namespace vt::server {

namespace {

bool window_expired(MonoTime start, MonoTime now) {
  // A start in the future counts as a young window.
  return now >= start && now - start >= kAttemptWindow;
}

constexpr std::string_view kGateTemplate[] = {
    R"(<!doctype html><html lang="{}"><head><meta charset="utf-8">)",
    R"(<meta name="viewport" content="width=device-width,initial-scale=1">)",
    R"(<title>{}</title>)",
    R"(<style>)",
    R"(body{margin:0;min-height:100vh;display:grid;place-items:center;font:15px/1.5 -apple-system,"Segoe UI",system-ui,sans-serif;background:#f6f6f7;color:#1c1c1e})",
    R"(form{background:#fff;padding:28px;border-radius:16px;box-shadow:0 8px 30px rgb(0 0 0/.08);width:320px})",
    R"(h1{margin:0 0 6px;font-size:17px} p{margin:0 0 18px;color:#8e8e93;font-size:13px})",
    R"(p.err{color:#d93025;margin:0 0 14px})",
    R"(input{width:100%;padding:12px;font-size:20px;letter-spacing:6px;text-align:center;border:1px solid #d8d8dc;border-radius:10px;background:#fafafa})",
    R"(button{width:100%;margin-top:14px;padding:12px;font-size:15px;border:0;border-radius:10px;background:#0a66ff;color:#fff;cursor:pointer})",
    R"(</style></head><body>)",
    R"(<form method="post" action="/__auth">)",
    R"(<h1>{}</h1>{})",
    R"(<input name="code" inputmode="numeric" pattern="\d{6}" maxlength="6" autofocus required>)",
    R"(<button type="submit">{}</button>)",
    R"(</form></body></html>)",
};

// Fills the "{}" slots of the template in order; every other brace is literal.
std::string fill_gate_template(std::initializer_list<std::string_view> values) {
  std::string page;
  page.reserve(1600);
  auto next = values.begin();
  bool first = true;
  for (std::string_view line : kGateTemplate) {
    if (!first) page += '\n';
    first = false;
    std::size_t pos = 0;
    // Only an exact "{}" is a slot, so the braces of CSS rules and of the input pattern \d{6} are
    // copied as they stand. A slot left without a value is dropped, and values beyond the last
    // slot are ignored.
    for (std::size_t at; (at = line.find("{}", pos)) != std::string_view::npos; pos = at + 2) {
      page.append(line.substr(pos, at - pos));
      if (next != values.end()) page.append(*next++);
    }
    page.append(line.substr(pos));
  }
  return page;
}

}  // namespace

AccessGate make_access_gate(std::string code) {
  std::string const salt = random_hex_token();
  // The random salt makes the cookie value differ for each gate made, even with the same code.
  std::string token = sha256_hex(salt + ":" + code);
  // Only the hash of the token is compared on each request, so a presented cookie is hashed before
  // the comparison.
  std::string token_hash = sha256_hex(token);
  return AccessGate{std::move(code), std::move(token), std::move(token_hash)};
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // CRYPTO_memcmp takes time that depends on the length alone, not on where the first difference
  // lies; equal lengths have already been checked.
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
    // Returning true moves on to the next piece, and returning false stops the walk at the first
    // session piece.
    if (eq == std::string_view::npos || piece.substr(0, eq) != kSessionCookie) return true;
    valid = constant_time_eq(sha256_hex(piece.substr(eq + 1)), gate.token_hash);
    return false;
  });
  return valid;
}

void prune_attempt_map(AttemptLimiter& limiter, MonoTime now) {
  if (limiter.per_client.size() <= kClientCap) return;
  // Pruning runs only once the map has grown past kClientCap. Expired windows go first; if that is
  // not enough, every client is forgotten.
  std::erase_if(limiter.per_client, [now](auto const& kv) { return window_expired(kv.second.window_start, now); });
  if (limiter.per_client.size() > kClientCap) limiter.per_client.clear();
}

std::uint32_t& roll_global_window(AttemptLimiter& limiter, MonoTime now) {
  if (window_expired(limiter.global_start, now)) {
    limiter.global_count = 0;
    limiter.global_start = now;
  }
  return limiter.global_count;
}

void record_failed_attempt(AttemptLimiter& limiter, std::string const& client, MonoTime now) {
  prune_attempt_map(limiter, now);
  roll_global_window(limiter, now) += 1;
  // A client not seen before starts a window now; its count is set to 1 here rather than
  // incremented from 0.
  auto [it, inserted] = limiter.per_client.try_emplace(client, ClientWindow{0, now});
  ClientWindow& w = it->second;
  if (window_expired(w.window_start, now)) {
    w.count = 1;
    w.window_start = now;
  } else {
    w.count += 1;
  }
}

namespace {

// True when this attempt may be compared; refusals by the limiter are not counted.
bool admit_attempt(ServerState& state, std::string const& client, MonoTime now) {
  std::lock_guard lock(state.limiter_mutex);
  AttemptLimiter& limiter = state.limiter;
  prune_attempt_map(limiter, now);
  // The global count is checked before any client entry is made, so a post refused here adds
  // nothing to the map.
  if (roll_global_window(limiter, now) >= kGlobalLimit) return false;
  auto [it, inserted] = limiter.per_client.try_emplace(client, ClientWindow{0, now});
  ClientWindow& w = it->second;
  if (window_expired(w.window_start, now)) {
    // A window that has expired restarts with no failures, and the attempt is admitted.
    w.count = 0;
    w.window_start = now;
    return true;
  }
  return w.count < kClientLimit;
}

}  // namespace

awaitable<Reply> handle_auth_post(ServerState& state, std::string const& client, std::string_view lang,
                                  std::string_view raw_query, RequestBody& body) {
  MonoTime const now = std::chrono::steady_clock::now();
  if (!admit_attempt(state, client, now)) co_return render_gate_page(lang, true);

  auto text = co_await read_body_limited(body, kAuthBodyLimit);
  if (!text) co_return text_response(400, "400 Bad Request");

  std::string const form = lossy_utf8(*text);
  // The form's code takes precedence over the query's; with neither present, the empty string is
  // compared and fails.
  std::string submitted = query_param(form, "code").value_or(query_param(raw_query, "code").value_or(""));
  if (!constant_time_eq(trim_white_space(submitted), state.gate->code)) {
    {
      // The failure is recorded under a second lock of its own, separate from the one taken by
      // admit_attempt.
      std::lock_guard lock(state.limiter_mutex);
      record_failed_attempt(state.limiter, client, now);
    }
    co_return render_gate_page(lang, true);
  }

  Reply r;
  r.status = 302;
  // The token stays valid for the life of the gate, while the cookie lasts kCookieMaxAge seconds
  // and is hidden from page scripts by HttpOnly.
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
  r.status = 401;
  r.add_header("content-type", "text/html; charset=utf-8");
  // The five values fill the slots in template order: the html lang, the title tag, the heading,
  // the message paragraph and the button.
  r.body = fill_gate_template({lang, title, title, message, submit});
  return r;
}

}  // namespace vt::server
