// The client against the fake link service over real loopback connections: what goes on the wire,
// the deadline, misbehaving services, and TLS verification.
#include "stable_link/stable_link_client.hpp"

#include "core/http_client.hpp"
#include "core/unicode.hpp"
#include "fakes/fake_link_service.hpp"
#include "stable_link/run_task.hpp"
#include "stable_link/secret.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <set>

namespace vt::stable_link {
namespace {

using test::FakeLinkService;
using test::LinkScenario;
using Kind = StableLinkError::Kind;

constexpr std::string_view kTarget = "https://quiet-river.trycloudflare.com/";

HttpResponse get(std::string const& url) {
  auto client = make_http_client();
  EXPECT_TRUE(client.has_value());
  HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(60);  // the service answers at once; this guards a hang
  auto response = test::run_task(http_request(*client, request));
  EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().text);
  return response ? *response : HttpResponse{};
}

LinkResult<std::string> publish(StableLinkClient const& client) {
  return test::run_task(publish_stable_link(client, std::string(kTarget)));
}

// None when the call has not ended within `limit`: a guard against a hang, far beyond any
// deadline the tests set.
std::optional<LinkResult<std::string>> publish_within(StableLinkClient const& client, std::chrono::minutes limit) {
  asio::io_context ioc;
  std::optional<LinkResult<std::string>> result;
  asio::co_spawn(ioc, publish_stable_link(client, std::string(kTarget)),
                 [&](std::exception_ptr e, LinkResult<std::string> r) {
                   if (e) std::rethrow_exception(e);
                   result.emplace(std::move(r));
                 });
  ioc.run_for(limit);
  return result;
}

class LinkWire : public ::testing::Test {
 protected:
  test::TempTree scratch;
  FakeLinkService service;
  StableLinkClient client = new_stable_link_client(scratch.path(), service.base_url());
};

TEST_F(LinkWire, PublishLeadsToTheTargetUntilCleared) {
  auto const url = publish(client);
  ASSERT_TRUE(url.has_value()) << stable_link_error_text(url.error());
  EXPECT_EQ(*url, service.base_url() + "/s/" + stable_link_slug(client.secret));

  auto const redirect = get(*url);
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(first_header(redirect, "location"), kTarget);

  auto const cleared = test::run_task(clear_stable_link(client));
  ASSERT_TRUE(cleared.has_value()) << stable_link_error_text(cleared.error());
  EXPECT_EQ(get(*url).status, 410);
}

TEST_F(LinkWire, RequestCarriesOnlyTheJsonBodyAndItsType) {
  ASSERT_TRUE(publish(client).has_value());
  ASSERT_TRUE(test::run_task(clear_stable_link(client)).has_value());
  auto const seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  auto const slug = stable_link_slug(client.secret);
  std::array const bodies{
      R"({"slug":")" + slug + R"(","target":")" + std::string(kTarget) + R"(","secret":")" + client.secret + R"("})",
      R"({"slug":")" + slug + R"(","secret":")" + client.secret + R"("})",
  };
  std::array<std::string_view, 2> const targets{"/v1/update", "/v1/clear"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].target, targets[i]);
    EXPECT_EQ(seen[i].body, bodies[i]);
    std::multiset<std::string> names;
    for (auto const& [sent_name, value] : seen[i].headers) {
      auto const name = ascii_lower(sent_name);
      names.insert(name);
      if (name == "content-type") {
        EXPECT_EQ(value, "application/json");
      } else if (name == "content-length") {
        EXPECT_EQ(value, std::to_string(bodies[i].size()));
      } else if (name == "host") {
        EXPECT_EQ(value, "127.0.0.1:" + std::to_string(service.port()));
      }
    }
    EXPECT_EQ(names.count("content-type"), 1u);
    EXPECT_EQ(names.count("content-length"), 1u);
    // Besides the type, only what HTTP itself needs.
    for (auto const& name : names) {
      std::array<std::string_view, 3> const allowed{"host", "content-type", "content-length"};
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name;
    }
  }
}

TEST_F(LinkWire, CannedRepliesMapThroughTheWire) {
  struct Case {
    unsigned status;
    std::string_view body;
    std::string_view expected;
  };
  constexpr std::array cases{
      Case{403, R"({"ok":false,"error":"secret mismatch"})", "固定入口服务拒绝了这次请求：secret mismatch"},
      Case{500, "<html>oops</html>", "固定入口服务响应异常"},
      Case{200, R"({"ok":false})", "固定入口服务返回错误（HTTP 200）"},
      Case{201, R"({"ok":true,"url":"https://stable.example/s/x","error":"ignored"})", "https://stable.example/s/x"},
  };
  for (auto const& [status, body, expected] : cases) {
    SCOPED_TRACE(body);
    service.set_canned_reply(status, std::string(body));
    auto const url = publish(client);
    EXPECT_EQ(url ? *url : stable_link_error_text(url.error()), expected);
  }
}

// One deadline covers the whole exchange: a service that never answers, or sends its body one
// byte at a time, is given up on after it. Neither ever finishes on its own, so the client's
// deadline is the only way the call can return. Misbehaving replies all end in an error of their
// kind.
TEST_F(LinkWire, MisbehavingServiceEndsInItsErrorWithinTheDeadline) {
  struct Case {
    LinkScenario scenario;
    std::string_view label;
    Kind kind;
  };
  constexpr std::array cases{
      Case{LinkScenario::stall, "stall", Kind::Unreachable},
      Case{LinkScenario::trickle, "trickle", Kind::BadResponse},
      Case{LinkScenario::close_mid_reply, "close mid reply", Kind::BadResponse},
      Case{LinkScenario::huge_body, "huge body", Kind::BadResponse},
      Case{LinkScenario::malformed_json, "malformed JSON", Kind::BadResponse},
      Case{LinkScenario::repeated_keys, "repeated keys", Kind::BadResponse},
  };
  for (auto const& [scenario, label, kind] : cases) {
    SCOPED_TRACE(label);
    service.set_scenario(scenario);
    // A stall and a trickle end by the deadline; the others end by what the service sends,
    // however busy the machine. A trickle whose header a busy machine delayed past the deadline
    // looks like a stall: that round is run again with a deadline twice as long.
    bool const ends_by_deadline = scenario == LinkScenario::stall || scenario == LinkScenario::trickle;
    client.timeout = ends_by_deadline ? std::chrono::seconds(5) : std::chrono::seconds(60);
    auto url = publish_within(client, std::chrono::minutes(3));
    for (int round = 1; round < 4 && scenario == LinkScenario::trickle && url && url->has_error() &&
                        url->error().kind == Kind::Unreachable;
         ++round) {
      client.timeout *= 2;
      url = publish_within(client, std::chrono::minutes(3));
    }
    ASSERT_TRUE(url.has_value()) << "the call did not end";
    ASSERT_TRUE(url->has_error());
    EXPECT_EQ(url->error().kind, kind) << stable_link_error_text(url->error());
  }
  service.set_scenario(LinkScenario::stall);
  client.timeout = std::chrono::seconds(5);
  auto const url = publish(client);
  ASSERT_TRUE(url.has_error());
  EXPECT_NE(url.error().detail.find("timed out"), std::string::npos) << url.error().detail;
}

TEST_F(LinkWire, RedirectIsNotFollowed) {
  service.set_scenario(LinkScenario::redirect);
  auto const url = publish(client);
  ASSERT_TRUE(url.has_error());
  EXPECT_EQ(stable_link_error_text(url.error()), "固定入口服务返回错误（HTTP 307）");
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST(LinkEndpointOnTheWire, UnusableOrClosedEndpointIsUnreachable) {
  test::TempTree scratch;
  constexpr std::array<std::string_view, 5> endpoints{"", "link.example", "ftp://link.example", "https://",
                                                      "http://127.0.0.1:1"};
  for (auto const endpoint : endpoints) {
    SCOPED_TRACE(endpoint);
    auto client = new_stable_link_client(scratch.path(), endpoint);
    client.endpoint = endpoint;  // the blank one would otherwise fall back to the default
    auto const url = publish(client);
    auto const cleared = test::run_task(clear_stable_link(client));
    ASSERT_TRUE(url.has_error());
    ASSERT_TRUE(cleared.has_error());
    EXPECT_EQ(url.error().kind, Kind::Unreachable);
    EXPECT_EQ(cleared.error().kind, Kind::Unreachable);
    EXPECT_FALSE(url.error().detail.empty());
  }
}

// TLS: the test CA is the only trust anchor (SSL_CERT_FILE); certificates are made once.
class LinkTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new test::TempTree();
    made_ = test::make_test_certificates(certs_->path());
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(made_) << "the openssl command-line tool could not make the test certificates";
    env.set("SSL_CERT_FILE", (certs_->path() / "ca.pem").string());
  }

  static test::FakeLinkOptions serving(std::string const& name) {
    return {certs_->path() / (name + ".pem"), certs_->path() / (name + ".key")};
  }

  static inline test::TempTree* certs_ = nullptr;
  static inline bool made_ = false;
  test::ScopedEnv env;
  test::TempTree data;
};

TEST_F(LinkTls, TrustedCertificateForTheHostIsAccepted) {
  FakeLinkService service(serving("server"));
  for (std::string const host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto const client = new_stable_link_client(data.path(), service.base_url(host));
    auto const url = publish(client);
    ASSERT_TRUE(url.has_value()) << stable_link_error_text(url.error());
    EXPECT_EQ(*url, service.base_url(host) + "/s/" + stable_link_slug(client.secret));
    EXPECT_TRUE(test::run_task(clear_stable_link(client)).has_value());
  }
}

TEST_F(LinkTls, UntrustedOrMisnamedCertificateSendsNothing) {
  for (std::string const name : {"untrusted", "other-host"}) {
    SCOPED_TRACE(name);
    FakeLinkService service(serving(name));
    auto const client = new_stable_link_client(data.path(), service.base_url("localhost"));
    auto const url = publish(client);
    ASSERT_TRUE(url.has_error());
    EXPECT_EQ(url.error().kind, Kind::Unreachable) << stable_link_error_text(url.error());
    EXPECT_NE(url.error().detail.find("TLS handshake"), std::string::npos) << url.error().detail;
    EXPECT_GE(service.connections(), 1u);
    EXPECT_TRUE(service.requests().empty());
  }
}

}  // namespace
}  // namespace vt::stable_link
