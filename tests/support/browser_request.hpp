#pragma once
// What a desktop browser sends beside its request line: about 800 bytes of headers, more than a
// server's first small read takes, so tests see what real visitors cost.
#include <string>

namespace vt::test {

inline std::string browser_headers(std::string const& cookie = {}) {
  std::string h =
      "host: 127.0.0.1\r\n"
      "user-agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
      "Safari/537.36\r\n"
      "accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
      "application/signed-exchange;v=b3;q=0.7\r\n"
      "accept-encoding: gzip, deflate, br, zstd\r\n"
      "accept-language: en-GB,en;q=0.9,de;q=0.8,fr;q=0.7\r\n"
      "cache-control: max-age=0\r\n"
      "sec-ch-ua: \"Google Chrome\";v=\"131\", \"Chromium\";v=\"131\", \"Not_A Brand\";v=\"24\"\r\n"
      "sec-ch-ua-mobile: ?0\r\n"
      "sec-ch-ua-platform: \"Linux\"\r\n"
      "sec-fetch-dest: document\r\n"
      "sec-fetch-mode: navigate\r\n"
      "sec-fetch-site: none\r\n"
      "sec-fetch-user: ?1\r\n"
      "upgrade-insecure-requests: 1\r\n"
      "priority: u=0, i\r\n"
      "dnt: 1\r\n"
      "referer: http://127.0.0.1/some/folder/with/a/longer/name/?lang=en-GB&view=list\r\n";
  if (!cookie.empty()) h += "cookie: " + cookie + "\r\n";
  return h;
}

// A request as a browser sends it; `extra` are more header lines ("name: value\r\n"...).
inline std::string browser_request(std::string const& method, std::string const& target, bool keep_alive = false,
                                   std::string const& extra = {}) {
  return method + " " + target + " HTTP/1.1\r\n" + browser_headers() + extra +
         (keep_alive ? "connection: keep-alive\r\n" : "connection: close\r\n") + "\r\n";
}

}  // namespace vt::test
