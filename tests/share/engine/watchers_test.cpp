// The watchers of a running share: the folder watch, the upload forwarder and the tunnel
// supervisor, with the real server and the fake helper, at millisecond periods.
#include "integration/live_server.hpp"
#include "share/engine/engine_fixture.hpp"
#include "share/share_desktop.hpp"
#include "share/share_watchers.hpp"

#include <nlohmann/json.hpp>

#include <csignal>

namespace vt::share::test {
namespace {

int helper_pid(fs::path const& record) {
  auto const text = vt::test::read_file(record);
  return text.starts_with("pid ") ? std::stoi(text.substr(4)) : -1;
}

TEST_F(EngineTest, AVanishedFolderStopsTheShare) {
  struct Case {
    char const* name;
    void (*vanish)(fs::path const&);
  };
  Case const cases[] = {
      {"deleted", [](fs::path const& p) { fs::remove_all(p); }},
      {"replaced by a file",
       [](fs::path const& p) {
         fs::remove_all(p);
         std::ofstream(p) << "x";
       }},
      {"replaced by a dangling link",
       [](fs::path const& p) {
         fs::remove_all(p);
         fs::create_symlink(p.string() + "-nowhere", p);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto const result = started();
    desktop->clear();
    c.vanish(folder);
    auto const gone = desktop->wait_event("share://folder-gone");
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->payload.starts_with(R"({"views":0,)")) << gone->payload;
    auto const told = desktop->told();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].name, kIdleTooltip);
    EXPECT_FALSE(port_answers(result.port));
    EXPECT_NE(log().find("[share] shared folder vanished: " + folder.string()), std::string::npos);
    EXPECT_FALSE(with_state([](ShareState& s) { return s.server.has_value(); }));
    fs::remove_all(folder);
  }
}

TEST_F(EngineTest, AFolderThatVanishesAsTheOwnerStopsIsStoppedOnce) {
  started();
  desktop->clear();
  fs::remove_all(folder);
  run(stop_share(app));
  // The folder watch may see the folder gone before the owner's stop takes the lock, and then
  // stops the share itself and says so; either way the share stops once and nothing else is said.
  std::this_thread::sleep_for(300ms);  // room for a second stop that must not come
  auto const events = desktop->events();
  ASSERT_LE(events.size(), 1u);
  if (!events.empty()) {
    EXPECT_EQ(events[0].name, "share://folder-gone");
  }
  auto const text = log();
  EXPECT_EQ(text.find("stop views"), text.rfind("stop views"));
}

TEST_F(EngineTest, EachUploadIsCountedShownAndSent) {
  ShareOptions options;
  options.allow_uploads = true;
  auto const result = started(options);
  desktop->clear();
  for (std::string name : {"a.txt", "b c.txt", "\xe6\x96\x87.txt"}) {
    auto target = "/__upload?name=" + name;
    for (auto& ch : target)
      if (ch == ' ') ch = '+';
    auto const reply = vt::test::request(result.port, "POST", target, "", "abc");
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  ASSERT_TRUE(desktop->wait_for([](Told const& t) { return t.payload.find(R"("count":3)") != std::string::npos; }));
  auto const events = desktop->events();
  ASSERT_EQ(events.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].name, "share://upload");
    auto const payload = nlohmann::ordered_json::parse(events[i].payload);
    std::vector<std::string> keys;
    for (auto const& [k, v] : payload.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"count", "name", "path", "size"}));
    EXPECT_EQ(payload["count"], i + 1);
    EXPECT_EQ(payload["size"], 3);
  }
  EXPECT_EQ(desktop->tooltips().back().name, "Vantorel · 已收到 3 个上传");
  EXPECT_EQ(with_state([](ShareState& s) { return s.upload_count; }), 3u);
  EXPECT_EQ(run(stop_share(app))->uploads, 3u);
}

TEST_F(EngineTest, AnUploadOfAnEarlierShareEndsItsForwarderSilently) {
  auto [sender, receiver] = make_unbounded_channel<server::UploadNotice>(app->control);
  started();
  auto const lock = app->state->share_state;
  auto const stale = generation() - 1;
  desktop->clear();
  sender.send({"late.txt", "_uploads/late.txt", 1});
  run(forward_upload_notices(app, std::move(receiver), lock, stale));
  EXPECT_TRUE(desktop->told().empty());
  EXPECT_EQ(with_state([](ShareState& s) { return s.upload_count; }), 0u);
}

TEST_F(EngineTest, AKilledHelperIsReplacedAndTheNewLinkSent) {
  auto const result = started();
  auto const old_pid = helper_pid(record_path());
  ASSERT_GT(old_pid, 0);
  desktop->clear();
  ::kill(old_pid, SIGKILL);
  auto const reconnected = desktop->wait_event("share://reconnected");
  ASSERT_TRUE(reconnected);
  auto const told = desktop->told();
  EXPECT_EQ(told.front().name, "share://reconnecting");
  auto const payload = nlohmann::ordered_json::parse(reconnected->payload);
  auto const url = payload["url"].get<std::string>();
  EXPECT_TRUE(url.ends_with(".trycloudflare.com/")) << url;
  EXPECT_EQ(payload.begin().key(), "qrSvg");
  EXPECT_TRUE(payload["qrSvg"].get<std::string>().starts_with("<?xml"));
  auto const stored = with_state([](ShareState& s) { return s.tunnel->url + "/"; });
  EXPECT_EQ(stored, url);
  EXPECT_NE(helper_pid(record_path()), old_pid);
  EXPECT_TRUE(port_answers(result.port));
  // The line follows the event: it may not be written yet when the event arrives.
  EXPECT_TRUE(eventually([&] { return log().find("[tunnel] reconnected") != std::string::npos; })) << log();
  EXPECT_NE(log().find("[tunnel] helper exited unexpectedly; reconnecting"), std::string::npos);
}

TEST_F(EngineTest, AMissingOrFailingHelperLosesTheTunnelButKeepsServing) {
  auto const result = started();
  fs::remove(helper_path());
  ::kill(helper_pid(record_path()), SIGKILL);
  ASSERT_TRUE(desktop->wait_event("share://tunnel-lost"));
  EXPECT_EQ(log().find("[error] tunnel could not be restored"), std::string::npos);

  fs::create_symlink(VT_FAKE_CLOUDFLARED, helper_path());
  started();
  env.set("FAKE_CLOUDFLARED_SCENARIO", "no-url");
  // Short for the reconnects that never get a URL, after the start that needed a patient wait.
  // Only a reconnect reads it, and the task run just below orders this write before any.
  app->timings.tunnel.url_wait = 300ms;
  desktop->clear();
  auto const port = with_state([](ShareState& s) { return s.server->port; });
  ::kill(helper_pid(record_path()), SIGKILL);
  ASSERT_TRUE(desktop->wait_event("share://tunnel-lost"));
  EXPECT_NE(log().find("[error] tunnel could not be restored"), std::string::npos);
  EXPECT_TRUE(port_answers(port)) << "the LAN link goes on";
  (void)result;
}

TEST_F(EngineTest, AReconnectThatFinishesAfterAStopStopsItsHelperSilently) {
  started();
  held_helper();
  auto const old_pid = helper_pid(record_path());
  ::kill(old_pid, SIGKILL);
  ASSERT_TRUE(desktop->wait_event("share://reconnecting"));
  ASSERT_TRUE(eventually([&] { return fs::exists(spawned_path()); }));  // the new helper is starting
  run(stop_share(app));
  release_helper();
  // The reconnect finishes after the stop: its helper comes up, and is stopped without an event.
  int pid = -1;
  ASSERT_TRUE(eventually([&] { return (pid = helper_pid(record_path())) > 0 && pid != old_pid; }))
      << "the new helper did start";
  EXPECT_TRUE(eventually([pid] { return !fs::exists("/proc/" + std::to_string(pid)); }));
  EXPECT_FALSE(desktop->wait_event("share://reconnected", 10ms));
  EXPECT_FALSE(with_state([](ShareState& s) { return s.tunnel.has_value(); }));
}

}  // namespace
}  // namespace vt::share::test
