/*
 * Builds the tray tooltip texts, turns the desktop port's callback-based tooltip change into an
 * awaitable, and forwards events and share summaries as compact JSON.
 */
#include "share/share_desktop.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace vt::share {

std::string sharing_tooltip(std::uint16_t port) {
  return "Vantorel · 分享中（端口 " + std::to_string(port) + "）";
}

std::string upload_tooltip(std::uint64_t count) {
  return "Vantorel · 已收到 " + std::to_string(count) + " 个上传";
}

awaitable<void> set_tray_tooltip(ShareApp const& app, std::string text) {
  auto& desktop = *app.desktop;
  co_await asio::async_initiate<decltype(use_awaitable), void()>(
      [&desktop, &text](auto handler) {
        // The handler resumes the task on its own executor; the port may call back on any thread.
        auto ex = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        // Tracking work on ex keeps the task's context from running out of work until the desktop
        // calls back. The move-only handler is kept in a shared pointer so the callback can carry
        // it by copy, and posting it resumes the task on its own executor.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        desktop.set_tray_tooltip(std::move(text), [held, ex] { asio::post(ex, std::move(*held)); });
      },
      use_awaitable);
}

void emit_event(ShareApp const& app, std::string_view name, std::string payload_json) {
  app.desktop->emit_event(std::string(name), std::move(payload_json));
}

std::string share_stats_json(std::optional<ShareSummary> const& summary) {
  // No summary gives the literal null that events use for no data.
  if (!summary) return "null";
  nlohmann::ordered_json j;
  j["views"] = summary->views;
  j["downloads"] = summary->downloads;
  j["zips"] = summary->zips;
  j["uploads"] = summary->uploads;
  j["durationSecs"] = summary->duration_secs;
  return j.dump();
}

void emit_share_stats(ShareApp const& app, std::string_view name, std::optional<ShareSummary> const& summary) {
  emit_event(app, name, share_stats_json(summary));
}

}  // namespace vt::share
