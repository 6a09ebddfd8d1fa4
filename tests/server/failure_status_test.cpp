// Each kind of failure gets its one status, and the replies built from a kind carry it.
#include "server/failure_status.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

#include <optional>
#include <string>
#include <string_view>

namespace vt::server {
namespace {

// Every kind's plain reply carries its status, and its text begins with that number.
TEST(FailureStatus, EveryKindsPlainReplyNamesItsOwnStatus) {
  for (int k = 0; k <= static_cast<int>(FailureKind::out_of_resources); ++k) {
    auto const kind = static_cast<FailureKind>(k);
    SCOPED_TRACE(status_text(kind));
    Reply const plain = failure_reply(kind);
    EXPECT_EQ(plain.status, http_status(kind));
    EXPECT_EQ(plain.body, status_text(kind));
    EXPECT_TRUE(plain.body.starts_with(std::to_string(plain.status) + " "));
    EXPECT_EQ(plain.header("content-type"), "text/plain; charset=utf-8");
  }
}

// The texts visitors see for the refusals the file server words in English only.
TEST(FailureStatus, RefusalTextsAreTheFixedOnes) {
  struct Case {
    FailureKind kind;
    char const* text;
  };
  constexpr Case cases[] = {
      {FailureKind::bad_request, "400 Bad Request"},
      {FailureKind::forbidden, "403 Forbidden"},
      {FailureKind::not_found, "404 Not Found"},
      {FailureKind::method_not_allowed, "405 Method Not Allowed"},
      {FailureKind::range_not_satisfiable, "416 Range Not Satisfiable"},
      {FailureKind::header_too_large, "431 Request Header Fields Too Large"},
      {FailureKind::internal, "500 Internal Server Error"},
      {FailureKind::not_implemented, "501 Not Implemented"},
  };
  for (auto const& [kind, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(failure_reply(kind).body, text);
  }
}

TEST(FailureStatus, RepliesCarryTheKindsStatusWithTheirOwnBody) {
  Reply const own = failure_reply(FailureKind::too_large, "too big");
  EXPECT_EQ(own.status, 413u);
  EXPECT_EQ(own.body, "too big");

  Reply const visitor = visitor_failure(FailureKind::not_found, "de", "folderUnavailable");
  EXPECT_EQ(visitor.status, 404u);
  EXPECT_NE(visitor.body, visitor_failure(FailureKind::not_found, "en", "folderUnavailable").body);

  Reply const json = json_error(FailureKind::conflict, "offset_mismatch", R"("received":5)");
  EXPECT_EQ(json.status, 409u);
  EXPECT_EQ(json.body, R"({"ok":false,"error":"offset_mismatch","received":5})");
  EXPECT_EQ(json.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(json_error(FailureKind::forbidden, "zip_disabled").body, R"({"ok":false,"error":"zip_disabled"})");
}

// Only a cause that passes by itself asks the client to come back, and every way of building its
// reply says when; the rest carry no retry-after.
TEST(FailureStatus, OnlyRunningOutOfResourcesSaysWhenToComeBack) {
  for (int k = 0; k <= static_cast<int>(FailureKind::out_of_resources); ++k) {
    auto const kind = static_cast<FailureKind>(k);
    SCOPED_TRACE(status_text(kind));
    std::optional<std::string_view> const retry_after =
        kind == FailureKind::out_of_resources ? std::optional<std::string_view>("2") : std::nullopt;
    for (Reply const& r : {failure_reply(kind), failure_reply(kind, "text"), visitor_failure(kind, "en", "folderUnavailable"),
                           json_error(kind, "code")})
      EXPECT_EQ(r.header("retry-after"), retry_after);
  }
  EXPECT_EQ(http_status(FailureKind::out_of_resources), 503u);
}

// A task that ended by an exception is a shortage only when the system ran short; anything else
// keeps the route's own failure.
TEST(FailureStatus, ATaskEndedByAShortageIsToldToComeBack) {
  struct Case {
    char const* why;
    std::exception_ptr error;
    FailureKind kind;
  };
  Case const cases[] = {
      {"no memory", std::make_exception_ptr(std::bad_alloc()), FailureKind::out_of_resources},
      {"no descriptor", std::make_exception_ptr(std::system_error(EMFILE, std::system_category())),
       FailureKind::out_of_resources},
      {"no thread", std::make_exception_ptr(std::system_error(EAGAIN, std::system_category())),
       FailureKind::out_of_resources},
      {"no kernel buffer, from Asio",
       std::make_exception_ptr(boost::system::system_error(boost::asio::error::no_buffer_space)),
       FailureKind::out_of_resources},
      {"given up, from Asio",
       std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)),
       FailureKind::not_found},
      {"permission", std::make_exception_ptr(std::system_error(EACCES, std::system_category())),
       FailureKind::not_found},
      {"a plain error", std::make_exception_ptr(std::runtime_error("bad")), FailureKind::not_found},
      {"no exception at all", nullptr, FailureKind::not_found},
  };
  for (auto const& [why, error, kind] : cases) {
    SCOPED_TRACE(why);
    EXPECT_EQ(failure_of(error, FailureKind::not_found), kind);
  }
}

}  // namespace
}  // namespace vt::server
