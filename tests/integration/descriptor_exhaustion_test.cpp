// A process with no descriptor left never answers that an existing file, folder, page or
// thumbnail is missing: a 404 tells browsers and caches the entry is gone for good. The visitor is
// told to come back instead (503 with retry-after), and is served again once descriptors free up.
#include "integration/big_picture.hpp"
#include "integration/live_server.hpp"
#include "platform/unique_fd.hpp"
#include "server/connection/connection_table.hpp"
#include "support/browser_headers.hpp"
#include "support/descriptors_used_up.hpp"
#include "support/eventually.hpp"
#include "support/folder_entries.hpp"
#include "support/kernel_memory_short.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// A loopback connection that the server accepted while descriptors were still free, so that
// requests can reach it after they ran out. Its requests carry a browser's headers. Not
// thread-safe.
class KeptConnection {
 public:
  // A socket made now and connected later: connecting takes no descriptor on this side.
  KeptConnection() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  explicit KeptConnection(std::uint16_t port) : KeptConnection() { connect(port); }

  void connect(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool connected() const { return connected_; }

  bool send_request(std::string const& method, std::string const& target, std::string const& body = {}) {
    std::string const framing = body.empty() ? "" : "content-length: " + std::to_string(body.size()) + "\r\n";
    std::string const req = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n" + browser_header_lines() +
                            framing + "\r\n" + body;
    return ::send(fd_.get(), req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
  }

  // The whole response (content-length framed) to a request sent; status 0 when none came.
  RawResponse read_response(std::string const& method) {
    std::string got;
    std::size_t head_end = std::string::npos;
    while ((head_end = got.find("\r\n\r\n")) == std::string::npos)
      if (!read_more(got)) return {};
    RawResponse head = parse_response(got, true);
    std::size_t length = 0;
    if (auto text = head.header("content-length"); text && method != "HEAD")
      std::from_chars(text->data(), text->data() + text->size(), length);
    while (got.size() < head_end + 4 + length)
      if (!read_more(got)) return {};
    return parse_response(got, method == "HEAD");
  }

  // Sends no more, as a browser that has its answer closes: the server's lingering close ends.
  void finish() { ::shutdown(fd_.get(), SHUT_WR); }

  // One request on the kept connection and its whole response.
  RawResponse exchange(std::string const& method, std::string const& target, std::string const& body = {}) {
    if (!send_request(method, target, body)) return {};
    return read_response(method);
  }

 private:
  bool read_more(std::string& got) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return false;
    char buf[16 * 1024];
    ssize_t const n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  platform::UniqueFd fd_;
  bool connected_ = false;
};

// 503 with a retry-after of a second to `longest` seconds.
bool says_come_back_soon(RawResponse const& r, int longest = 10) {
  auto const after = r.header("retry-after");
  int seconds = 0;
  if (!after || std::from_chars(after->data(), after->data() + after->size(), seconds).ec != std::errc{}) return false;
  return r.status == 503 && seconds >= 1 && seconds <= longest;
}

// A shared folder ("share": a small file, a large one, a folder, a picture) and a website
// ("site": its index page and a style sheet).
void plant_share_and_site(TempTree& tree) {
  tree.file("share/a.txt", "hello");
  tree.file("share/big.bin", std::string(64 * 1024, 'b'));  // too large to be kept in memory
  tree.file("share/docs/b.txt", "inner");
  write_blank_grey_png(tree.path("share/pic.png"), 200, 200);
  tree.file("site/index.html", "<p>home</p>");
  tree.file("site/style.css", "p{}");
}

// The folder of plant_share_and_site with archives and uploads on.
server::ServerConfig share_config(TempTree& tree, std::vector<asio::any_io_executor> connection_threads = {}) {
  server::ServerConfig config;
  config.folder = tree.path("share");
  config.allow_zip = true;
  config.allow_uploads = true;
  config.connection_executors = std::move(connection_threads);
  return config;
}

server::ServerConfig site_config(TempTree& tree) {
  server::ServerConfig config;
  config.folder = tree.path("site");
  config.website = true;
  return config;
}

TEST(DescriptorExhaustion, WhatExistsIsAnsweredComeBackLaterNeverNotFound) {
  TempTree tree;
  plant_share_and_site(tree);
  IoThreads io;
  LiveServer folder_server(io, share_config(tree));
  LiveServer website_server(io, site_config(tree));

  struct Case {
    LiveServer* server;
    char const* method;
    char const* target;
    int status;  // 503 with retry-after; the one 200 is a HEAD, which the kept reserve answers
    char const* body = "";
  };
  Case const cases[] = {
      {&folder_server, "GET", "/a.txt", 503},
      {&folder_server, "POST", "/a.txt", 503},
      {&folder_server, "GET", "/docs", 503},
      {&folder_server, "GET", "/__thumb?path=pic.png&w=64", 503},
      {&folder_server, "GET", "/__zip?path=docs", 503},
      {&folder_server, "HEAD", "/a.txt", 200},
      {&folder_server, "POST", "/__upload?name=up.txt&path=new", 503, "uploaded"},
      {&folder_server, "POST", "/__upload-chunk?name=up.txt&uploadId=u-exhausted&offset=0&total=5", 503, "chunk"},
      {&website_server, "GET", "/", 503},
      {&website_server, "GET", "/style.css", 503},
  };
  auto closed_for_room = [&] {
    return folder_server.handle().connections->counts().closed_for_room +
           website_server.handle().connections->counts().closed_for_room;
  };
  // A connection from elsewhere on this machine that reaches a server while its descriptors are
  // used up makes a kept connection give way, as it should; that round proves nothing and is
  // run again.
  std::vector<RawResponse> answers;
  std::optional<KeptConnection> afterwards;
  for (int round = 0; round < 3; ++round) {
    // Every connection is accepted and has been answered once before the descriptors run out.
    std::vector<KeptConnection> kept;
    for (auto const& c : cases) {
      kept.emplace_back(c.server->port());
      ASSERT_TRUE(kept.back().connected());
      ASSERT_EQ(kept.back().exchange("HEAD", "/").status, 200);
    }
    afterwards.emplace(folder_server.port());
    ASSERT_EQ(afterwards->exchange("HEAD", "/a.txt").status, 200);
    // A reply reaches its client before its request lets its file or folder go: those must be
    // back first, or the server would find them free once the rest are taken.
    ASSERT_TRUE(eventually([&] {
      return folder_server.handle().connections->counts().busy == 0 &&
             website_server.handle().connections->counts().busy == 0;
    }));
    auto const closed_before = closed_for_room();
    answers.clear();
    {
      DescriptorsUsedUp const used_up;
      for (std::size_t i = 0; i < std::size(cases); ++i)
        answers.push_back(kept[i].exchange(cases[i].method, cases[i].target, cases[i].body));
    }
    if (closed_for_room() == closed_before) break;
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].method) + " " + cases[i].target);
    if (cases[i].status == 503)
      EXPECT_TRUE(says_come_back_soon(answers[i])) << answers[i].status << " " << answers[i].body;
    else
      EXPECT_EQ(answers[i].status, cases[i].status) << answers[i].body;
  }

  // Descriptors free again: served as ever, on a connection that lived through it.
  RawResponse const file = afterwards->exchange("GET", "/a.txt");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "hello");
  EXPECT_EQ(afterwards->exchange("GET", "/__thumb?path=pic.png&w=64").status, 200);
}

// Nothing of an earlier request holds a descriptor any more: the server keeps only `kept`
// connections, none of them busy.
bool settled(LiveServer& server, std::size_t kept) {
  auto const counts = server.handle().connections->counts();
  return counts.connections == kept && counts.busy == 0;
}

// Descriptors may run out at any step of a request, not only before its first open: the lookup
// on the I/O thread, the one on the pool, a thumbnail's second lookup and its decode, a listing's
// read of its folder, an archive's build, an upload's files. Requests on every route come at once,
// as under a flood, so each finds what the others left. Wherever descriptors run out, a browser's
// request for what exists is served or told to come back, never told that it is missing or that
// the server failed.
TEST(DescriptorExhaustion, EveryRouteIsServedOrToldToComeBackWhereverDescriptorsRunOut) {
  TempTree tree;
  plant_share_and_site(tree);
  IoThreads io;
  IoContextPool connection_threads(4);
  LiveServer folder_server(io, share_config(tree, connection_threads.executors()));
  LiveServer website_server(io, site_config(tree));

  struct Case {
    LiveServer* server;
    char const* method;
    std::string target;
    char const* body = "";
  };
  constexpr int kThumbnails = 6;
  std::map<std::string, int> served;  // by route, of every answer that was not "come back"
  for (std::size_t free = 0; free <= 24; free += 2) {
    std::string const n = std::to_string(free);
    std::vector<Case> cases = {
        {&folder_server, "GET", "/a.txt"},
        {&folder_server, "GET", "/big.bin"},
        {&folder_server, "HEAD", "/big.bin"},
        {&folder_server, "GET", "/docs/"},
        {&folder_server, "GET", "/__zip?path=docs"},
        {&folder_server, "POST", "/__upload?name=up-" + n + ".txt&path=whole", "uploaded"},
        {&folder_server, "POST", "/__upload-chunk?name=up.txt&offset=0&total=5&path=chunked&uploadId=u-sweep-" + n,
         "chunk"},
        {&website_server, "GET", "/"},
        {&website_server, "GET", "/style.css"},
    };
    // Boxes of their own each round: the picture is decoded again, never taken from the cache.
    for (int i = 0; i < kThumbnails; ++i)
      cases.push_back(
          {&folder_server, "GET", "/__thumb?path=pic.png&w=" + std::to_string(64 + free * kThumbnails + i)});

    std::vector<std::unique_ptr<KeptConnection>> kept;
    for (Case const& c : cases) {
      kept.push_back(std::make_unique<KeptConnection>(c.server->port()));
      ASSERT_TRUE(kept.back()->connected());
      ASSERT_EQ(kept.back()->exchange("HEAD", "/").status, 200);
    }
    std::size_t const on_website = 2;
    ASSERT_TRUE(eventually([&] {
      return settled(folder_server, cases.size() - on_website) && settled(website_server, on_website);
    }));
    std::vector<RawResponse> answers;
    {
      DescriptorsUsedUp const used_up(free);
      for (std::size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(kept[i]->send_request(cases[i].method, cases[i].target, cases[i].body));
      for (std::size_t i = 0; i < cases.size(); ++i) answers.push_back(kept[i]->read_response(cases[i].method));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(cases[i].method) + " " + cases[i].target + " with " + n + " descriptors free");
      RawResponse const& answer = answers[i];
      EXPECT_TRUE(answer.status == 200 || says_come_back_soon(answer)) << answer.status << " " << answer.body;
      if (answer.status == 200) ++served[cases[i].target.substr(0, cases[i].target.find('?'))];
    }
  }
  // The sweep reached the steps past the first open: each route was served at some point.
  constexpr std::array<char const*, 8> kRoutes = {"/a.txt",    "/big.bin",        "/docs/", "/__thumb",
                                                  "/__upload", "/__upload-chunk", "/",      "/style.css"};
  for (char const* route : kRoutes) EXPECT_GT(served[route], 0) << route;
}

// Asio makes an event loop's reactor (three descriptors) when the loop first needs one; made on
// a connection thread that had not served yet, with no descriptor left, it threw out of the loop
// and ended the process. A server whose descriptors run out before its first connection lives:
// each visitor, one after another on every connection thread, is answered, and once descriptors
// are back visitors are served.
TEST(DescriptorExhaustion, AServerShortOfDescriptorsFromItsFirstConnectionLivesAndServesAgain) {
  TempTree tree;
  tree.file("share/a.txt", "hello");
  IoThreads io;
  IoContextPool connection_threads(4);
  server::ServerConfig config;
  config.folder = tree.path("share");
  config.connection_executors = connection_threads.executors();
  LiveServer server(io, config);

  std::vector<std::optional<KeptConnection>> visitors(6);  // more than one turn of every thread
  for (auto& visitor : visitors) visitor.emplace();        // sockets made while descriptors are free
  {
    // The one left free is the first visitor's; each later one comes when the one before has
    // gone (its socket on this side too).
    DescriptorsUsedUp const used_up(1);
    for (auto& visitor : visitors) {
      visitor->connect(server.port());
      ASSERT_TRUE(visitor->connected());
      RawResponse const answer = visitor->exchange("GET", "/a.txt");
      EXPECT_TRUE(answer.status == 200 || says_come_back_soon(answer)) << answer.status << " " << answer.body;
      visitor.reset();
      ASSERT_TRUE(eventually([&] { return settled(server, 0); }));
    }
  }
  RawResponse const after = request(server.port(), "GET", "/a.txt", browser_header_lines());
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "hello");
}

// A visitor of the burst below: what it asks for, by its place in the burst, on every route.
struct BurstVisit {
  char const* method;
  std::string target;
  char const* body = "";
};

BurstVisit burst_visit(std::size_t free, std::size_t i, int round) {
  std::string const id = std::to_string(round) + "-" + std::to_string(free) + "-" + std::to_string(i);
  switch (i % 7) {
    case 0: return {"GET", "/a.txt"};
    case 1: return {"GET", "/big.bin"};
    case 2: return {"GET", "/docs/"};
    // A box of its own: the picture is decoded again, never taken from the cache.
    case 3: return {"GET", "/__thumb?path=pic.png&w=" + std::to_string(40 + free * 20 + i)};
    case 4: return {"GET", "/__zip?path=docs"};
    case 5: return {"POST", "/__upload?name=up-" + id + ".txt&path=burst", "uploaded"};
    default:
      return {"POST", "/__upload-chunk?name=chunk-" + id + ".txt&offset=0&total=5&path=burst&uploadId=u-burst-" + id,
              "chunk"};
  }
}

// A burst of browsers comes while descriptors run short: the server may have none left to take a
// connection with, one, or a few. Linux fails an accept for want of a descriptor even when no
// connection waits, so the server must neither close a connection it took for that nor leave one
// it can take unanswered. Every connection gets its answer: what it asked for, or "come back"
// (503 with retry-after), never a close without one. Each visitor reads its answer and stops
// sending, as a browser does, which lets the server close that connection.
TEST(DescriptorExhaustion, EveryConnectionOfABurstIsAnsweredHoweverFewDescriptorsAreFree) {
  TempTree tree;
  plant_share_and_site(tree);
  IoThreads io;
  IoContextPool connection_threads(4);
  auto config = share_config(tree, connection_threads.executors());
  // A client may begin to send a moment after it connected: no visitor here waits that long.
  config.limits.pace.grace = std::chrono::minutes(1);
  LiveServer server(io, config);

  constexpr std::size_t kBurst = 20;
  // None free (the server has only what it kept back), one, a few, and enough to serve some.
  constexpr std::array<std::size_t, 15> kFree = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 18, 22, 26, 30};
  int served = 0, come_back = 0;
  // Each visitor sends as it connects; or all connect before any sends, so that the server finds
  // connections with nothing to read yet.
  for (bool const connect_first : {false, true})
  for (std::size_t const free : kFree) {
    std::vector<KeptConnection> visitors(kBurst);  // sockets made while descriptors are free
    std::vector<RawResponse> answers;
    {
      DescriptorsUsedUp const used_up(free);
      auto const send = [&](std::size_t i) {
        BurstVisit const visit = burst_visit(free, i, connect_first);
        return visitors[i].send_request(visit.method, visit.target, visit.body);
      };
      for (std::size_t i = 0; i < kBurst; ++i) {
        visitors[i].connect(server.port());
        ASSERT_TRUE(visitors[i].connected());
        if (!connect_first) {
          ASSERT_TRUE(send(i));
        }
      }
      // Meanwhile the server finds the connections without a request.
      if (connect_first) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (std::size_t i = 0; i < kBurst && connect_first; ++i) ASSERT_TRUE(send(i));
      for (std::size_t i = 0; i < kBurst; ++i) {
        answers.push_back(visitors[i].read_response(burst_visit(free, i, connect_first).method));
        visitors[i].finish();
      }
    }
    for (std::size_t i = 0; i < kBurst; ++i) {
      BurstVisit const visit = burst_visit(free, i, connect_first);
      SCOPED_TRACE(std::string(visit.method) + " " + visit.target + " with " + std::to_string(free) + " free" +
                   (connect_first ? ", connected first" : ""));
      RawResponse const& answer = answers[i];
      // Archives that overlap share a few permits: the route's own "come back" asks for longer.
      EXPECT_TRUE(answer.status == 200 || says_come_back_soon(answer, 60)) << answer.status << " " << answer.body;
      (answer.status == 200 ? served : come_back) += 1;
    }
    visitors.clear();
    ASSERT_TRUE(eventually([&] { return settled(server, 0); }));
  }
  // Both ends were reached: too few descriptors to serve, and enough.
  EXPECT_GT(served, 0);
  EXPECT_GT(come_back, 0);
  RawResponse const after = request(server.port(), "GET", "/a.txt", browser_header_lines());
  EXPECT_EQ(after.status, 200);
}

// A whole archive: it opens with a local header and ends with the end record (no comment).
bool is_whole_archive(std::string const& body) {
  return body.size() >= 22 && body.starts_with("PK\x03\x04") && body.compare(body.size() - 22, 4, "PK\x05\x06") == 0;
}

std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// An archive needs descriptors at every step of its build: the walk of each folder, each file
// deflated (several at once), the scratch file of one too large to keep in memory, the temporary
// folder, the archive and its reopening for the send. Whichever step runs out, nothing has been
// sent yet: the visitor is told to come back, never that packing failed, and the build's
// temporary folder goes.
TEST(DescriptorExhaustion, AnArchiveThatRunsOutPartWayIsAnsweredComeBackLaterAndLeavesNothing) {
  TempTree tree;
  for (char const* name : {"a.txt", "b.txt", "c.txt", "sub/d.txt", "sub/deeper/e.txt", "other/f.txt"})
    tree.file(std::string("share/docs/") + name, name);
  tree.file("share/docs/noise.bin", noise(1024 * 1024));
  fs::path const temp = tree.folder("tmp");
  ScopedEnv const temp_env("TMPDIR", temp.string());

  IoThreads io;
  server::ServerConfig config;
  config.folder = tree.path("share");
  config.allow_zip = true;
  LiveServer server(io, config);

  int archives = 0, come_back = 0;
  for (std::size_t free = 0; free <= 48; ++free) {
    SCOPED_TRACE("descriptors left free: " + std::to_string(free));
    KeptConnection kept(server.port());
    ASSERT_TRUE(kept.connected());
    ASSERT_EQ(kept.exchange("HEAD", "/").status, 200);
    RawResponse answer;
    {
      DescriptorsUsedUp const used_up(free);
      answer = kept.exchange("GET", "/__zip?path=docs");
    }
    if (answer.status == 200) {
      ++archives;
      EXPECT_TRUE(is_whole_archive(answer.body));
    } else {
      ++come_back;
      EXPECT_TRUE(says_come_back_soon(answer)) << answer.status << " " << answer.body;
    }
    ASSERT_TRUE(eventually([&] { return fs::is_empty(temp); })) << "the build's temporary folder stayed";
  }
  // Both ends were reached: too few descriptors to start, and enough to finish.
  EXPECT_GT(come_back, 0);
  EXPECT_GT(archives, 0);
}

// An upload needs descriptors for the uploads folder, each folder on its way (made where
// missing), its reserved name, its marker and its part file. Whichever of them runs out, the
// visitor is told to come back, and nothing of that upload stays: no marker, no part file, no
// empty reservation and no folder it made.
TEST(DescriptorExhaustion, AnUploadThatRunsOutPartWayIsAnsweredComeBackLaterAndLeavesNothing) {
  TempTree tree;
  IoThreads io;
  server::ServerConfig config;
  config.folder = tree.folder("share");
  config.allow_uploads = true;
  LiveServer server(io, config);
  fs::path const uploads = server.state().uploads_dir.value();

  struct Kind {
    char const* name;
    std::string target;  // the folder's name follows
  };
  Kind const kinds[] = {
      {"whole", "/__upload?name=up.txt&path="},
      {"chunked", "/__upload-chunk?name=up.txt&offset=0&total=7&uploadId=u-part-way-"},
  };
  std::set<std::string> stored;
  int come_back = 0;
  for (std::size_t free = 0; free <= 16; ++free) {
    for (Kind const& kind : kinds) {
      std::string const folder = std::string(kind.name) + "-" + std::to_string(free);
      SCOPED_TRACE(folder);
      std::string const target =
          kind.target + (kind.target.ends_with("path=") ? "" : std::to_string(free) + "&path=") + folder + "/deeper";
      KeptConnection kept(server.port());
      ASSERT_TRUE(kept.connected());
      ASSERT_EQ(kept.exchange("HEAD", "/").status, 200);
      RawResponse answer;
      {
        DescriptorsUsedUp const used_up(free);
        answer = kept.exchange("POST", target, "content");
      }
      if (answer.status == 200) {
        stored.insert({folder, folder + "/deeper", folder + "/deeper/up.txt"});
      } else {
        ++come_back;
        EXPECT_TRUE(says_come_back_soon(answer)) << answer.status << " " << answer.body;
      }
    }
  }
  EXPECT_EQ(entries_below(uploads), stored);
  EXPECT_GT(come_back, 0);
  EXPECT_FALSE(stored.empty());
}

// Run in a process of its own, since the kernel's shortage cannot be taken back: the number of
// wrong answers (each told on stderr), or 100 when the shortage could not be brought about.
int wrong_answers_while_kernel_memory_is_short() {
  TempTree tree;
  tree.file("share/a.txt", "hello");
  tree.file("share/docs/b.txt", "inner");
  write_blank_grey_png(tree.path("share/pic.png"), 8, 8);
  IoThreads io;
  server::ServerConfig config;
  config.folder = tree.path("share");
  config.allow_zip = true;
  LiveServer server(io, config);

  struct Case {
    char const* target;
    int status;  // 503 with retry-after, or the content
  };
  Case const cases[] = {
      {"/docs", 503},
      {"/__thumb?path=pic.png&w=64", 503},
      {"/__zip?path=docs", 503},
      {"/a.txt", 200},
  };
  std::vector<KeptConnection> kept;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    kept.emplace_back(server.port());
    if (kept.back().exchange("HEAD", "/").status != 200) return 100;
  }
  if (!make_path_stats_fail_for_want_of_memory()) return 100;
  int wrong = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    RawResponse const answer = kept[i].exchange("GET", cases[i].target);
    bool const right = cases[i].status == 503 ? says_come_back_soon(answer) : answer.status == cases[i].status;
    if (right) continue;
    std::fprintf(stderr, "GET %s: %d %s\n", cases[i].target, answer.status, answer.body.c_str());
    ++wrong;
  }
  return wrong;
}

// A kernel short of memory fails the lookup of the shared folder that precedes every request
// served on the pool: that says nothing about the folder, so the visitor is told to come back.
TEST(KernelMemoryShortDeathTest, WhatExistsIsAnsweredComeBackLaterNeverNotFound) {
  if (!kCanMakeKernelMemoryShort) GTEST_SKIP() << "no filter written for this architecture";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(wrong_answers_while_kernel_memory_is_short()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vt::test
