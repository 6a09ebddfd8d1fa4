#pragma once
// The client of the outside link service, which keeps one stable URL per slug pointing at the
// tunnel URL published last. Publishing sends the current tunnel URL; clearing ends the link.
#include "core/asio.hpp"
#include "core/result.hpp"
#include "stable_link/link_transport.hpp"
#include "stable_link/stable_link_error.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vt::stable_link {

// Copying is cheap; the secret in it must never reach a log line.
struct StableLinkClient {
  std::string endpoint;  // base URL without trailing "/"
  std::string secret;
  LinkTransport transport;
  std::chrono::milliseconds timeout = kStableLinkTimeout;  // shortened by tests only
};

// Endpoint from `endpoint` / VANTOREL_LINK_ENDPOINT / the default; secret from `data_dir`,
// made and saved on first use. Reads and may write the secret file on the calling thread.
StableLinkClient new_stable_link_client(std::filesystem::path const& data_dir,
                                        std::optional<std::string_view> endpoint = std::nullopt);

// Sends `target` (a quick-tunnel https URL, checked before anything is sent) and answers the
// stable URL. The client must outlive the call.
awaitable<LinkResult<std::string>> publish_stable_link(StableLinkClient const& client, std::string target);

// Ends the stable link: it stops leading anywhere until the next publish.
awaitable<LinkResult<void>> clear_stable_link(StableLinkClient const& client);

}  // namespace vt::stable_link
