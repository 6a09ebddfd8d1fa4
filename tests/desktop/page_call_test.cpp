/*
 * Tests for reading a call from the page. A message is the secret, a line feed, the command name
 * as a JSON string, a line feed, and the arguments as a JSON object. read_page_call returns the
 * name and arguments, or a refusal marked foreign (wrong or missing secret) or malformed (with a
 * reason text). Further cases cover the bracket depth counter, grants for facility calls, and the
 * texts of answers and errors.
 */
#include "desktop/page_call.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vt::desktop {
namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

// Builds a message in that layout, with kSecret unless a test passes another secret.
std::string message(std::string_view name_json, std::string_view args, std::string_view secret = kSecret) {
  return std::string(secret) + "\n" + std::string(name_json) + "\n" + std::string(args);
}

TEST(PageCall, ReadsNameAndArgumentsInOrder) {
  auto call = read_page_call(message(R"("save_prefs")", R"({"b":1,"a":{"x":[true,null]}})"), kSecret);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "save_prefs");
  // The dump keeps "b" before "a", so the arguments are held in the order received, not sorted.
  EXPECT_EQ(call->args.dump(), R"({"b":1,"a":{"x":[true,null]}})");
  // A name may hold anything a JSON string can, line feeds included.
  auto odd = read_page_call(message(R"("a\nb:c")", "{}"), kSecret);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->name, "a\nb:c");
}

TEST(PageCall, WithoutTheSecretTheCallerIsForeign) {
  std::array<std::string, 5> const cases{
      message(R"("echo")", "{}", "0123456789abcdef0123456789abcdee"),
      message(R"("echo")", "{}", "0123456789abcdef"),
      message(R"("echo")", "{}", ""),
      std::string("no line feed at all"),
      message(R"("echo")", std::string(2 << 20, ' '), "wrong"),  // refused before its size is looked at
  };
  for (auto const& m : cases) {
    SCOPED_TRACE(m.substr(0, 60));
    auto call = read_page_call(m, kSecret);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().kind, CallRefusal::foreign);
  }
  EXPECT_FALSE(read_page_call(message(R"("echo")", "{}", ""), ""));  // no secret configured: nobody
}

TEST(PageCall, MalformedCallsAreRefusedWithAReason) {
  struct Case {
    std::string args;
    std::string_view name_json;
    std::string_view reason;
  };
  // Nesting one level past kMaxJsonDepth; wrapped as the value of "a" below, it goes two past.
  std::string deep(kMaxJsonDepth + 1, '[');
  deep += std::string(kMaxJsonDepth + 1, ']');
  // The last case wraps kMaxCallBytes of text in extra characters, so the whole call is over the
  // size limit.
  std::array<Case, 9> const cases{{
      {"{}", R"(echo)", "command name is not a JSON string"},
      {"{}", R"(["echo"])", "command name is not a JSON string"},
      {"[1,2]", R"("echo")", "arguments are not a JSON object"},
      {"undefined", R"("echo")", "invalid JSON arguments"},
      {R"({"s":"\ud800"})", R"("echo")", "invalid JSON arguments"},
      {R"({"a":1,"a":2})", R"("echo")", "repeated key"},
      {R"({"a":1} x)", R"("echo")", "invalid JSON arguments"},
      {"{\"a\":" + deep + "}", R"("echo")", "nested deeper than 64"},
      {R"({"s":")" + std::string(kMaxCallBytes, 'x') + R"("})", R"("echo")", "call larger than"},
  }};
  for (auto const& [args, name_json, reason] : cases) {
    SCOPED_TRACE(args.substr(0, 60));
    auto call = read_page_call(message(name_json, args), kSecret);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().kind, CallRefusal::malformed);
    EXPECT_NE(call.error().text.find(reason), std::string::npos) << call.error().text;
  }
  // The secret matches but the second line feed and the arguments are missing, so the refusal is
  // malformed rather than foreign.
  auto no_args = read_page_call(std::string(kSecret) + "\n\"echo\"", kSecret);
  ASSERT_FALSE(no_args);
  EXPECT_EQ(no_args.error().kind, CallRefusal::malformed);
}

TEST(PageCall, DepthCountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string_view text;
    int max;
    bool deeper;
  };
  // Brackets inside strings, including after an escaped quote, never count, and siblings like
  // "[][]" stay at depth 1. In the last case "\\" is an escaped backslash that closes the string,
  // so the [[]] after it counts, reaching 3 > 2.
  constexpr std::array<Case, 6> cases{{
      {"[[[]]]", 3, false},
      {"[[[[]]]]", 3, true},
      {R"(["[[[[[[", "\"[[[["])", 1, false},
      {R"({"a":{"b":{"c":1}}})", 2, true},
      {"[][][][]", 1, false},
      {R"(["\\", [[]]])", 2, true},
  }};
  for (auto const& [text, max, deeper] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json_nests_deeper_than(text, max), deeper);
  }
}

TEST(PageCall, GrantCoversFacilityCallsOnly) {
  // granted matches names exactly: a trailing space, other letter case or a mere prefix such as
  // "opener:open" is not covered.
  Grant const grant{"event:listen", "opener:open_url"};
  EXPECT_TRUE(is_facility_call("opener:open_url"));
  EXPECT_FALSE(is_facility_call("app_info"));
  EXPECT_TRUE(granted(grant, "event:listen"));
  EXPECT_FALSE(granted(grant, "event:listen "));
  EXPECT_FALSE(granted(grant, "Event:listen"));
  EXPECT_FALSE(granted(grant, "opener:open"));
}

TEST(PageCall, AnswersAndErrorTexts) {
  // An answer is "1" for success or "0" for failure, followed directly by the JSON payload.
  EXPECT_EQ(answer_text(true, R"({"a":1})"), R"(1{"a":1})");
  EXPECT_EQ(answer_text(false, R"("no")"), R"(0"no")");
  EXPECT_EQ(not_found_error("app_Info"), R"("Command app_Info not found")");
  EXPECT_EQ(not_allowed_error("window:resize"), R"("window:resize not allowed")");
  // A name from the page that is not UTF-8 cannot break the JSON we answer with.
  EXPECT_EQ(json_string("a\"\n\xff"), "\"a\\\"\\n\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace vt::desktop
