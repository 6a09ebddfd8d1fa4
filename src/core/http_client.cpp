/*
 * Performs one HTTP/1.1 request per call, over plain TCP or TLS, with one deadline covering
 * lookup, connect, handshake, write and read. http_request parses the URL into a Target and
 * resolves it under a timer. It then connects a Beast tcp_stream whose expiry covers the rest. For
 * https, it wraps that stream in an ssl_stream that verifies the chain and host before exchange
 * writes the request and parses the answer. Failures come back as Result errors with text from
 * describe. A body over the caller's limit is not an error but a response with body_complete
 * false.
 */
#include "core/http_client.hpp"

#include "core/os_error.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vt {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Caps the response header block; going past it ends the header read with an error, reported as no
// answer.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// Where one request goes, taken apart from its URL.
struct Target {
  bool tls = false;
  bool host_is_ip = false;
  std::string host;  // for the name lookup, SNI and certificate check: IPv6 without brackets
  std::string port;
  std::string host_header;
  std::string path_and_query;
};

Result<Target> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return fail("invalid URL: " + std::string(url));
  auto const& u = *parsed;
  Target t;
  if (u.scheme_id() == boost::urls::scheme::https)
    t.tls = true;
  else if (u.scheme_id() != boost::urls::scheme::http)
    return fail("unsupported URL scheme: " + std::string(url));
  if (u.host_type() == boost::urls::host_type::none || u.encoded_host().empty())
    return fail("URL without a host: " + std::string(url));
  // IPv4 and bracketed IP literals both count as addresses, which switches prepare_tls from name
  // checking to address checking.
  t.host_is_ip = u.host_type() != boost::urls::host_type::name;
  t.host = u.host_address();
  // An empty port, as in a URL ending in a bare colon, falls back to the scheme's default just
  // like an absent one.
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (t.tls ? "443" : "80");
  // Kept as written in the URL, with brackets and any explicit port, since that is the form sent
  // in the Host header.
  t.host_header = u.encoded_host_and_port();
  // An empty path becomes a single slash; the query is appended still percent-encoded.
  t.path_and_query = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) t.path_and_query.append("?").append(u.encoded_query());
  return t;
}

std::string describe(boost::system::error_code const& ec, std::chrono::milliseconds timeout) {
  // Both codes are how the expired deadline surfaces: the stream's expiry gives timeout, and the
  // resolver cancelled by the timer gives operation_aborted.
  if (ec == beast::error::timeout || ec == asio::error::operation_aborted)
    return "timed out after " + std::to_string(timeout.count()) + " ms";
  // System errors get the platform's text through os_error_text; other categories use their own
  // message.
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

// Name lookup has no deadline of its own in Asio; a timer cancels it. The handler holds the
// resolver so a late expiry never touches a destroyed one.
awaitable<Result<tcp::resolver::results_type>> resolve(Target const& target, Clock::time_point deadline,
                                                       std::chrono::milliseconds timeout) {
  auto ex = co_await asio::this_coro::executor;
  auto resolver = std::make_shared<tcp::resolver>(ex);
  // The deadline is absolute and shared with the later steps, so time spent resolving shortens
  // what connect and the exchange get.
  asio::steady_timer timer(ex, deadline);
  timer.async_wait([resolver](boost::system::error_code ec) {
    // Only a real expiry cancels. The cancel after resolving makes the handler see
    // operation_aborted, so it leaves the resolver alone.
    if (!ec) resolver->cancel();
  });
  auto [ec, results] = co_await resolver->async_resolve(target.host, target.port, asio::as_tuple(use_awaitable));
  timer.cancel();
  if (ec) co_return fail("cannot resolve " + target.host + ": " + describe(ec, timeout));
  co_return results;
}

http::request<http::string_body> build_message(HttpRequest const& request, Target const& target) {
  http::request<http::string_body> msg;
  // Methods Beast does not know are sent by their string, so custom verbs pass through unchanged.
  auto const verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown)
    msg.method_string(request.method);
  else
    msg.method(verb);
  msg.target(target.path_and_query);
  msg.version(11);
  // Only what HTTP itself needs (host, content-length): callers' peers see no header of ours.
  msg.set(http::field::host, target.host_header);
  for (auto const& [name, value] : request.headers) msg.insert(name, value);
  msg.body() = request.body;
  // Sets the length header from the body, so callers need not add one.
  msg.prepare_payload();
  return msg;
}

HttpResponse take_response(http::response<http::string_body>& msg, bool body_complete) {
  HttpResponse out;
  out.status = static_cast<std::uint16_t>(msg.result_int());
  // Names are lowered so first_header can match with plain equality; repeated fields stay as
  // separate entries in arrival order.
  for (auto const& field : msg) out.headers.emplace_back(ascii_lower(field.name_string()), std::string(field.value()));
  out.body_complete = body_complete;
  // An incomplete body is dropped rather than passed on half read.
  if (body_complete) out.body = std::move(msg.body());
  return out;
}

// An EOF-delimited body over TLS often ends without close_notify; the body is complete anyway.
bool finish_truncated_body(http::response_parser<http::string_body>& parser, boost::system::error_code ec) {
  // Only when the body is framed by end of stream; with a Content-Length or chunked framing, a
  // truncation still means missing bytes.
  if (ec != ssl::error::stream_truncated || !parser.need_eof()) return false;
  boost::system::error_code eof_ec;
  parser.put_eof(eof_ec);
  return !eof_ec && parser.is_done();
}

// Sends the request and reads the answer on a connected stream whose deadline is already set.
template <class Stream>
awaitable<Result<HttpResponse>> exchange(Stream& stream, HttpRequest const& request, Target const& target) {
  auto message = build_message(request, target);
  auto [write_ec, written] = co_await http::async_write(stream, message, asio::as_tuple(use_awaitable));
  if (write_ec) co_return fail("cannot send the request: " + describe(write_ec, request.timeout));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);  // a declared length over the limit is a body failure, not a header one
  // A HEAD answer may declare a length with no body following; skip stops the parser from waiting
  // for one.
  if (message.method() == http::verb::head) parser.skip(true);
  auto [head_ec, head_n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(use_awaitable));
  if (head_ec) co_return fail("no answer: " + describe(head_ec, request.timeout));

  auto const declared = parser.content_length();
  // A declared length over the caller's limit returns the headers at once, with body_complete
  // false, without reading any body bytes.
  if (declared && *declared > request.body_limit) co_return take_response(parser.get(), false);
  // The limit also stops chunked or EOF-framed bodies that grow past it; that read error leaves
  // complete false.
  parser.body_limit(request.body_limit);
  auto [body_ec, body_n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(use_awaitable));
  // For example, a TLS peer that closes without close_notify after an EOF-framed body gives
  // stream_truncated, and the body still counts as complete.
  bool const complete = !body_ec || finish_truncated_body(parser, body_ec);
  co_return take_response(parser.get(), complete);
}

// Peer verification is part of the handshake: the chain against the trust store, then the host
// name (or IP address) against the certificate.
Result<void> prepare_tls(beast::ssl_stream<beast::tcp_stream>& stream, Target const& target) {
  SSL* native = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(native);
  // Wildcards must cover a whole label: a leading asterisk label matches, but a label that mixes
  // an asterisk with letters does not.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // IP targets are checked against the certificate's address entries and get no SNI; name targets
  // get both the host check and SNI.
  bool const set = target.host_is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str()) == 1
                                     : SSL_set1_host(native, target.host.c_str()) == 1 &&
                                           SSL_set_tlsext_host_name(native, target.host.c_str()) == 1;
  if (!set) return fail("cannot set up TLS for " + target.host);
  // Set on the stream as well, so this connection verifies the peer whatever mode the shared
  // context has.
  stream.set_verify_mode(ssl::verify_peer);
  return {};
}

awaitable<Result<void>> handshake(beast::ssl_stream<beast::tcp_stream>& stream, Target const& target,
                                  std::chrono::milliseconds timeout) {
  if (auto ready = prepare_tls(stream, target); !ready) co_return ready.error();
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, asio::as_tuple(use_awaitable));
  if (ec) co_return fail("TLS handshake with " + target.host + " failed: " + describe(ec, timeout));
  co_return Result<void>{};
}

}  // namespace

Result<HttpClient> make_http_client() {
  try {
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    // Loads the platform's default trust store, which every certificate chain is checked against.
    tls->set_default_verify_paths(ec);
    if (ec) return fail("cannot load the system's trusted certificates: " + ec.message());
    tls->set_verify_mode(ssl::verify_peer, ec);
    if (ec) return fail("cannot set up TLS: " + ec.message());
    return HttpClient{std::move(tls)};
  } catch (boost::system::system_error const& e) {
    return fail(std::string("cannot set up TLS: ") + e.what());
  }
}

awaitable<Result<HttpResponse>> http_request(HttpClient client, HttpRequest request) {
  auto target = parse_target(request.url);
  if (!target) co_return target.error();
  // Taken once, before resolving, so request.timeout bounds the whole request rather than each
  // step.
  auto const deadline = Clock::now() + request.timeout;
  auto endpoints = co_await resolve(*target, deadline, request.timeout);
  if (!endpoints) co_return endpoints.error();

  beast::tcp_stream tcp(co_await asio::this_coro::executor);
  tcp.expires_at(deadline);  // covers every step from here on, body included
  // With a range of endpoints, async_connect tries them in order until one connects.
  auto [ec, endpoint] = co_await tcp.async_connect(*endpoints, asio::as_tuple(use_awaitable));
  if (ec)
    co_return fail("cannot connect to " + target->host_header + ": " + describe(ec, request.timeout));
  // Plain http uses the tcp_stream directly; its expiry already covers the exchange.
  if (!target->tls) co_return co_await exchange(tcp, request, *target);
  // The tcp_stream moves into the TLS stream together with its expiry, so the same deadline
  // governs the handshake and the exchange.
  beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp), *client.tls);
  auto shaken = co_await handshake(stream, *target, request.timeout);
  if (!shaken) co_return shaken.error();
  co_return co_await exchange(stream, request, *target);
}

std::optional<std::string_view> first_header(HttpResponse const& response, std::string_view name) {
  for (auto const& [key, value] : response.headers)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

bool is_visible_ascii_text(std::string_view bytes) {
  for (unsigned char const c : bytes)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::string header_text(HttpResponse const& response, std::string_view name) {
  auto const value = first_header(response, name);
  // A missing value and one with other bytes both give an empty string, so callers cannot tell
  // them apart.
  if (!value || !is_visible_ascii_text(*value)) return {};
  return std::string(*value);
}

}  // namespace vt
