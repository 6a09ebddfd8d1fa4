#include "tunnel/tunnel_helper.hpp"

#include "platform/task_end.hpp"
#include "core/unbounded_channel.hpp"
#include "platform/process.hpp"
#include "tunnel/helper_output.hpp"
#include "tunnel/url_capture.hpp"
#include "tunnel/watchdog.hpp"

namespace vt::tunnel {

namespace {

using LineReceiver = UnboundedReceiver<std::string>;

// The next output line, or none once the deadline has passed or both readers have ended. The
// deadline is checked before every line, so a flood of output cannot keep a wait going.
awaitable<std::optional<std::string>> next_line(LineReceiver& lines, asio::steady_timer& deadline) {
  using namespace asio::experimental::awaitable_operators;
  if (std::chrono::steady_clock::now() >= deadline.expiry()) co_return std::nullopt;
  if (auto line = lines.try_recv()) co_return line;
  auto first = co_await (lines.recv() || deadline.async_wait(asio::as_tuple(use_awaitable)));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return std::nullopt;
}

// Keeps every line for the failure text until one carries the public URL.
awaitable<std::optional<std::string>> await_url(LineReceiver& lines, KeptLines& kept, asio::steady_timer& deadline) {
  for (;;) {
    auto line = co_await next_line(lines, deadline);
    if (!line) co_return std::nullopt;
    auto url = capture_tunnel_url(*line);
    kept.add(std::move(*line));
    if (url) co_return url;
  }
}

awaitable<bool> await_registration(LineReceiver& lines, asio::steady_timer& deadline) {
  for (;;) {
    auto line = co_await next_line(lines, deadline);
    if (!line) co_return false;
    if (line->find(kRegisteredMarker) != std::string::npos) co_return true;
  }
}

}  // namespace

std::vector<std::string> quick_tunnel_arguments(std::uint16_t port) {
  return {"tunnel", "--url", "http://127.0.0.1:" + std::to_string(port), "--no-autoupdate", "--protocol", "http2"};
}

awaitable<Result<TunnelHandle>> start_quick_tunnel(std::filesystem::path helper, std::uint16_t port,
                                                   TunnelTimings timings) {
  auto ex = co_await asio::this_coro::executor;
  auto const args = quick_tunnel_arguments(port);
  auto child = platform::spawn_piped(ex, helper, args);
  if (!child) co_return child.error();
  platform::ChildProcess process = std::move(child->process);  // killed if this start is abandoned

  // The start-up holds no sender of its own: once both readers have ended (the helper is gone)
  // a wait ends at once instead of at its deadline.
  auto channel = make_unbounded_channel<std::string>(ex);
  asio::co_spawn(ex, forward_helper_lines(std::move(child->out), channel.first), logged_task_end("tunnel output reader"));
  asio::co_spawn(ex, forward_helper_lines(std::move(child->err), std::move(channel.first)),
                 logged_task_end("tunnel error-output reader"));

  KeptLines kept;
  asio::steady_timer deadline(ex, timings.url_wait);
  auto url = co_await await_url(channel.second, kept, deadline);
  if (!url) {
    co_await terminate_and_reap(process);
    co_return fail(start_failure_text(kept));
  }
  deadline.expires_after(timings.registration_wait);
  bool const registered = co_await await_registration(channel.second, deadline);

  auto exited = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<OneShotEvent>(ex);
  asio::co_spawn(ex, helper_watchdog(std::move(process), exited, stop, timings.watchdog_period),
                 logged_task_end("tunnel watchdog"));

  TunnelHandle handle;
  handle.stop.emplace(std::move(stop));
  handle.url = std::move(*url);
  handle.exited = std::move(exited);
  handle.registered = registered;
  // The receiver goes with this frame: the readers stop forwarding and only drain the pipes.
  co_return std::move(handle);
}

awaitable<void> stop_tunnel(TunnelHandle handle, std::chrono::steady_clock::duration settle) {
  if (handle.stop) handle.stop->fire();
  asio::steady_timer pause(co_await asio::this_coro::executor, settle);
  co_await pause.async_wait(asio::as_tuple(use_awaitable));
}

}  // namespace vt::tunnel
