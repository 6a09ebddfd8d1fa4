/*
 * Tests StableLinkClient through a fake transport that records each LinkPost. publish_stable_link
 * and clear_stable_link build a body from the secret's slug. They post it to the endpoint plus
 * "/v1/update" or "/v1/clear" with the client's timeout, then map the reply. An invalid target is
 * refused before anything is posted, and a transport failure becomes the unreachable error.
 * new_stable_link_client resolves the endpoint and loads the secret kept in a data folder.
 */
#include "stable_link/stable_link_client.hpp"

#include "stable_link/run_task.hpp"
#include "stable_link/secret.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vt::stable_link {
namespace {

// Records every POST it is handed and answers with a fixed reply (or a transport failure).
struct RecordingTransport {
  // A shared pointer lets the copy of seen held by the client's transport append into the same
  // vector the test inspects.
  std::shared_ptr<std::vector<LinkPost>> seen = std::make_shared<std::vector<LinkPost>>();
  // The default answer is status 200 with ok true and a url.
  Result<LinkReply> answer = LinkReply{200, std::string(R"({"ok":true,"url":"https://s.example/s/1"})")};

  // The answer is a coroutine parameter, so the coroutine frame holds its own copy until
  // co_return.
  static awaitable<Result<LinkReply>> reply_with(Result<LinkReply> answer) { co_return answer; }

  // Records synchronously: a lambda coroutine's captures would live outside its frame.
  LinkTransport function() {
    // The answer is copied when function() is called, so a test must set transport.answer before
    // calling client_for.
    return [seen = seen, answer = answer](LinkPost post) {
      seen->push_back(std::move(post));
      return reply_with(answer);
    };
  }
};

StableLinkClient client_for(std::string endpoint, RecordingTransport& transport) {
  // The 1234 ms timeout differs from kStableLinkTimeout, so post.timeout shows the value came from
  // this client.
  return StableLinkClient{std::move(endpoint), "the-secret", transport.function(), std::chrono::milliseconds(1234)};
}

constexpr std::string_view kTarget = "https://quiet-river.trycloudflare.com/";

TEST(PublishStableLink, PostsTheUpdateBodyToTheEndpointPath) {
  RecordingTransport transport;
  auto const client = client_for("https://link.example/api", transport);
  // The trailing space and line feed do not make the target invalid.
  auto const url = test::run_task(publish_stable_link(client, std::string(kTarget) + " \n"));
  ASSERT_TRUE(url.has_value()) << stable_link_error_text(url.error());
  EXPECT_EQ(*url, "https://s.example/s/1");
  ASSERT_EQ(transport.seen->size(), 1u);
  auto const& post = transport.seen->front();
  EXPECT_EQ(post.url, "https://link.example/api/v1/update");
  // The target goes out as given, not trimmed.
  EXPECT_EQ(post.body, R"({"slug":")" + stable_link_slug("the-secret") +
                           R"(","target":"https://quiet-river.trycloudflare.com/ \n","secret":"the-secret"})");
  // The client's timeout is passed unchanged with each post.
  EXPECT_EQ(post.timeout, std::chrono::milliseconds(1234));
}

TEST(ClearStableLink, PostsTheClearBody) {
  RecordingTransport transport;
  transport.answer = LinkReply{200, std::string(R"({"ok":true})")};
  // The endpoint has no path, so "/v1/clear" is appended straight after the port.
  auto const client = client_for("http://127.0.0.1:9", transport);
  auto const cleared = test::run_task(clear_stable_link(client));
  EXPECT_TRUE(cleared.has_value());
  ASSERT_EQ(transport.seen->size(), 1u);
  EXPECT_EQ(transport.seen->front().url, "http://127.0.0.1:9/v1/clear");
  EXPECT_EQ(transport.seen->front().body,
            R"({"slug":")" + stable_link_slug("the-secret") + R"(","secret":"the-secret"})");
}

TEST(PublishStableLink, InvalidTargetSendsNothing) {
  RecordingTransport transport;
  auto const client = client_for("https://link.example", transport);
  // The http scheme makes the target invalid, so the call fails before the transport is used.
  auto const url = test::run_task(publish_stable_link(client, "http://quiet-river.trycloudflare.com/"));
  ASSERT_TRUE(url.has_error());
  EXPECT_EQ(url.error().kind, StableLinkError::Kind::InvalidTarget);
  EXPECT_TRUE(transport.seen->empty());
}

TEST(StableLinkClient, TransportFailureIsUnreachableWithItsText) {
  RecordingTransport transport;
  // fail(...) makes an error result in place of a reply, standing for a connection that never
  // completed.
  transport.answer = fail("Connection refused (os error 111)");
  auto const client = client_for("https://link.example", transport);
  auto const url = test::run_task(publish_stable_link(client, std::string(kTarget)));
  ASSERT_TRUE(url.has_error());
  EXPECT_EQ(stable_link_error_text(url.error()), "无法连接固定入口服务：Connection refused (os error 111)");
}

TEST(NewStableLinkClient, ReadsEndpointAndSecretOnce) {
  test::TempTree scratch;
  test::ScopedEnv env;
  // The trailing slashes in the variable must be stripped from the endpoint.
  env.set("VANTOREL_LINK_ENDPOINT", "https://env.example//");
  auto const first = new_stable_link_client(scratch.path());
  EXPECT_EQ(first.endpoint, "https://env.example");
  // The first call makes a 32-character secret in the scratch folder.
  EXPECT_EQ(first.secret.size(), 32u);
  EXPECT_EQ(first.timeout, kStableLinkTimeout);
  EXPECT_EQ(kStableLinkTimeout, std::chrono::seconds(15));
  auto const second = new_stable_link_client(scratch.path(), "https://given.example/");
  EXPECT_EQ(second.endpoint, "https://given.example");
  // The second call reads the secret the first one stored. Its explicit endpoint overrides the
  // variable and also loses its trailing slash.
  EXPECT_EQ(second.secret, first.secret);
}

}  // namespace
}  // namespace vt::stable_link
