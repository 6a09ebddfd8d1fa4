/*
 * Builds the QR picture's file name from the local time, picks the folder to save it in, and
 * writes the PNG there. save_qr_png is the entry point. It resolves the folder through
 * qr_save_folder, names the file with qr_png_file_name at the current time, and hands both to
 * save_qr_png_in, which draws, writes and answers the path as UTF-8.
 */
#include "app/qr_png_save.hpp"

#include "app/qr_png.hpp"
#include "platform/os_calls.hpp"
#include "core/unicode.hpp"
#include "platform/special_dirs.hpp"
#include "platform/write_file.hpp"

#include <system_error>
#include <utility>

namespace vt::app {

std::string qr_png_file_name(std::chrono::system_clock::time_point now) {
  // "2026-12-14 09:05:07" → "20261214-090507"
  std::string stamp;
  // Spaces become '-' and every '-' or ':' is dropped, so the date and time fields run together
  // around one hyphen.
  for (char const c : local_time_text(now)) {
    if (c == ' ') stamp += '-';
    else if (c != '-' && c != ':') stamp += c;
  }
  return "Vantorel-QR-" + stamp + ".png";
}

namespace {

std::filesystem::path chosen_folder() {
  using platform::UserDir;
  // Each step falls through only when the directory is unknown; an existing choice is returned as
  // it is, without being created.
  if (auto downloads = platform::user_special_dir(UserDir::downloads)) return std::move(*downloads);
  if (auto pictures = platform::user_special_dir(UserDir::pictures)) return std::move(*pictures);
  if (auto home = platform::home_dir()) return std::move(*home);
  return ".";
}

}  // namespace

std::filesystem::path qr_save_folder() {
  auto folder = chosen_folder();
  std::error_code ec;
  auto absolute = std::filesystem::absolute(folder, ec);
  // On failure the relative folder, at worst ".", is returned unchanged.
  if (ec) return folder;  // the working folder is gone: the relative path is all there is
  // "/home/a/." or "/home/a/../b" read as typos in a notice.
  absolute = absolute.lexically_normal();
  // lexically_normal turns "/home/a/." into "/home/a/", which has an empty filename, so
  // parent_path trims it to "/home/a". The root "/" has no relative path and stays as it is.
  if (absolute.has_relative_path() && !absolute.has_filename()) absolute = absolute.parent_path();
  return absolute;
}

Result<std::string> save_qr_png_in(std::filesystem::path const& folder, std::string_view name,
                                   std::string_view url) {
  auto const png = qr_png(url);
  if (!png) return png.error();
  std::string path = folder.native();
  // A root folder "/" already ends with a slash, so no second one is added.
  if (!path.ends_with('/')) path += '/';
  path += name;
  if (auto written = platform::write_user_document(path, *png); !written) return written.error();
  // A folder name need not be UTF-8; the answer is JSON text.
  return lossy_utf8(path);
}

Result<std::string> save_qr_png(std::string_view url) {
  return save_qr_png_in(qr_save_folder(), qr_png_file_name(std::chrono::system_clock::now()), url);
}

}  // namespace vt::app
