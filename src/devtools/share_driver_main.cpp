// Development driver: the share engine's commands fronted by standard input and output instead of
// the window, so that any script can drive a real share.
//
//   vantorel-share-driver [--autostart]
//
// Environment as the program has it: XDG_DATA_HOME (prefs.json, vantorel.log, stable-link-secret),
// XDG_CONFIG_HOME (log-on entry), PATH (tunnel helper), VANTOREL_LINK_ENDPOINT, and the system bus
// that DBUS_SYSTEM_BUS_ADDRESS names (keep-awake). --autostart runs the log-on task at start-up.
//
// Input, one JSON object per line: {"id": N, "cmd": NAME, "args": {...}} with NAME one of
// load_prefs, save_prefs, start_share, stop_share (the window's commands and arguments), tray_stop
// and tray_quit (the tray's stop and quit). Each line runs as a task of its own, as in the window.
// End of input is the tray's quit.
//
// Output, one compact JSON object per line, flushed at once:
//   {"id": N, "ok": ANSWER} or {"id": N, "error": ERROR}   a command's answer (tray_stop: ok null)
//   {"event": NAME, "payload": PAYLOAD}                   every event the engine emits
//   {"tooltip": TEXT}                                      every tray tooltip change
//   {"exit": CODE}                                         the quit path's exit; the driver then ends
// A line that is no JSON object, or whose cmd is no string, is answered with id null (or its id)
// and an error text.
#include "core/blocking.hpp"
#include "platform/log_file.hpp"
#include "share/autostart_task.hpp"
#include "share/share_commands.hpp"
#include "share/share_runtime.hpp"
#include "share/stop_sharing.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <array>
#include <optional>

namespace {

using namespace vt;
using Json = nlohmann::ordered_json;

std::string dump(Json const& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Whole lines only, from any thread.
class Output {
 public:
  void line(std::string const& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Thread-safety: every member may run on any thread; the exit promise is set once.
class DriverDesktop final : public share::DesktopPort {
 public:
  explicit DriverDesktop(Output& out) : out_(out) {}

  void set_tray_tooltip(std::string text, std::function<void()> applied) override {
    out_.line(dump(Json{{"tooltip", text}}));
    applied();
  }
  void emit_event(std::string name, std::string payload_json) override {
    out_.line("{\"event\":" + dump(Json(name)) + ",\"payload\":" + payload_json + "}");
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return user_data_dir(); }
  std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
  void request_exit(int code) override {
    std::call_once(exit_once_, [&] {
      out_.line(dump(Json{{"exit", code}}));
      exit_code_.set_value(code);
    });
  }
  std::future<int> exit_code() { return exit_code_.get_future(); }

 private:
  Output& out_;
  std::once_flag exit_once_;
  std::promise<int> exit_code_;
};

void answer(Output& out, Json const& id, bool ok, std::string const& json) {
  out.line("{\"id\":" + dump(id) + (ok ? ",\"ok\":" : ",\"error\":") + json + "}");
}

void start_quit(share::AppHandle const& app) {
  if (app->state->quitting.exchange(true)) return;
  share::spawn_share_task(*app, "tray quit", share::quit_after_stop(app));
}

awaitable<void> run_command(share::AppHandle app, Output& out, Json id, std::string cmd, Json args) {
  if (cmd == "tray_stop") {
    co_await share::stop_from_tray(app);
    answer(out, id, true, "null");
    co_return;
  }
  auto result = co_await share::run_share_command(app, std::move(cmd), std::move(args));
  answer(out, id, result.ok, result.json);
}

void handle_line(share::AppHandle const& app, Output& out, std::string const& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  Json const request = Json::parse(line, nullptr, false);
  if (!request.is_object()) return answer(out, nullptr, false, dump("invalid input line: expected one JSON object"));
  Json const id = request.contains("id") ? request["id"] : Json(nullptr);
  auto const cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string())
    return answer(out, id, false, dump("invalid input line: cmd must be a string"));
  if (*cmd == "tray_quit") return start_quit(app);
  Json args = request.contains("args") ? request["args"] : Json::object();
  share::spawn_share_task(*app, "driver command", run_command(app, out, id, cmd->get<std::string>(), std::move(args)));
}

// Splits input into lines; a line longer than the limit is answered as an error and skipped to
// its end, so no input can make the driver hold more than one limit's worth of it.
class LineSplitter {
 public:
  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    for (char c : bytes) {
      if (c == '\n') {
        on_line(overflow_ ? std::nullopt : std::optional<std::string>(std::move(line_)));
        line_.clear();
        overflow_ = false;
      } else if (!overflow_) {
        line_.push_back(c);
        if (line_.size() > kMaxLine) {
          overflow_ = true;
          line_.clear();
        }
      }
    }
  }
  template <class OnLine>
  void finish(OnLine&& on_line) {
    if (overflow_ || !line_.empty()) feed("\n", on_line);
  }

 private:
  static constexpr std::size_t kMaxLine = 1 << 20;
  std::string line_;
  bool overflow_ = false;
};

void take_line(share::AppHandle const& app, Output& out, std::optional<std::string> const& line) {
  if (line) return handle_line(app, out, *line);
  answer(out, nullptr, false, dump("invalid input line: longer than 1 MiB"));
}

// Standard input on the control context when it can be polled (a pipe, a terminal).
awaitable<void> read_input(share::AppHandle app, Output& out, std::shared_ptr<asio::posix::stream_descriptor> input) {
  LineSplitter lines;
  auto on_line = [&](std::optional<std::string> const& line) { take_line(app, out, line); };
  std::array<char, 65536> buf;
  for (;;) {
    auto [ec, n] = co_await input->async_read_some(asio::buffer(buf), asio::as_tuple(use_awaitable));
    lines.feed(std::string_view(buf.data(), n), on_line);
    if (ec) break;
  }
  lines.finish(on_line);
  start_quit(app);
}

// A regular file cannot be polled: it is read on a thread of its own, which ends at its end.
void read_input_blocking(share::AppHandle const& app, Output& out) {
  LineSplitter lines;
  auto on_line = [&](std::optional<std::string> const& line) { take_line(app, out, line); };
  std::array<char, 65536> buf;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), stdin)) > 0;)
    lines.feed(std::string_view(buf.data(), n), on_line);
  lines.finish(on_line);
  start_quit(app);
}

}  // namespace

int main(int argc, char** argv) {
  bool autostart = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--autostart") {
      autostart = true;
    } else {
      std::fprintf(stderr, "usage: vantorel-share-driver [--autostart]\n");
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);  // a reader that went away must not kill the share mid-stop
  Output out;
  auto desktop = std::make_shared<DriverDesktop>(out);
  auto exit_code = desktop->exit_code();
  int code = 1;
  std::thread file_reader;
  {
    share::ShareRuntime runtime;
    share::AppHandle const app = runtime.make_app(desktop);
    if (autostart) share::spawn_share_task(*app, "autostart", share::autostart_last_share(app));
    try {
      auto input = std::make_shared<asio::posix::stream_descriptor>(app->control, ::dup(STDIN_FILENO));
      share::spawn_share_task(*app, "input", read_input(app, out, input));
    } catch (boost::system::system_error const&) {
      file_reader = std::thread([app, &out] { read_input_blocking(app, out); });
    }
    code = exit_code.get();
    if (file_reader.joinable()) file_reader.join();
    runtime.stop();
  }
  vt::blocking_pool().join();
  return code;
}
