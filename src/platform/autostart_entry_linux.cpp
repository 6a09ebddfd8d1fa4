#include "platform/autostart_entry.hpp"

#include "platform/os_calls.hpp"
#include "core/os_error.hpp"
#include "core/unicode.hpp"
#include "platform/program_paths.hpp"
#include "platform/secret_file.hpp"

#include <cerrno>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vt::platform {

namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
  if (auto home = absolute_env_dir("HOME"); !home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return fs::path(found->pw_dir);
  return fs::path(".");
}

fs::path config_dir() {
  if (auto xdg = absolute_env_dir("XDG_CONFIG_HOME"); !xdg.empty()) return xdg;
  return home_dir() / ".config";
}

// One argument of an Exec value by the Desktop Entry rules: always between double quotes, with
// `"`, "`", "$" and "\" escaped by a backslash inside them, and "%" doubled so that it is no field
// code (fields are expanded after the quotes are undone).
std::string quoted_exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out + "\"";
}

// The escapes of a desktop file's string values, which a reader undoes before the quotes. Other
// control characters cannot appear in a value at all.
Result<std::string> escaped_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          return fail("the program's path holds a control character that a desktop file cannot carry");
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

fs::path autostart_entry_path() { return config_dir() / "autostart" / "app.vantorel.desktop"; }

Result<std::string> autostart_entry_text(fs::path const& executable) {
  std::string const& path = executable.native();
  if (!is_valid_utf8(path)) return fail("the program's path is not UTF-8, which a desktop file requires");
  auto exec = escaped_string_value(quoted_exec_argument(path) + " --autostart");
  if (!exec) return exec.error();
  return "[Desktop Entry]\nType=Application\nName=Vantorel\nExec=" + *exec + "\n";
}

Result<void> write_autostart_entry(bool enabled) {
  auto const entry = autostart_entry_path();
  if (!enabled) {
    if (::unlink(entry.c_str()) == 0 || errno == ENOENT) return {};
    return fail(os_error_text(errno));
  }
  auto const executable = executable_path();
  if (!executable) return fail(os_error_text(ENOENT));
  auto text = autostart_entry_text(*executable);
  if (!text) return text.error();
  if (auto made = create_private_dirs(entry.parent_path()); !made) return made;
  return replace_secret_file(entry, *text);
}

bool autostart_entry_exists() {
  std::error_code ec;
  return fs::exists(autostart_entry_path(), ec);
}

}  // namespace vt::platform
