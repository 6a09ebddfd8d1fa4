/*
 * Reads a time source from an atomic function pointer, falling back to steady_clock::now() when it
 * is null; the release store pairs with the acquire load.
 */
#include "server/upload/upload_clock.hpp"

#include <atomic>

namespace vt::server {

namespace {
std::atomic<UploadClockSource> g_source{nullptr};
}

std::chrono::steady_clock::time_point upload_clock_now() {
  UploadClockSource const source = g_source.load(std::memory_order_acquire);
  return source ? source() : std::chrono::steady_clock::now();
}

void set_upload_clock(UploadClockSource source) { g_source.store(source, std::memory_order_release); }

}  // namespace vt::server
