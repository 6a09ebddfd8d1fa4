// Upload bodies taken straight from the socket: pieces of any size, a request pipelined right
// behind the body, a body cut off after some of it is on the disk, a body the reply refused, and
// one whose client waits for "100 Continue", for both upload routes.
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "support/browser_headers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace vt::test {
namespace {

using Files = std::map<std::string, std::string>;
using namespace std::chrono_literals;

constexpr std::size_t MiB = 1024 * 1024;

enum class Route { whole, chunk };

// The target that sends `size` bytes as the whole of "name" in one request.
std::string upload_target(Route route, std::string const& name, std::size_t size) {
  if (route == Route::whole) return "/__upload?name=" + name;
  std::string id = "u-" + name;
  std::replace(id.begin(), id.end(), '.', '-');
  return "/__upload-chunk?name=" + name + "&uploadId=" + id + "&offset=0&total=" + std::to_string(size);
}

char const* route_name(Route route) { return route == Route::whole ? "whole" : "chunk"; }

class UploadBody : public UploadServerTest {};

TEST_F(UploadBody, PiecesOfAnySizeAreStoredByteForByte) {
  std::vector<std::size_t> const pieces = {1, 3, 4093, 65537, 1 * MiB + 7, 2, 300'001};
  std::size_t total = 0;
  for (std::size_t piece : pieces) total += piece;
  for (Route route : {Route::whole, Route::chunk}) {
    SCOPED_TRACE(route_name(route));
    std::string const name = std::string(route_name(route)) + ".bin";
    std::string const data = pattern_bytes(total, static_cast<unsigned>(route) + 3);
    PieceClient client(port());
    client.send(post_head(upload_target(route, name, total), total));
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
      client.send(std::string_view(data).substr(at, piece));
      at += piece;
      std::this_thread::sleep_for(2ms);  // each piece its own arrival
    }
    auto const reply = client.response();
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(files_below(uploads)[name] == data);
  }
}

// A client that asks for "100 Continue" sends its body only once it has it.
TEST_F(UploadBody, AClientThatWaitsForContinueGetsItBeforeItSendsTheBody) {
  std::string const data = pattern_bytes(300'001, 17);
  for (Route route : {Route::whole, Route::chunk}) {
    SCOPED_TRACE(route_name(route));
    std::string const name = std::string("continue-") + route_name(route) + ".bin";
    PieceClient client(port());
    client.send(post_head(upload_target(route, name, data.size()), data.size(),
                          browser_header_lines() + "expect: 100-continue\r\n"));
    EXPECT_EQ(client.read_head(), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send(data);
    auto const reply = client.response();
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(files_below(uploads)[name] == data);
  }
}

// The bytes after the body belong to the next request: here a download of the file just stored.
TEST_F(UploadBody, ARequestPipelinedBehindTheBodyIsServedOnTheSameConnection) {
  for (Route route : {Route::whole, Route::chunk})
    for (std::size_t size : {std::size_t{100}, std::size_t{70'000}, 3 * MiB + 1}) {
      std::string const name = std::string(route_name(route)) + "-" + std::to_string(size) + ".bin";
      SCOPED_TRACE(name);
      std::string const data = pattern_bytes(size, static_cast<unsigned>(size));
      std::string const head = "POST " + upload_target(route, name, size) +
                               " HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-length: " + std::to_string(size) + "\r\n\r\n";
      std::string const next = "GET /_uploads/" + name + " HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\n\r\n";
      std::string const all = send_raw(port(), head + data + next);
      RawResponse const stored = parse_response(all);
      EXPECT_EQ(stored.status, 200) << stored.body;
      std::size_t const second = all.find("HTTP/1.1 ", all.find("\r\n\r\n") + 4 + stored.body.size());
      ASSERT_NE(second, std::string::npos) << "no reply to the pipelined request";
      RawResponse const fetched = parse_response(all.substr(second));
      EXPECT_EQ(fetched.status, 200);
      EXPECT_TRUE(fetched.body == data) << "fetched " << fetched.body.size() << " bytes";
    }
}

// Cut off after more than one batch reached the part file: a whole upload leaves nothing, a
// chunk leaves its upload as it was, and the chunk sent again completes it.
TEST_F(UploadBody, ALargeBodyCutOffLeavesWhatWasThereBefore) {
  std::size_t const first = 1 * MiB, second = 4 * MiB, cut = 2 * MiB + 5 * 1024;
  std::string const data = pattern_bytes(first + second, 11);
  for (Route route : {Route::whole, Route::chunk}) {
    SCOPED_TRACE(route_name(route));
    std::string const id = std::string("u-cut-") + route_name(route);
    auto const chunk_target = [&](std::size_t offset) {
      return "/__upload-chunk?name=cut.bin&uploadId=" + id + "&offset=" + std::to_string(offset) +
             "&total=" + std::to_string(data.size());
    };
    if (route == Route::chunk) {
      EXPECT_EQ(post(port(), chunk_target(0), data.substr(0, first)).status, 200);
    }
    Files const before = files_below(uploads);
    PieceClient client(port());
    client.send(post_head(route == Route::whole ? "/__upload?name=cut.bin" : chunk_target(first), second));
    client.send(std::string_view(data).substr(first, cut));
    client.end_sending();
    auto const reply = client.response();
    EXPECT_EQ(reply.status, route == Route::whole ? 400 : 413) << reply.body;
    EXPECT_TRUE(files_below(uploads) == before);
    if (route == Route::chunk) {
      EXPECT_EQ(post(port(), chunk_target(first), data.substr(first)).status, 200);
      EXPECT_TRUE(files_below(uploads) == (Files{{"cut.bin", data}}));
    }
  }
}

// A refused upload is answered before its body is read. A client that sends all of the body
// before it reads (as simple clients do, and as a busy browser may) still gets that answer: the
// body it declared is taken and dropped, not cut off by a reset that destroys the reply unread.
TEST_F(UploadBody, ARefusalReachesAClientThatSendsTheWholeBodyFirst) {
  std::string const data = pattern_bytes(32 * MiB, 13);  // the largest chunk: far more than socket buffers hold
  struct Case {
    char const* what;
    std::string target;
    std::string headers;
    int status;
  };
  Case const cases[] = {
      {"a chunk at an offset the server does not hold",
       "/__upload-chunk?name=r.bin&uploadId=u-refused&offset=4096&total=" + std::to_string(2 * data.size()), "", 409},
      {"an upload from another origin", "/__upload?name=r.bin", "origin: http://elsewhere.invalid\r\n", 403},
  };
  for (auto const& [what, target, headers, status] : cases) {
    SCOPED_TRACE(what);
    RawResponse const reply = post(port(), target, data, headers);  // a reset fails the write: "broken pipe"
    EXPECT_EQ(reply.status, status) << reply.body;
  }
  EXPECT_TRUE(files_below(uploads).empty());
}

}  // namespace
}  // namespace vt::test
