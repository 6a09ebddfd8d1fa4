/*
 * Makes and keeps the secret that authorizes stable link changes and derives the link's slug from
 * it. load_or_make_secret returns the secret file's trimmed content, or writes a fresh random
 * secret to that file. stable_link_slug hashes the secret with SHA-256, so the same secret always
 * yields the same slug.
 */
#include "stable_link/secret.hpp"

#include "platform/os_calls.hpp"
#include "core/panic.hpp"
#include "core/unicode.hpp"
#include "platform/secret_file.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <optional>

namespace vt::stable_link {

namespace {

constexpr int kSecretBytes = 24;
constexpr std::size_t kSlugLength = 12;

std::string base64url_unpadded(unsigned char const* bytes, int n) {
  // Four characters for every three bytes, rounded up, plus one for the terminating NUL that
  // EVP_EncodeBlock writes; 24 bytes need 32 + 1.
  std::string out(static_cast<std::size_t>(4 * ((n + 2) / 3)) + 1, '\0');
  int const written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, n);
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // Maps to the URL-safe alphabet so the secret needs no escaping.
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

std::optional<std::string> read_existing_secret(std::filesystem::path const& file) {
  auto content = platform::read_secret_file(file);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  auto const trimmed = trim_white_space(*content);
  // A file holding only white space counts as missing, so a new secret replaces it.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string make_link_secret() {
  unsigned char bytes[kSecretBytes];
  // A guessable secret would let anyone repoint the owner's stable link: no fallback.
  if (RAND_bytes(bytes, sizeof bytes) != 1) panic("the system random generator failed");
  return base64url_unpadded(bytes, kSecretBytes);
}

std::string load_or_make_secret(std::filesystem::path const& data_dir) {
  auto const file = data_dir / kSecretFileName;
  if (auto existing = read_existing_secret(file)) return *existing;
  auto secret = make_link_secret();
  // Unwritable: this run still works, only the next one gets another secret and another link.
  (void)create_private_dirs(data_dir);
  (void)platform::replace_secret_file(file, secret);
  return secret;
}

std::string stable_link_slug(std::string_view secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(secret.data(), secret.size(), digest, &len, EVP_sha256(), nullptr) != 1) panic("SHA-256 failed");
  static constexpr char digits[] = "0123456789abcdef";
  std::string slug;
  // Each digest byte yields two hex digits, so six bytes fill the 12 characters.
  for (std::size_t i = 0; slug.size() < kSlugLength; ++i) {
    slug += digits[digest[i] >> 4];
    slug += digits[digest[i] & 0x0f];
  }
  return slug;
}

}  // namespace vt::stable_link
