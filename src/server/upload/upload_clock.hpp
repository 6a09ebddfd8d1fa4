#pragma once
// The clock that ages open chunked uploads. Tests swap it to move an hour on in an instant.
// Thread-safe: the source is an atomic function pointer.
#include <chrono>

namespace vt::server {

using UploadClockSource = std::chrono::steady_clock::time_point (*)();

// steady_clock::now(), or the source set below.
std::chrono::steady_clock::time_point upload_clock_now();

// Replaces the source; nullptr restores steady_clock::now().
void set_upload_clock(UploadClockSource source);

}  // namespace vt::server
