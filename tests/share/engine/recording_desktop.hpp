#pragma once
// A desktop that records what the engine tells it: tooltips, events and exit requests, in order,
// and lets a test wait for one of them. Thread-safety: every member may be called from any thread.
#include "share/desktop_port.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vt::share::test {

struct Told {
  std::string kind;     // "tooltip", "event" or "exit"
  std::string name;     // tooltip text, event name, or the exit code in decimal
  std::string payload;  // events only
};

class RecordingDesktop final : public DesktopPort {
 public:
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> resources;
  bool has_tray = true;

  void set_tray_tooltip(std::string text, std::function<void()> applied) override {
    if (has_tray) add({"tooltip", std::move(text), {}});
    applied();
  }
  void emit_event(std::string name, std::string payload_json) override {
    add({"event", std::move(name), std::move(payload_json)});
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return data_dir; }
  std::optional<std::filesystem::path> resource_dir() const override { return resources; }
  void request_exit(int code) override { add({"exit", std::to_string(code), {}}); }

  std::vector<Told> told() const {
    std::lock_guard lock(mutex_);
    return told_;
  }
  std::vector<Told> events() const { return of_kind("event"); }
  std::vector<Told> tooltips() const { return of_kind("tooltip"); }
  void clear() {
    std::lock_guard lock(mutex_);
    told_.clear();
  }

  // Waits until something told matches; answers it, or none after `limit`.
  std::optional<Told> wait_for(std::function<bool(Told const&)> const& match,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    std::optional<Told> found;
    changed_.wait_for(lock, limit, [&] {
      for (auto const& t : told_)
        if (match(t)) found = t;
      return found.has_value();
    });
    return found;
  }
  std::optional<Told> wait_event(std::string const& name, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return wait_for([&](Told const& t) { return t.kind == "event" && t.name == name; }, limit);
  }

 private:
  void add(Told t) {
    {
      std::lock_guard lock(mutex_);
      told_.push_back(std::move(t));
    }
    changed_.notify_all();
  }
  std::vector<Told> of_kind(std::string const& kind) const {
    std::lock_guard lock(mutex_);
    std::vector<Told> out;
    for (auto const& t : told_)
      if (t.kind == kind) out.push_back(t);
    return out;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Told> told_;
};

}  // namespace vt::share::test
