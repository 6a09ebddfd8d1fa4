/*
 * Tests the JSON mapping of ShareOptions and Prefs built on nlohmann ordered_json. expiry_seconds
 * turns each expiry choice into whole seconds. share_options_from_json and prefs_from_json skip
 * unknown keys and default missing ones, but fail on any wrong type or unknown enumeration word,
 * with an error text naming the record. share_options_to_json and prefs_to_json write every key in
 * declared order, so reading their output back gives an equal record.
 */
#include "share/share_options.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string_view>

namespace vt::share {
namespace {

using Json = nlohmann::ordered_json;

// Json::parse throws on malformed text. Every input here is well-formed JSON, so any failure comes
// from the from_json functions.
Json parse(std::string_view text) { return Json::parse(text); }

// manual has no time limit, so it gives nullopt. The others are fixed counts, e.g. thirty minutes
// is 30 × 60 = 1800.
TEST(ExpirySeconds, NoneForManualElseTheWholeSeconds) {
  EXPECT_EQ(expiry_seconds(ShareExpiry::manual), std::nullopt);
  EXPECT_EQ(expiry_seconds(ShareExpiry::thirty_minutes), 1800u);
  EXPECT_EQ(expiry_seconds(ShareExpiry::one_hour), 3600u);
  EXPECT_EQ(expiry_seconds(ShareExpiry::two_hours), 7200u);
  EXPECT_EQ(expiry_seconds(ShareExpiry::one_day), 86400u);
}

TEST(ShareOptionsFromJson, ExactKeysUnknownSkippedMissingDefaulted) {
  struct Case {
    std::string_view json;
    std::function<void(ShareOptions&)> change;  // applied to the defaults to give the expected record
  };
  // Each case starts from a default ShareOptions and changes only the fields its JSON sets. Every
  // untouched field must keep its default.
  std::array const cases{
      Case{"{}", [](ShareOptions&) {}},
      Case{R"({"mode":"website","expiry":"oneDay"})",
           [](ShareOptions& o) {
             o.mode = ShareMode::website;
             o.expiry = ShareExpiry::one_day;
           }},
      Case{R"({"expiry":"thirtyMinutes"})", [](ShareOptions& o) { o.expiry = ShareExpiry::thirty_minutes; }},
      Case{R"({"accessCode":"12"})", [](ShareOptions& o) { o.access_code = "12"; }},  // length not checked here
      Case{R"({"accessCode":null})", [](ShareOptions&) {}},
      Case{R"({"allowZip":false,"allowUploads":true,"allowLanAccess":true,"useStableLink":true,"requireAccessCode":true})",
           [](ShareOptions& o) {
             o.allow_zip = false;
             // The chained assignment sets all four flags to true in one statement.
             o.allow_uploads = o.allow_lan_access = o.use_stable_link = o.require_access_code = true;
           }},
      // Unknown keys, another case of a known key included, are skipped with their value.
      Case{R"({"AllowZip":false,"extra":{"deep":[1,{"x":null}]},"list":[],"mode":"folder"})", [](ShareOptions&) {}},
  };
  for (auto const& [json, change] : cases) {
    SCOPED_TRACE(json);
    ShareOptions expected;
    change(expected);
    auto read = share_options_from_json(parse(json));
    // read is a result value. On failure, the assertion prints its error text before stopping the
    // case.
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, expected);
  }
}

TEST(ShareOptionsFromJson, WrongTypesAndNamesFailNamingTheRecord) {
  // Each entry is valid JSON that must be refused. Enumeration words must match exactly. Bools
  // must be the literals true or false, texts must be strings, and a record must be an object.
  constexpr std::array<std::string_view, 14> refused{
      R"({"mode":"Website"})",        // another case
      R"({"mode":"site"})",           //
      R"({"expiry":"one_day"})",      // a different word
      R"({"expiry":"Manual"})",       //
      R"({"mode":null})",             // null for an enumeration
      R"({"expiry":3600})",           //
      R"({"mode":{"folder":null}})",  // the object form of an enumeration is not taken
      R"({"allowZip":null})",         // null for a bool
      R"({"allowZip":1})",            //
      R"({"allowZip":"true"})",       //
      R"({"accessCode":123456})",     // a number for a text
      R"({"accessCode":["1"]})",      //
      R"(["folder",false])",          // the array form of a record is not taken
      R"(null)",                      //
  };
  for (auto json : refused) {
    SCOPED_TRACE(json);
    auto read = share_options_from_json(parse(json));
    ASSERT_FALSE(read);
    // The error text must contain "struct ShareOptions", naming the record that failed to read.
    EXPECT_NE(read.error().text.find("struct ShareOptions"), std::string::npos) << read.error().text;
  }
}

TEST(PrefsFromJson, ReadsTheRecordAndItsOptions) {
  auto read = prefs_from_json(parse(
      R"({"uiLanguage":"de","options":{},"lastRoot":"D:\\Share","autoStartSharing":true,"future":[1,2]})"));
  ASSERT_TRUE(read) << read.error().text;
  Prefs expected;
  expected.ui_language = "de";
  // The JSON "D:\\Share" decodes to one backslash, written in C++ as "D:\\Share".
  expected.last_root = "D:\\Share";
  expected.auto_start_sharing = true;
  EXPECT_EQ(*read, expected);

  // An empty object gives the default Prefs, default options included, where allow_zip starts
  // true.
  auto empty = prefs_from_json(parse("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Prefs{});
  EXPECT_TRUE(empty->options.allow_zip);
}

// The error names the record holding the bad field. Problems inside options name ShareOptions.
// Top-level fields, and a document that is not an object, name Prefs.
TEST(PrefsFromJson, AnyWrongTypeFailsTheWholeRecord) {
  struct Case {
    std::string_view json;
    std::string_view record;  // the record the error names
  };
  constexpr std::array cases{
      Case{R"({"options":null})", "struct ShareOptions"},
      Case{R"({"options":[]})", "struct ShareOptions"},
      Case{R"({"options":{"allowZip":null}})", "struct ShareOptions"},
      Case{R"({"autoStartSharing":null})", "struct Prefs"},
      Case{R"({"lastRoot":false})", "struct Prefs"},
      Case{R"({"uiLanguage":7})", "struct Prefs"},
      Case{R"("prefs")", "struct Prefs"},
      Case{R"([])", "struct Prefs"},
  };
  for (auto const& [json, record] : cases) {
    SCOPED_TRACE(json);
    auto read = prefs_from_json(parse(json));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().text.find(record), std::string::npos) << read.error().text;
  }
}

// dump with no indent gives compact text. Every key appears in declaration order, unset optional
// texts appear as null, and non-ASCII text is written unescaped.
TEST(ToJson, EveryKeyInDeclaredOrderAndReadBackTheSame) {
  Prefs p;
  p.options.mode = ShareMode::website;
  p.options.access_code = "123456";
  p.options.expiry = ShareExpiry::two_hours;
  p.last_root = "/srv/共享";
  EXPECT_EQ(prefs_to_json(p).dump(),
            R"({"options":{"mode":"website","requireAccessCode":false,"accessCode":"123456","allowUploads":false,)"
            R"("allowLanAccess":false,"allowZip":true,"useStableLink":false,"expiry":"twoHours"},)"
            R"("lastRoot":"/srv/共享","autoStartSharing":false,"uiLanguage":null})");
  auto back = prefs_from_json(prefs_to_json(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
  // share_options_to_json must give the same value that prefs_to_json nests under "options".
  EXPECT_EQ(share_options_to_json(p.options), prefs_to_json(p)["options"]);
}

}  // namespace
}  // namespace vt::share
