// Single-request uploads over real HTTP: the order of refusals, the stored file and its reply,
// what a cut-off body or a lost reservation leaves behind, and parallel uploads of one name.
#include "core/byte_budget.hpp"
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "server/connection/connection_table.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using server::ServerConfig;
using Files = std::map<std::string, std::string>;

class SingleUpload : public UploadServerTest {
 protected:
  std::string log_text() const {
    std::ifstream in(tree.path("data/app.vantorel/vantorel.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(SingleUpload, RefusalsComeInTheirOrderAndCreateNothing) {
  tree.folder("outside");
  tree.link("share/_uploads/escape", "../../outside");
  tree.file("share/_uploads/blocked", "a file where a folder should be");
  std::string const cross = "origin: http://elsewhere.example\r\n";
  std::string const thirteen = "1/2/3/4/5/6/7/8/9/10/11/12/13";
  struct Case {
    std::string method, target, headers;
    int status;
    std::string body;
  };
  std::vector<Case> const cases = {
      {"GET", "/__upload?name=con", cross, 403, R"({"ok":false,"error":"cross_origin"})"},
      {"GET", "/__upload?name=con&path=a//b", "", 411, R"({"ok":false,"error":"length_required"})"},
      {"HEAD", "/__upload?name=a.txt", "", 411, ""},
      {"GET", "/__upload?name=con", "content-length: 2147483649\r\n", 413,
       R"({"ok":false,"error":"too_large","maxBytes":2147483648})"},
      {"POST", "/__upload?path=a//b", "", 400, R"({"ok":false,"error":"bad_name"})"},
      {"POST", "/__upload?name=ok.txt", "x-file-name: \r\n", 400, R"({"ok":false,"error":"bad_name"})"},
      {"POST", "/__upload?name=ok.txt", "x-file-name: aux.log\r\n", 400, R"({"ok":false,"error":"bad_name"})"},
      {"POST", "/__upload?name=a:b", "", 400, R"({"ok":false,"error":"bad_name"})"},
      {"POST", "/__upload?name=notes.txt.", "", 400, R"({"ok":false,"error":"bad_name"})"},
      {"POST", "/__upload", "x-file-name: caf\xc3\xa9.txt\r\n", 400, R"({"ok":false,"error":"bad_name"})"},
      {"POST", "/__upload?name=a.txt&path=a//b", "", 400, R"({"ok":false,"error":"bad_path"})"},
      {"POST", "/__upload?name=a.txt&path=a/../b", "", 400, R"({"ok":false,"error":"bad_path"})"},
      {"POST", "/__upload?name=a.txt&path=con", "", 400, R"({"ok":false,"error":"bad_path"})"},
      {"POST", "/__upload?name=a.txt&path=" + thirteen, "", 400, R"({"ok":false,"error":"bad_path"})"},
      {"POST", "/__upload?name=" + std::string(256, 'n'), "", 400, R"({"ok":false,"error":"bad_name"})"},
      {"POST", "/__upload?name=a.txt&path=a/" + std::string(256, 'p'), "", 400, R"({"ok":false,"error":"bad_path"})"},
      {"POST", "/__upload?name=a.txt&path=escape/x", "", 403, R"({"ok":false,"error":"forbidden"})"},
      {"POST", "/__upload?name=a.txt&path=blocked/x", "", 500, R"({"ok":false,"error":"mkdir_failed"})"},
  };
  Files const before = files_below(tree.root());
  for (auto const& [method, target, headers, status, body] : cases) {
    SCOPED_TRACE(method + " " + target + " " + headers);
    auto const reply = request(port(), method, target, headers, method == "POST" ? "data" : "");
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, body);
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
  }
  EXPECT_EQ(files_below(tree.root()), before);
  EXPECT_EQ(server->state().stats->uploads, 0u);
}

TEST_F(SingleUpload, WithUploadsOffEveryRequestIsRefusedFirst) {
  ServerConfig config;
  config.folder = tree.path("share");
  LiveServer off(io, std::move(config));
  for (char const* target : {"/__upload?name=con", "/__upload-chunk?total=0"}) {
    SCOPED_TRACE(target);
    auto const reply = request(off.port(), "GET", target, "origin: http://elsewhere.example\r\n");
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, R"({"ok":false,"error":"upload_disabled"})");
  }
}

TEST_F(SingleUpload, StoresUnderAFreeNameAndReportsTheSentName) {
  tree.file("share/_uploads/photo.jpg", "old 1");
  tree.file("share/_uploads/photo (2).jpg", "old 2");
  std::string const data = pattern_bytes(3 * 1024 * 1024 + 17);  // several write batches

  auto const reply = post(port(), "/__upload", data, "x-file-name: photo.jpg\r\norigin: http://127.0.0.1:9\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true,"name":"photo.jpg","size":3145745,"path":"_uploads/photo (3).jpg"})");
  EXPECT_EQ(files_below(uploads), (Files{{"photo.jpg", "old 1"}, {"photo (2).jpg", "old 2"}, {"photo (3).jpg", data}}));
  EXPECT_EQ(server->state().stats->uploads, 1u);
  auto const notice = notices->try_recv();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->name, "photo.jpg");
  EXPECT_EQ(notice->path, "_uploads/photo (3).jpg");
  EXPECT_EQ(notice->size, data.size());
}

// Connections read their headers on a budget of their own, which a crowd of unfinished headers
// may spend. A body of known length is read past it, straight into the upload's buffers, so an
// upload whose header got in is stored whole however spent that budget is.
class UploadsOnASpentBudget : public UploadServerTest {
 protected:
  void configure(ServerConfig& config) override { config.limits.budget = budget; }
  std::shared_ptr<ByteBudget> const budget = ByteBudget::create(64 * 1024);
};

TEST_F(UploadsOnASpentBudget, ABodyOfKnownLengthIsStoredWhole) {
  std::string const data = pattern_bytes(300'000);
  for (std::string const& target : {std::string("/__upload?name=whole.bin"), chunk_target("spent-budget-upload-1", 0, data.size())}) {
    SCOPED_TRACE(target);
    // The last one's connection is gone, so the request seen in progress below is this one's.
    ASSERT_TRUE(eventually([&] { return server->handle().connections->counts().connections == 0; }));
    ByteBudget::Grant const spent = budget->try_acquire(budget->capacity() - budget->in_use());
    ASSERT_TRUE(spent);
    PieceClient client(port());
    // A header that arrives alone in the first read is parsed where it lies, without the budget.
    client.send(post_head(target, data.size()));
    ASSERT_TRUE(eventually([&] { return server->handle().connections->counts().busy == 1; }));
    client.send(data);
    auto const reply = client.response();
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(budget->in_use(), budget->capacity());
  }
  EXPECT_EQ(files_below(uploads), (Files{{"whole.bin", data}, {"big.bin", data}}));
}

TEST_F(SingleUpload, NamesAndFoldersFromHeaderOrQuery) {
  struct Case {
    std::string target, headers, body;
  };
  std::vector<Case> const cases = {
      {"/__upload?path=/a/b/", "x-file-name:  notes.txt \r\n", "one"},
      {"/__upload?path=a/b&name=ignored.txt", "x-file-name: notes.txt\r\n", "two"},
      // Not visible ASCII: the header is ignored and the query names the file.
      {"/__upload?name=%E6%8A%A5%E5%91%8A%202024.txt", "x-file-name: \xe6\x8a\xa5.txt\r\n", "three"},
      {"/__upload?name=caf%C3%A9%20%F0%9F%8E%89.txt&path=my%20docs", "", ""},
  };
  for (auto const& [target, headers, body] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(post(port(), target, body, headers).status, 200);
  }
  EXPECT_EQ(files_below(uploads), (Files{{"a/b/notes.txt", "one"},
                                         {"a/b/notes (2).txt", "two"},
                                         {"报告 2024.txt", "three"},
                                         {"my docs/café 🎉.txt", ""}}));
  EXPECT_EQ(server->state().stats->uploads, 4u);
}

TEST_F(SingleUpload, BodyCutOffHalfWayLeavesNoFileAndNoFolder) {
  PieceClient client(port());
  client.send(post_head("/__upload?name=half.bin&path=new/sub", 1000));
  client.send(pattern_bytes(500));
  // While the body comes in, the reserved name is visible and empty; the part file and the
  // reservation's marker are hidden.
  ASSERT_TRUE(eventually([&] { return files_below(uploads).size() == 3; }));
  Files const during = files_below(uploads);
  EXPECT_EQ(during.begin()->first.substr(0, 18), "new/sub/.vtupload-");
  EXPECT_EQ(during.at("new/sub/half.bin"), "");
  client.end_sending();
  auto const reply = client.response();
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"incomplete"})");
  EXPECT_EQ(entries_below(uploads), std::set<std::string>{});
  EXPECT_EQ(server->state().stats->uploads, 0u);
}

// Connections that no time-out ends while a test runs.
class SingleUploadWithoutTimeouts : public SingleUpload {
 protected:
  void configure(server::ServerConfig& config) override {
    config.limits.header_timeout = config.limits.io_timeout = std::chrono::hours(1);
  }
};

// On a keep-alive connection too: the server answers and hangs up at once instead of waiting
// out its I/O timeout for more of a body that ended. With no time-out to wait out, a server that
// waited for the body would never answer, and one that kept the connection would hold it.
TEST_F(SingleUploadWithoutTimeouts, BodyCutOffOnAKeepAliveConnectionIsAnsweredAtOnce) {
  PieceClient client(port());
  client.send("POST /__upload?name=cut.bin HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-length: 1000\r\n\r\n");
  client.send(pattern_bytes(500));
  client.end_sending();
  // Far longer than any machine takes to answer: only a failing run waits it out.
  auto const reply = client.response(std::chrono::minutes(2));
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(eventually([&] { return server->handle().connections->counts().connections == 0; }));
  EXPECT_EQ(files_below(uploads), Files{});
}

TEST_F(SingleUpload, LostReservationAnswersConflictAndKeepsTheOwnersFile) {
  PieceClient client(port());
  client.send(post_head("/__upload?name=report.txt", 8));
  client.send("upl");
  ASSERT_TRUE(eventually([&] { return fs::exists(uploads / "report.txt"); }));
  std::ofstream(uploads / "report.txt") << "the owner's own text";
  client.send("oaded");
  auto const reply = client.response();
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"conflict"})");
  EXPECT_EQ(files_below(uploads), (Files{{"report.txt", "the owner's own text"}}));
  EXPECT_NE(log_text().find(" [error] upload rename failed: File exists (os error 17)\n"), std::string::npos)
      << log_text();
  EXPECT_FALSE(notices->try_recv());
}

TEST_F(SingleUpload, EmptyBodyStoresAnEmptyFile) {
  auto const reply = post(port(), "/__upload?name=empty.txt", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true,"name":"empty.txt","size":0,"path":"_uploads/empty.txt"})");
  EXPECT_EQ(files_below(uploads), (Files{{"empty.txt", ""}}));
}

// Whole and chunked uploads of one name at once, round after round: each is stored byte for
// byte under a name of its own, none is refused because another took its name meanwhile.
TEST_F(SingleUpload, ParallelUploadsOfOneNameNeverLoseData) {
  constexpr int kUploads = 24;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string const name = "same-" + std::to_string(round) + ".txt";
    auto const data = [round](int i) { return pattern_bytes(20'000 + i, round * kUploads + i); };
    std::vector<std::future<RawResponse>> replies;
    for (int i = 0; i < kUploads; ++i)
      replies.push_back(std::async(std::launch::async, [&, i] {
        if (i % 4 != 3) return post(port(), "/__upload?name=" + name, data(i));
        std::string const id = "u-parallel-" + std::to_string(round) + "-" + std::to_string(i);
        return post(port(), "/__upload-chunk?name=" + name + "&uploadId=" + id +
                                "&offset=0&total=" + std::to_string(data(i).size()), data(i));
      }));
    for (auto& reply : replies) {
      RawResponse const r = reply.get();
      EXPECT_EQ(r.status, 200) << r.body;
    }
    std::set<std::string> contents;
    for (auto const& [stored, content] : files_below(uploads))
      if (stored.starts_with("same-" + std::to_string(round))) contents.insert(content);
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(kUploads));
    for (int i = 0; i < kUploads; ++i) EXPECT_TRUE(contents.count(data(i))) << i;
  }
  EXPECT_EQ(files_below(uploads).size(), static_cast<std::size_t>(kUploads * kRounds)) << "nothing else left";
}

}  // namespace
}  // namespace vt::test
