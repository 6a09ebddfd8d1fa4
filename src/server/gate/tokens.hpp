#pragma once
// Random tokens and digests written as lower-case hexadecimal text.
#include <cstddef>
#include <string>
#include <string_view>

namespace vt::server {

// 32 random bytes from the system CSPRNG as 64 lower-case hex digits.
std::string random_hex_token();
std::string hex_lower(unsigned char const* bytes, std::size_t n);
// SHA-256 of the bytes, written with hex_lower.
std::string sha256_hex(std::string_view data);

}  // namespace vt::server
