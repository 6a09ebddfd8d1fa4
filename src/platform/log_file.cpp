#include "platform/log_file.hpp"

#include "platform/os_calls.hpp"
#include "core/version.hpp"

#include <chrono>
#include <string>
#include <system_error>

namespace vt {

namespace fs = std::filesystem;

namespace {

fs::path temp_dir() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : dir;
}

fs::path temp_fallback_dir() { return temp_dir() / kAppId; }

// The fallback folder sits in a folder every user can write to, so it is used only when it is ours.
Result<void> prepare_folder(fs::path const& dir) {
  if (auto made = create_private_dirs(dir); !made) return made;
  if (dir.lexically_normal() == temp_fallback_dir().lexically_normal()) return check_own_real_dir(dir);
  return {};
}

// A file over the limit is moved aside; any failure here only means the old file keeps growing.
void rotate_if_oversized(fs::path const& path) {
  std::error_code ec;
  auto const size = fs::file_size(path, ec);
  if (ec || size <= kLogRotateBytes) return;
  fs::path backup = path;
  backup.replace_extension("log.1");
  fs::rename(path, backup, ec);
}

}  // namespace

fs::path user_data_dir() {
  if (auto xdg = absolute_env_dir("XDG_DATA_HOME"); !xdg.empty()) return xdg / kAppId;
  if (auto home = absolute_env_dir("HOME"); !home.empty()) return home / ".local" / "share" / kAppId;
  return temp_fallback_dir();
}

fs::path log_file_path() { return user_data_dir() / "vantorel.log"; }

Result<void> append_log_line(fs::path const& path, std::string_view tag, std::string_view message) {
  if (auto ready = prepare_folder(path.parent_path()); !ready) return ready;
  rotate_if_oversized(path);
  std::string line = local_time_text(std::chrono::system_clock::now());
  line.append(" [").append(tag).append("] ").append(message).append("\n");
  return append_private_file(path, line);
}

void log_line(std::string_view tag, std::string_view message) noexcept {
  try {
    (void)append_log_line(log_file_path(), tag, message);
  } catch (...) {
    // Only allocation can throw here; a line that cannot be built is dropped like any other.
  }
}

}  // namespace vt
