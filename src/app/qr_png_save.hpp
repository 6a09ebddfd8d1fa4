#pragma once
// The command that keeps the share link's QR code as a picture: draws the PNG, names it with the
// local time and writes it into the user's Downloads folder, else Pictures, else the home folder.
// It touches no share state and takes no lock.
//
// Thread-safety: callable from any thread; two saves in the same second write the same name and
// the later one wins.
#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace vt::app {

// "Vantorel-QR-{%Y%m%d-%H%M%S}.png" with `now` in the local time zone.
std::string qr_png_file_name(std::chrono::system_clock::time_point now);

// The user's Downloads folder (platform::user_special_dir), else Pictures, else the home folder,
// and the working folder only when there is no home at all; always an absolute path, since a
// program started from the desktop often has "/" as its working folder and the owner is shown
// where the file went. Only an unknown folder moves on to the next choice: a known one is not
// created, and a write into it that fails is the command's error.
std::filesystem::path qr_save_folder();

// Draws `url`, writes it as `folder`/`name` (created or truncated) and answers that path as
// UTF-8 text. Errors: "data too long", or the system's text.
Result<std::string> save_qr_png_in(std::filesystem::path const& folder, std::string_view name, std::string_view url);

// The command: save_qr_png_in the user's folder under the name for the current time.
Result<std::string> save_qr_png(std::string_view url);

}  // namespace vt::app
