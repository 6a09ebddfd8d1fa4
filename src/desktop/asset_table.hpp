#pragma once
// Looking up and expanding the embedded front-end files. Pure functions; safe from any thread.
#include "core/result.hpp"
#include "desktop/builder.hpp"

#include <span>
#include <string>
#include <string_view>

namespace vt::desktop {

// The asset whose path equals `request_path` exactly; the root "/" names `page`. Null when none.
Asset const* find_asset(std::span<Asset const> assets, std::string_view request_path, std::string_view page);

// Expands Brotli data; fails on corrupt or truncated input and when the result would pass
// `max_bytes` (a guard against a mistaken build, not a trust boundary).
Result<std::string> expand_brotli(std::string_view compressed, std::size_t max_bytes = std::size_t{64} << 20);

}  // namespace vt::desktop
