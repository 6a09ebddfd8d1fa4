#pragma once
// A stand-in for the outside link service, on loopback, plain HTTP or TLS. It keeps one stable
// link per slug (POST /v1/update and /v1/clear; GET /s/{slug} answers 302 to the target, 410 once
// cleared), records every request it read, and can misbehave on purpose (see LinkScenario).
// Thread-safety: every member may be called from any thread; the service runs on its own thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt::test {

enum class LinkScenario {
  normal,           // the service as it should be
  canned,           // every POST gets the canned status and body
  stall,            // reads the request, never answers
  trickle,          // sends the reply headers, then a body byte every 100 ms, never all of it
  close_mid_reply,  // sends the headers and half the declared body, then closes
  huge_body,        // a valid reply behind 32 MiB of leading white space, chunked
  malformed_json,   // 200 with a cut-off JSON body
  repeated_keys,    // 200 with "url" given twice
  redirect,         // 307 to another path of the same service, whose body would succeed
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
};

struct FakeLinkOptions {
  // Both set: serve TLS with this certificate chain and key (PEM files).
  std::optional<std::filesystem::path> certificate_chain;
  std::optional<std::filesystem::path> private_key;
};

class FakeLinkService {
 public:
  explicit FakeLinkService(FakeLinkOptions options = {});
  ~FakeLinkService();
  FakeLinkService(FakeLinkService const&) = delete;
  FakeLinkService& operator=(FakeLinkService const&) = delete;

  std::uint16_t port() const;
  // "http://HOST:PORT" or "https://HOST:PORT"; HOST defaults to the loopback address.
  std::string base_url(std::string const& host = "127.0.0.1") const;

  void set_scenario(LinkScenario scenario);
  void set_canned_reply(unsigned status, std::string body);

  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far (a TLS handshake that failed still counts).
  std::size_t connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Makes a test CA and server certificates with the openssl command-line tool in `dir`:
// ca.pem (the CA, the file for SSL_CERT_FILE), server.pem/server.key (for "localhost" and
// 127.0.0.1, signed by the CA), other-host.pem/.key (signed by the CA, only for
// "other.invalid") and untrusted.pem/.key (for "localhost", signed by a CA nobody trusts).
// Returns false when the tool failed.
bool make_test_certificates(std::filesystem::path const& dir);

}  // namespace vt::test
