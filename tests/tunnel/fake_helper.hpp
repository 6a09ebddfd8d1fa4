#pragma once
// Running the fake tunnel helper (tests/fakes/fake_cloudflared.cpp) from a test: its scenario and
// record file through the environment, what it recorded, and a test body run as a task.
#include "core/asio.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"
#include "tunnel/tunnel_helper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

using namespace std::chrono_literals;

// Waits of a start that tests expect to succeed: only the fake's lines end them, however slowly a
// busy machine runs it (run_task's limit guards a hang), with a quick watchdog so a stop is seen
// at once.
inline constexpr tunnel::TunnelTimings kPatientTunnel{1h, 1h, 20ms};

// What the fake wrote about itself: "key value" lines; a key may repeat (arg, env, fd).
struct FakeRecord {
  std::multimap<std::string, std::string> entries;

  std::string one(std::string const& key) const {
    auto it = entries.find(key);
    return it == entries.end() ? std::string() : it->second;
  }
  std::vector<std::string> all(std::string const& key) const {
    std::vector<std::string> out;
    auto [from, to] = entries.equal_range(key);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
    return out;
  }
  int pid() const { return one("pid").empty() ? -1 : std::stoi(one("pid")); }
};

// One fake helper per test: picks the scenario, names the record file, speeds up its log lines.
class FakeHelper {
 public:
  explicit FakeHelper(std::string const& scenario) {
    env_.set("FAKE_CLOUDFLARED_SCENARIO", scenario);
    env_.set("FAKE_CLOUDFLARED_RECORD", record_path().string());
    env_.set("FAKE_CLOUDFLARED_PERIOD_MS", "5");
  }
  void set(std::string const& name, std::string const& value) { env_.set(name, value); }

  static std::filesystem::path program() { return VT_FAKE_CLOUDFLARED; }
  std::filesystem::path record_path() const { return scratch_.path() / "record.txt"; }

  // The record, waiting up to two seconds for the fake to have written it.
  FakeRecord record() const {
    FakeRecord r;
    for (int i = 0; i < 200 && !std::filesystem::exists(record_path()); ++i)
      std::this_thread::sleep_for(10ms);
    std::ifstream in(record_path());
    for (std::string line; std::getline(in, line);) {
      auto blank = line.find(' ');
      r.entries.emplace(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1));
    }
    return r;
  }

 private:
  TempTree scratch_;
  ScopedEnv env_;
};

// A reaped process has no /proc entry (ours are reaped by their owner, never left as zombies).
inline bool process_exists(int pid) { return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Running: not reaped and not a zombie (an orphan's zombie waits for whoever reaps orphans here).
inline bool process_running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto const close = text.rfind(')');
  return pid > 0 && close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

inline awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(use_awaitable));
}

// The bytes the process has written so far, to any file or pipe; -1 once it is gone.
inline long long bytes_written_by(int pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "wchar:") return value;
  }
  return -1;
}

// Polls until the fake has written its record, which it does first thing once it runs.
inline awaitable<void> until_recorded(std::filesystem::path record) {
  while (!std::filesystem::exists(record)) co_await sleep_for(2ms);
}

// Polls until the process is gone; false after `limit`.
inline awaitable<bool> gone_within(int pid, std::chrono::steady_clock::duration limit) {
  auto const until = std::chrono::steady_clock::now() + limit;
  while (process_exists(pid)) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    co_await sleep_for(2ms);
  }
  co_return true;
}

// Polls until the process has written `bytes` in all; false once it is gone or after `limit`.
inline awaitable<bool> written_within(int pid, long long bytes, std::chrono::steady_clock::duration limit) {
  auto const until = std::chrono::steady_clock::now() + limit;
  for (long long written = bytes_written_by(pid); written < bytes; written = bytes_written_by(pid)) {
    if (written < 0 || std::chrono::steady_clock::now() > until) co_return false;
    co_await sleep_for(2ms);
  }
  co_return true;
}

// Polls until the flag is raised; false after `limit`.
inline awaitable<bool> raised_within(std::shared_ptr<std::atomic<bool>> flag, std::chrono::steady_clock::duration limit) {
  auto const until = std::chrono::steady_clock::now() + limit;
  while (!flag->load()) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    co_await sleep_for(2ms);
  }
  co_return true;
}

// Runs `body` (a callable returning awaitable<void>) as the only task of a fresh single-threaded
// run time, like the self-test does; tasks it leaves behind are destroyed with the run time.
template <class Body>
void run_task(Body body, std::chrono::seconds limit = 60s) {
  asio::io_context ctx;
  bool finished = false;
  std::exception_ptr failure;
  asio::co_spawn(ctx, std::move(body), [&](std::exception_ptr e) {
    failure = e;
    finished = true;
    ctx.stop();
  });
  ctx.run_for(limit);
  EXPECT_TRUE(finished) << "the task did not finish within " << limit.count() << " s";
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vt::test
