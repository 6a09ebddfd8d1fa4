/*
 * Turns a panic into a report. write_crash_report captures the stack trace, stamps the local time
 * and builds the text. It appends the text to crash.log in the user data folder, echoes it to
 * stderr and, outside crash-test mode, shows a notice naming the file. install_crash_report_hook
 * stores the crash-test flag in an atomic that the registered hook reads on each panic.
 */
#include "app/crash_report.hpp"

#include "platform/log_file.hpp"
#include "platform/os_calls.hpp"
#include "core/version.hpp"
#include "platform/error_notice.hpp"
#include "platform/stack_trace.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

namespace vt::app {

namespace fs = std::filesystem;

namespace {

// Atomic because the hook may read it on any failing thread after main has stored it.
std::atomic<bool> g_crash_test{false};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string location_text(PanicInfo const& info) {
  if (!info.where) return "(unknown)";
  return std::string(info.where->file_name()) + ":" + std::to_string(info.where->line());
}

std::string information_text(PanicInfo const& info) {
  std::string out = "panicked at ";
  if (info.where)
    out.append(info.where->file_name())
        .append(":")
        .append(std::to_string(info.where->line()))
        .append(":")
        .append(std::to_string(info.where->column()));
  else
    out.append("(unknown)");
  if (info.message) out.append(":\n").append(*info.message);
  return out;
}

// True when dir, after normalising both sides, is the app-id folder inside the system temp
// directory; false when the temp directory cannot be found.
bool is_temp_fallback(fs::path const& dir) {
  std::error_code ec;
  fs::path const temp = fs::temp_directory_path(ec);
  return !ec && dir.lexically_normal() == (temp / kAppId).lexically_normal();
}

// The data folder is made like the log's (0700, the file 0600). When it is the fallback in the
// shared temp folder, it is used only when it is our own real folder.
void append_report(fs::path const& path, std::string const& report) {
  // Failures to create the folder or append are dropped; the report still reaches stderr
  // afterwards.
  fs::path const dir = path.parent_path();
  (void)create_private_dirs(dir);
  if (is_temp_fallback(dir) && !check_own_real_dir(dir)) return;
  (void)append_private_file(path, report);
}

void crash_hook(PanicInfo const& info) { write_crash_report(info, g_crash_test.load()); }

}  // namespace

fs::path crash_log_path() { return user_data_dir() / "crash.log"; }

std::string crash_report_text(std::string_view time, PanicInfo const& info, std::string_view trace) {
  std::string out(kByteOrderMark);
  out.append("Vantorel 崩溃报告\n时间: ").append(time);
  out.append("\n位置: ").append(location_text(info));
  out.append("\n信息: ").append(information_text(info));
  out.append("\n\n").append(trace).append("\n");
  return out;
}

std::string crash_notice_text(fs::path const& report_path) {
  return "Vantorel 遇到问题并已退出。\n\n崩溃信息已写入：\n" + report_path.string() + "\n\n请把这个文件发给开发者。";
}

// The file is written before stderr and the notice, so the report is on disk even when the notice
// cannot be shown. An exception anywhere ends the whole report silently, including the stderr
// echo.
void write_crash_report(PanicInfo const& info, bool crash_test) noexcept {
  try {
    std::string const trace = platform::capture_stack_trace();
    std::string const report = crash_report_text(local_time_text(std::chrono::system_clock::now()), info, trace);
    fs::path const path = crash_log_path();
    append_report(path, report);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (!crash_test) platform::show_error_notice(std::string(kCrashNoticeTitle), crash_notice_text(path));
  } catch (...) {
    // Out of memory while reporting: nothing more can be said.
  }
}

void install_crash_report_hook(bool crash_test) noexcept {
  g_crash_test.store(crash_test);
  set_panic_hook(crash_hook);
}

}  // namespace vt::app
