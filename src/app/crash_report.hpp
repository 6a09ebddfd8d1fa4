#pragma once
// The crash report: the process-wide panic hook. For every panic it appends a report to
// `crash.log` in the per-user data folder, echoes it on stderr and, unless the program was started
// with --crash-test, shows an error notice naming the file.
//
// Thread-safety: the hook may run on several failing threads at once. It takes no lock: each run
// builds its own text and appends it with one write.
#include "core/panic.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vt::app {

inline constexpr std::string_view kCrashNoticeTitle = "Vantorel 崩溃";

// user_data_dir() joined with "crash.log".
std::filesystem::path crash_log_path();

// One report, byte-order mark first: the time as "%Y-%m-%d %H:%M:%S", the panic's location and
// message, then the stack trace (multi-line text without a final line feed).
std::string crash_report_text(std::string_view time, PanicInfo const& info, std::string_view trace);

// The notice's text naming the report file.
std::string crash_notice_text(std::filesystem::path const& report_path);

// Writes one report for `info` (file, stderr, notice unless `crash_test`). Never throws; every
// failure of its own is dropped.
void write_crash_report(PanicInfo const& info, bool crash_test) noexcept;

// Makes write_crash_report, with `crash_test` bound, the one panic hook. The hook it replaces is
// discarded. Call once, first thing in main, before any other thread exists.
void install_crash_report_hook(bool crash_test) noexcept;

}  // namespace vt::app
