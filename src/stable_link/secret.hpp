#pragma once
// The stable link's secret and the slug derived from it. The secret is the only credential for
// the stable link: it is kept owner-only on disk and is never logged.
#include <filesystem>
#include <string>
#include <string_view>

namespace vt::stable_link {

inline constexpr std::string_view kSecretFileName = "stable-link-secret";

// 24 bytes from the system's CSPRNG as unpadded URL-safe Base64: 32 characters.
std::string make_link_secret();

// The trimmed content of `data_dir`/stable-link-secret when it is valid UTF-8 and not blank.
// Otherwise a new secret, written there (folder created 0700, file 0600) with write failures
// ignored: the new secret is used either way.
std::string load_or_make_secret(std::filesystem::path const& data_dir);

// The first 12 lower-case hex digits of the SHA-256 of the secret's bytes.
std::string stable_link_slug(std::string_view secret);

}  // namespace vt::stable_link
