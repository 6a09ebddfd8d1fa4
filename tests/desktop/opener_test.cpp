#include "desktop/opener.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vt::desktop {
namespace {

TEST(UrlSchemeAllowed, OnlyWebMailAndPhoneLinks) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  constexpr Case cases[] = {
      {"http://example.com/", true},
      {"https://example.com/a?b#c", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"hTtP://x", true},
      {"mailto:owner@example.com", true},
      {"MailTo:a@b", true},
      {"tel:+491234", true},
      {"https:", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"ftp://example.com", false},
      {"httpx://example.com", false},
      {"http", false},                      // no scheme separator at all
      {"", false},
      {":http://x", false},                 // empty scheme
      {" http://x", false},                 // nothing may come before the scheme
      {"\thttps://x", false},
      {"ht tp://x", false},
      {"http\n://x", false},
      {"example.com/http://x", false},      // a relative reference that merely contains a scheme
      {"/tmp/https:", false},
      {"smb://host/share", false},
      {"vantorel://open", false},
      {"https\xEF\xBC\x9A//x", false},      // a full-width colon is no separator
  };
  for (auto const& [url, allowed] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(url_scheme_allowed(url), allowed);
  }
}

TEST(OpenUrl, RefusesOtherSchemesBeforeStartingAnything) {
  // No desktop session is needed to refuse: the check comes before any launcher is looked up.
  for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "", "/usr/bin/xterm"}) {
    SCOPED_TRACE(url);
    auto const result = open_url(url);
    ASSERT_TRUE(result.has_error());
    EXPECT_NE(result.error().text.find("only http, https, mailto and tel"), std::string::npos);
  }
}

}  // namespace
}  // namespace vt::desktop
