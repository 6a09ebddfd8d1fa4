/*
 * Tests how the stable-link endpoint is chosen. choose_link_endpoint takes a non-blank given value
 * first, then the environment variable, then kDefaultLinkEndpoint. It strips trailing slashes but
 * no other white space. link_endpoint_variable counts the variable only when its value is valid
 * UTF-8.
 */
#include "stable_link/endpoint.hpp"

#include "core/version.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

namespace vt::stable_link {
namespace {

using Maybe = std::optional<std::string_view>;

TEST(LinkEndpoint, GivenThenVariableThenDefault) {
  struct Case {
    Maybe given;
    Maybe variable;
    std::string_view expected;
  };
  // "Blank" includes Unicode white space, but a chosen value is otherwise kept untrimmed. A set
  // variable wins even when empty, or when slash stripping leaves nothing.
  constexpr std::array cases{
      Case{{}, {}, kDefaultLinkEndpoint},
      Case{"https://given.example", "https://env.example", "https://given.example"},
      Case{" \t\n", "https://env.example", "https://env.example"},  // blank given is ignored
      Case{"\u3000", {}, kDefaultLinkEndpoint},                    // so is Unicode white space
      Case{"", "https://env.example", "https://env.example"},
      Case{" https://given.example ", {}, " https://given.example "},  // used untrimmed
      Case{"https://given.example///", {}, "https://given.example"},
      Case{{}, "https://env.example/api/", "https://env.example/api"},
      Case{{}, "", ""},  // set but empty still wins over the default
      Case{{}, "///", ""},
      Case{{}, " ", " "},
  };
  for (auto const& [given, variable, expected] : cases) {
    SCOPED_TRACE(std::string(given.value_or("<none>")) + " | " + std::string(variable.value_or("<none>")));
    EXPECT_EQ(choose_link_endpoint(given, variable), expected);
  }
  EXPECT_EQ(kDefaultLinkEndpoint.size(), 29u);
}

TEST(LinkEndpoint, VariableCountsOnlyAsValidUtf8) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> read;
  };
  std::array const cases{
      Case{std::nullopt, std::nullopt},
      Case{"", ""},
      Case{"https://env.example/", "https://env.example/"},
      Case{"https://env.example/\xff", std::nullopt},
  };
  for (auto const& [value, read] : cases) {
    SCOPED_TRACE(value.value_or("<unset>"));
    test::ScopedEnv env;
    // A nullopt value leaves the variable unset. A value with an invalid UTF-8 byte reads back as
    // if unset.
    env.set(kEndpointVariable, value);
    EXPECT_EQ(link_endpoint_variable(), read);
  }
}

}  // namespace
}  // namespace vt::stable_link
