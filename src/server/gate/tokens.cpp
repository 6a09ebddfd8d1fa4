/*
 * Turns OpenSSL's random bytes and SHA-256 digests into lower-case hex text. Both random_hex_token
 * and sha256_hex end in hex_lower, and both call panic instead of returning when OpenSSL reports a
 * failure.
 */
#include "server/gate/tokens.hpp"

#include "core/panic.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vt::server {

std::string hex_lower(unsigned char const* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    // Each byte gives two digits, high nibble first, so 0x3f becomes "3f" and the result is always
    // 2n characters.
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return out;
}

std::string random_hex_token() {
  unsigned char bytes[32];
  // A token that is not random would let anyone forge the session cookie: no fallback.
  if (RAND_bytes(bytes, sizeof bytes) != 1) panic("the system random generator failed");
  return hex_lower(bytes, sizeof bytes);
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest sets len to the digest's real length, 32 for SHA-256, so only the filled bytes of
  // the larger buffer are written out.
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) panic("SHA-256 failed");
  return hex_lower(digest, len);
}

}  // namespace vt::server
