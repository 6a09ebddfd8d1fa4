#pragma once
// The header lines a desktop browser sends with a page or picture request (about 800 bytes, more
// than one 512-byte read), so that test visitors meet the server as real ones do.
#include <string>

namespace vt::test {

inline constexpr char const* kBrowserCookie =
    "theme=dark; _ga=GA1.1.1234567890.1700000000; _ga_ABCDEF1234=GS1.1.1700000000.1.1.1700000100.0.0.0; "
    "consent=analytics%3Dfalse%26ads%3Dfalse";

// "name: value\r\n" lines, without host, connection or framing headers; no cookie line when
// `cookie` is empty.
inline std::string browser_header_lines(std::string const& cookie = kBrowserCookie) {
  return std::string("user-agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/120.0.0.0 Safari/537.36\r\n"
         "accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,"
         "*/*;q=0.8,application/signed-exchange;v=b3;q=0.7\r\n"
         "accept-encoding: gzip, deflate, br\r\n"
         "accept-language: en-GB,en;q=0.9,de;q=0.8,fr;q=0.7\r\n"
         "cache-control: max-age=0\r\n"
         "sec-ch-ua: \"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\", \"Google Chrome\";v=\"120\"\r\n"
         "sec-ch-ua-mobile: ?0\r\n"
         "sec-ch-ua-platform: \"Linux\"\r\n"
         "sec-fetch-dest: document\r\n"
         "sec-fetch-mode: navigate\r\n"
         "sec-fetch-site: same-origin\r\n"
         "sec-fetch-user: ?1\r\n"
         "upgrade-insecure-requests: 1\r\n"
         "referer: http://127.0.0.1/docs/\r\n") +
         (cookie.empty() ? std::string() : "cookie: " + cookie + "\r\n");
}

// A whole request without a body as a browser sends it; `extra` are more header lines.
inline std::string browser_request(std::string const& method, std::string const& target, bool keep_alive = false,
                                   std::string const& extra = {}) {
  return method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n" + browser_header_lines() + extra +
         (keep_alive ? "" : "connection: close\r\n") + "\r\n";
}

}  // namespace vt::test
