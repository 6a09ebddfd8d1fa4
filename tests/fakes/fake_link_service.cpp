/*
 * Runs a loopback HTTP or HTTPS server on its own io_context thread, with one coroutine per
 * accepted connection. Each connection reads requests in a loop, records each one, and then
 * answers it: normally, or in the misbehaving way the current scenario selects. The shared mutex
 * guards the scenario, the canned reply, the recorded requests, the link table and the connection
 * count, because test threads read and change these while the server thread runs. Link state lives
 * in a map from slug to target plus a cleared flag.
 */
#include "fakes/fake_link_service.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace vt::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

// Completion token that hands back (error_code, result...) as a tuple instead of throwing, so
// every failed read or write becomes a checked value.
constexpr auto kTuple = asio::as_tuple(use_awaitable);

// Hex-encodes the SHA-256 digest until hex_digits characters are reached; for 12 digits the loop
// stops after 6 digest bytes. pair holds two hex characters plus the terminating NUL.
std::string sha256_prefix(std::string const& text, std::size_t hex_digits) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned i = 0; i < len && hex.size() < hex_digits; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex.substr(0, hex_digits);
}

struct Link {
  std::string target;
  bool cleared = false;
};

// What one POST to /v1/update or /v1/clear asks, once its body has been read as JSON.
struct LinkCall {
  std::string slug, secret, target;
};

// Parses without exceptions, so malformed JSON yields a discarded value that fails is_object and
// returns nullopt. slug and secret must be strings, and target is required and must be a string
// only when with_target is set.
std::optional<LinkCall> read_call(std::string const& body, bool with_target) {
  auto const json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object() || !json.contains("slug") || !json.contains("secret")) return std::nullopt;
  if (!json["slug"].is_string() || !json["secret"].is_string()) return std::nullopt;
  LinkCall call{json["slug"], json["secret"], {}};
  if (with_target) {
    if (!json.contains("target") || !json["target"].is_string()) return std::nullopt;
    call.target = json["target"];
  }
  return call;
}

// prepare_payload sets content-length from the body, and 11 selects HTTP/1.1.
Response reply(unsigned status, std::string body, bool keep_alive) {
  Response res{static_cast<http::status>(status), 11};
  res.set("content-type", "application/json");
  res.body() = std::move(body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  return res;
}

// The TLS overload closes the underlying socket directly with no TLS shutdown, so the peer sees an
// abrupt end.
void close_stream(beast::tcp_stream& s) { s.socket().close(); }
void close_stream(ssl::stream<beast::tcp_stream>& s) { beast::get_lowest_layer(s).socket().close(); }

}  // namespace

struct FakeLinkService::Impl {
  asio::io_context ioc;
  // Port 0 lets the OS choose a free port, which port() reads back from the acceptor.
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::optional<ssl::context> tls;
  std::thread thread;

  mutable std::mutex mutex;  // guards everything below
  LinkScenario scenario = LinkScenario::normal;
  unsigned canned_status = 200;
  std::string canned_body;
  std::vector<RecordedRequest> recorded;
  std::map<std::string, Link> links;
  std::size_t accepted = 0;

  std::string scheme() const { return tls ? "https" : "http"; }

  // Builds the copy outside the lock and takes the mutex only for the push, keeping header order
  // as received.
  void record(Request const& req) {
    RecordedRequest r{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
    for (auto const& field : req) r.headers.emplace_back(field.name_string(), field.value());
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(r));
  }

  // The slug must equal the first 12 hex digits of SHA-256 of the secret, or the call gets 403. A
  // clear of an unknown slug still answers 200, and an update replaces any earlier target and
  // resets cleared.
  Response handle_link_call(Request const& req, bool update) {
    auto const call = read_call(req.body(), update);
    bool const keep = req.keep_alive();
    if (!call) return reply(400, R"({"ok":false,"error":"bad request"})", keep);
    if (call->slug != sha256_prefix(call->secret, 12))
      return reply(403, R"({"ok":false,"error":"slug does not match secret"})", keep);
    std::lock_guard lock(mutex);
    if (!update) {
      if (auto it = links.find(call->slug); it != links.end()) it->second.cleared = true;
      return reply(200, R"({"ok":true})", keep);
    }
    links[call->slug] = Link{call->target, false};
    // Builds the returned URL from the request's Host header, so it points back at whatever
    // address the client used.
    std::string const url = scheme() + "://" + std::string(req["host"]) + "/s/" + call->slug;
    return reply(200, nlohmann::json{{"ok", true}, {"url", url}}.dump(), keep);
  }

  // The slug is everything after "/s/", query included, so "/s/abc?x" looks up "abc?x" and gets
  // 404.
  Response handle_stable_get(Request const& req, std::string const& slug) {
    std::lock_guard lock(mutex);
    auto const it = links.find(slug);
    if (it == links.end()) return reply(404, R"({"ok":false,"error":"unknown link"})", req.keep_alive());
    if (it->second.cleared) return reply(410, R"({"ok":false,"error":"link cleared"})", req.keep_alive());
    auto res = reply(302, {}, req.keep_alive());
    res.set("location", it->second.target);
    return res;
  }

  Response handle_normal(Request const& req) {
    std::string_view const target = req.target();
    if (req.method() == http::verb::post && target == "/v1/update") return handle_link_call(req, true);
    if (req.method() == http::verb::post && target == "/v1/clear") return handle_link_call(req, false);
    if (req.method() == http::verb::get && target.starts_with("/s/"))
      return handle_stable_get(req, std::string(target.substr(3)));
    return reply(404, R"({"ok":false,"error":"not found"})", req.keep_alive());
  }

  // False once the client has gone.
  template <class Stream>
  awaitable<bool> write_raw(Stream& stream, std::string const& bytes) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), kTuple);
    co_return !ec;
  }

  awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(ioc, d);
    co_await timer.async_wait(kTuple);
  }

  // Answers one request; false when the connection is to end.
  template <class Stream>
  awaitable<bool> answer(Stream& stream, Request const& req) {
    // Snapshots the scenario and canned reply under the lock, so a test changing them mid-answer
    // cannot tear the values used for this request.
    LinkScenario now;
    unsigned status;
    std::string body;
    {
      std::lock_guard lock(mutex);
      now = scenario;
      status = canned_status;
      body = canned_body;
    }
    bool const is_get = req.method() == http::verb::get;
    // GETs are always served normally, so stable links still resolve while POSTs misbehave.
    if (now == LinkScenario::normal || is_get) {
      auto res = handle_normal(req);
      auto [ec, n] = co_await http::async_write(stream, res, kTuple);
      // The connection continues only if the write succeeded and the reply keeps the connection
      // alive.
      co_return !ec && res.keep_alive();
    }
    co_return co_await misbehave(stream, req, now, status, body);
  }

  template <class Stream>
  awaitable<bool> misbehave(Stream& stream, Request const& req, LinkScenario now, unsigned status, std::string body) {
    switch (now) {
      // Holds the connection open for an hour without answering, then drops it.
      case LinkScenario::stall:
        co_await sleep_for(std::chrono::hours(1));
        co_return false;
      case LinkScenario::trickle:
        // The body never completes within a test's run (hours at this pace): only a client that
        // gives up by its own deadline ends the exchange, and then the next write fails.
        co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 100000\r\n\r\n");
        // Declares 100000 body bytes but writes at most 99999 spaces, one each 100 ms (about 2.8
        // hours).
        for (int i = 0; i + 1 < 100000; ++i) {
          if (!co_await write_raw(stream, " ")) co_return false;
          co_await sleep_for(std::chrono::milliseconds(100));
        }
        co_return false;
      case LinkScenario::close_mid_reply:
        // Declares 40 body bytes but sends only 13 before closing.
        co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 40\r\n\r\n{\"ok\":true,\"u");
        close_stream(stream);
        co_return false;
      case LinkScenario::huge_body: {
        // Chunked, so the size shows only while the body is read.
        auto res = reply(200, std::string(32u << 20, ' ') + R"({"ok":true,"url":"https://stable.example/s/huge"})",
                         req.keep_alive());
        res.erase(http::field::content_length);
        res.chunked(true);
        auto [ec, n] = co_await http::async_write(stream, res, kTuple);
        co_return !ec && res.keep_alive();
      }
      case LinkScenario::malformed_json:
        // This case and repeated_keys only replace status and body, then fall through to the
        // shared write below. canned takes the default branch and uses the snapshot values.
        status = 200;
        body = R"({"ok":true,"url":"https://stable.example/s/)";
        break;
      case LinkScenario::repeated_keys:
        status = 200;
        body = R"({"ok":true,"url":"https://stable.example/s/a","url":"https://stable.example/s/b"})";
        break;
      case LinkScenario::redirect: {
        auto res = reply(307, R"({"ok":true,"url":"https://stable.example/s/moved"})", req.keep_alive());
        res.set("location", "/v1/moved");
        auto [ec, n] = co_await http::async_write(stream, res, kTuple);
        co_return !ec && res.keep_alive();
      }
      default:
        break;
    }
    auto res = reply(status, std::move(body), req.keep_alive());
    auto [ec, n] = co_await http::async_write(stream, res, kTuple);
    co_return !ec && res.keep_alive();
  }

  template <class Stream>
  awaitable<void> serve(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      Request req;
      // The buffer lives across iterations because it may already hold bytes of the next pipelined
      // request.
      auto [ec, n] = co_await http::async_read(stream, buffer, req, kTuple);
      if (ec) co_return;
      // Recording happens before answering, so requests that get no reply (stall) still appear in
      // requests().
      record(req);
      if (!co_await answer(stream, req)) co_return;
    }
  }

  awaitable<void> session(tcp::socket socket) {
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await serve(stream);
      co_return;
    }
    ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    // A failed handshake ends the session silently; the connection was already counted.
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
    if (!ec) co_await serve(stream);
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      {
        std::lock_guard lock(mutex);
        // Counted before the session starts, so connections() includes ones whose TLS handshake
        // later fails.
        ++accepted;
      }
      // Detached: each session owns its socket and ends on its own; nothing waits for it.
      asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
    }
  }
};

FakeLinkService::FakeLinkService(FakeLinkOptions options) : impl_(std::make_unique<Impl>()) {
  // TLS is enabled only when both paths are given; load failures from the context calls propagate
  // out of the constructor.
  if (options.certificate_chain && options.private_key) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(options.certificate_chain->string());
    impl_->tls->use_private_key_file(options.private_key->string(), ssl::context::pem);
  }
  // Spawned before run() starts, so the io_context has work and run() does not return at once.
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

FakeLinkService::~FakeLinkService() {
  // Stopping abandons pending sessions, such as an hour-long stall, so join returns promptly.
  impl_->ioc.stop();
  impl_->thread.join();
}

std::uint16_t FakeLinkService::port() const { return impl_->acceptor.local_endpoint().port(); }

// Uses the caller's host string, not the acceptor's address, with the bound port.
std::string FakeLinkService::base_url(std::string const& host) const {
  return impl_->scheme() + "://" + host + ":" + std::to_string(port());
}

void FakeLinkService::set_scenario(LinkScenario scenario) {
  std::lock_guard lock(impl_->mutex);
  impl_->scenario = scenario;
}

void FakeLinkService::set_canned_reply(unsigned status, std::string body) {
  std::lock_guard lock(impl_->mutex);
  // Setting a canned reply also switches the scenario to canned.
  impl_->scenario = LinkScenario::canned;
  impl_->canned_status = status;
  impl_->canned_body = std::move(body);
}

std::vector<RecordedRequest> FakeLinkService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t FakeLinkService::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace vt::test
