/*
 * Tests the stable-link protocol pieces: the fixed error texts, the quick-tunnel target check, the
 * compact request bodies, and how read_update_reply and read_clear_reply turn an HTTP status and
 * body into a result. A body that is not exactly one well-typed JSON object gives the bad-response
 * error. A 2xx status with ok true succeeds. Otherwise an error string gives the rejected error,
 * and anything else gives the HTTP status error.
 */
#include "stable_link/protocol.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace vt::stable_link {
namespace {

// Each error maker has one fixed text. rejected and unreachable append their detail after the
// prefix, and http_status puts the number inside it.
TEST(StableLinkErrorText, EachCaseHasItsFixedText) {
  struct Case {
    StableLinkError error;
    std::string_view text;
  };
  std::array const cases{
      Case{invalid_target_error(), "固定入口生成失败：隧道地址无效"},
      Case{http_status_error(503), "固定入口服务返回错误（HTTP 503）"},
      Case{bad_response_error(), "固定入口服务响应异常"},
      Case{rejected_error("slug taken"), "固定入口服务拒绝了这次请求：slug taken"},
      Case{unreachable_error("Connection refused (os error 111)"),
           "无法连接固定入口服务：Connection refused (os error 111)"},
  };
  for (auto const& [error, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(stable_link_error_text(error), text);
  }
}

TEST(QuickTunnelTarget, HostMustEndWithTheSuffixExactly) {
  struct Case {
    std::string_view target;
    bool accepted;
  };
  // The scheme and host are compared case-sensitively on a trimmed copy. The suffix must end the
  // host itself, not the path or the port.
  constexpr std::array cases{
      Case{"https://quiet-river.trycloudflare.com", true},
      Case{"https://quiet-river.trycloudflare.com/", true},
      Case{" \thttps://quiet-river.trycloudflare.com/\n", true},  // judged on a trimmed copy
      Case{"https://quiet-river.trycloudflare.com:443/some/path?q=1", true},
      Case{"https://.trycloudflare.com", true},  // 18 characters: long enough
      Case{"https://trycloudflare.com/", false},  // no leading dot
      Case{"http://quiet-river.trycloudflare.com/", false},
      Case{"HTTPS://quiet-river.trycloudflare.com/", false},
      Case{"https://quiet-river.TryCloudflare.com/", false},
      Case{"https://quiet-river.trycloudflare.com.evil.example/", false},
      Case{"https://evil.example/x.trycloudflare.com", false},  // the suffix is in the path
      Case{"https://evil.example:1.trycloudflare.com/", false},  // the suffix is in the port
      Case{"", false},
  };
  for (auto const& [target, accepted] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(is_quick_tunnel_target(target), accepted);
  }
}

TEST(RequestBodies, CompactWithKeysInProtocolOrder) {
  EXPECT_EQ(update_body("0123456789ab", "https://a.trycloudflare.com/", "S3cr3t-_"),
            R"({"slug":"0123456789ab","target":"https://a.trycloudflare.com/","secret":"S3cr3t-_"})");
  EXPECT_EQ(clear_body("0123456789ab", "S3cr3t-_"), R"({"slug":"0123456789ab","secret":"S3cr3t-_"})");
  // Values are JSON strings whatever they hold; "/" stays as it is.
  EXPECT_EQ(update_body("s", "https://a/\"x\"\\\n\x01é", "k"),
            "{\"slug\":\"s\",\"target\":\"https://a/\\\"x\\\"\\\\\\n\\u0001é\",\"secret\":\"k\"}");
}

// A result in one comparable form: "url:…" on success, else the error's text.
std::string outcome(LinkResult<std::string> const& r) {
  return r ? "url:" + *r : stable_link_error_text(r.error());
}
// The void overload gives "ok" on success, so clear results compare the same way as update
// results.
std::string outcome(LinkResult<void> const& r) { return r ? "ok" : stable_link_error_text(r.error()); }

struct ReplyCase {
  std::string_view label;
  std::uint16_t status;
  std::string_view body;  // "<unreadable>": the body did not arrive whole
  std::string_view expected;
};

// The "<unreadable>" marker becomes a failed body result, standing for a reply whose body never
// arrived whole.
LinkReply reply_of(ReplyCase const& c) {
  if (c.body == "<unreadable>") return {c.status, fail("cut off")};
  return {c.status, std::string(c.body)};
}

// The bad-response text, shared by every case that expects it.
constexpr std::string_view kBad = "固定入口服务响应异常";

TEST(UpdateReply, MapsToUrlOrOneOfTheErrors) {
  // Success needs a 2xx status, ok true and a string url, and then any error field is ignored.
  // Without success, a non-null error string gives the rejected error, even an empty one and
  // whatever the status. A redirect status also counts as an error. Wrong types, repeated keys,
  // trailing text, a byte-order mark or a cut-off body give kBad.
  constexpr std::array cases{
      ReplyCase{"ok", 200, R"({"ok":true,"url":"https://s.example/s/ab"})", "url:https://s.example/s/ab"},
      ReplyCase{"ok with error and extras", 201, R"({"x":[1,{}],"ok":true,"url":"u","error":"e"})", "url:u"},
      ReplyCase{"trailing white space", 299, "{\"ok\":true,\"url\":\"u\"} \r\n\t", "url:u"},
      ReplyCase{"ok without url", 200, R"({"ok":true})", kBad},
      ReplyCase{"ok with null url", 200, R"({"ok":true,"url":null})", kBad},
      ReplyCase{"not ok, no error", 200, R"({"ok":false})", "固定入口服务返回错误（HTTP 200）"},
      ReplyCase{"not ok, null error", 200, R"({"ok":false,"error":null})", "固定入口服务返回错误（HTTP 200）"},
      ReplyCase{"not ok, empty error", 200, R"({"ok":false,"error":""})", "固定入口服务拒绝了这次请求："},
      ReplyCase{"refused with text", 403, R"({"ok":false,"error":"bad secret"})", "固定入口服务拒绝了这次请求：bad secret"},
      ReplyCase{"error status, ok true", 404, R"({"ok":true,"url":"u"})", "固定入口服务返回错误（HTTP 404）"},
      ReplyCase{"redirect status", 302, R"({"ok":true,"url":"u"})", "固定入口服务返回错误（HTTP 302）"},
      ReplyCase{"error status with text", 409, R"({"ok":true,"url":"u","error":"busy"})", "固定入口服务拒绝了这次请求：busy"},
      ReplyCase{"500 with JSON", 500, R"({"ok":false})", "固定入口服务返回错误（HTTP 500）"},
      ReplyCase{"500 with plain text", 500, "Internal Server Error", kBad},
      ReplyCase{"empty body", 200, "", kBad},
      ReplyCase{"unreadable body", 200, "<unreadable>", kBad},
      ReplyCase{"ok as text", 200, R"({"ok":"true","url":"u"})", kBad},
      ReplyCase{"ok missing", 200, R"({"url":"u"})", kBad},
      ReplyCase{"url a number", 200, R"({"ok":true,"url":5})", kBad},
      ReplyCase{"error a number", 403, R"({"ok":false,"error":7})", kBad},
      ReplyCase{"repeated key", 200, R"({"ok":true,"url":"a","url":"b"})", kBad},
      ReplyCase{"repeated key deeper", 200, R"({"ok":true,"url":"u","x":{"a":1,"a":2}})", kBad},
      ReplyCase{"text after the object", 200, R"({"ok":true,"url":"u"}x)", kBad},
      ReplyCase{"byte-order mark", 200, "\xEF\xBB\xBF{\"ok\":true,\"url\":\"u\"}", kBad},
      ReplyCase{"an array", 200, R"([{"ok":true,"url":"u"}])", kBad},
      ReplyCase{"cut off", 200, R"({"ok":true,"url":"u")", kBad},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(read_update_reply(reply_of(c))), c.expected);
  }
}

TEST(ClearReply, MapsToSuccessOrOneOfTheErrors) {
  // The clear reply reads only ok and error, so a url of any type is ignored. Repeated keys still
  // make the body bad.
  constexpr std::array cases{
      ReplyCase{"ok", 200, R"({"ok":true})", "ok"},
      ReplyCase{"ok, url not read", 204, R"({"ok":true,"url":5})", "ok"},
      ReplyCase{"not ok", 200, R"({"ok":false})", "固定入口服务返回错误（HTTP 200）"},
      ReplyCase{"refused", 403, R"({"ok":false,"error":"unknown slug"})", "固定入口服务拒绝了这次请求：unknown slug"},
      ReplyCase{"error status", 503, R"({"ok":true})", "固定入口服务返回错误（HTTP 503）"},
      ReplyCase{"plain text", 500, "oops", kBad},
      ReplyCase{"empty", 200, "", kBad},
      ReplyCase{"unreadable", 200, "<unreadable>", kBad},
      ReplyCase{"repeated ok", 200, R"({"ok":true,"ok":true})", kBad},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(read_clear_reply(reply_of(c))), c.expected);
  }
}

}  // namespace
}  // namespace vt::stable_link
