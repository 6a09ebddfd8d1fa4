#pragma once
// A blocking loopback client whose pace a test controls byte by byte, and the requests and
// contents that tests of slow, silent and many clients send and compare.
#include "server/server.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

namespace vt::test {

// A blocking loopback client whose pace the test controls byte by byte. Not thread-safe.
class PacedClient {
 public:
  // A small receive buffer keeps the kernel from soaking up what a slow reader has not read.
  explicit PacedClient(int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  ~PacedClient() { close(); }
  PacedClient(PacedClient const&) = delete;
  PacedClient& operator=(PacedClient const&) = delete;

  // To `address` (host order) on this machine; the kernel makes it the source address too.
  bool connect(std::uint16_t port, std::uint32_t address = INADDR_LOOPBACK) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(address);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  void send(std::string const& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Up to `max` bytes, waiting at most `limit`; empty at the end of the stream or on time-out.
  std::string read_some(std::size_t max, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return {};
    std::string out(max, '\0');
    ssize_t const n = ::recv(fd_, out.data(), max, 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
  }
  // The header block and the bytes after it read so far; empty when nothing came for `limit`. The
  // limit is a hang guard: a loaded machine may take seconds to answer.
  std::pair<std::string, std::string> read_head(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
      auto more = read_some(4096, limit);
      if (more.empty()) return {got, {}};
      got += more;
    }
    auto const end = got.find("\r\n\r\n") + 4;
    return {got.substr(0, end), got.substr(end)};
  }
  // Reads until the stream ends, `total` bytes arrived, or nothing came for `limit`.
  void read_to(std::string& body, std::size_t total, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    while (body.size() < total) {
      auto more = read_some(256 * 1024, limit);
      if (more.empty()) return;
      body += more;
    }
  }
  // Reads `rate` bytes a second on average since the call, making up for any pause, so the pace is
  // that many bytes however long each step takes; while `keep_on(bytes read so far)` holds, until
  // `total` bytes arrived, the stream ends or nothing came for `limit`.
  template <class KeepOn>
  void read_at(std::string& body, std::size_t rate, std::size_t total, KeepOn const& keep_on,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    using Clock = std::chrono::steady_clock;
    auto const begun = Clock::now();
    std::size_t const before = body.size();
    while (body.size() < total && keep_on(body.size())) {
      auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
      std::size_t const due = std::min(total, before + rate * static_cast<std::size_t>(elapsed.count()) / 1000);
      if (body.size() >= due) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      auto more = read_some(std::min<std::size_t>(due - body.size(), 64 * 1024), limit);
      if (more.empty()) return;
      body += more;
    }
  }
  // True when the server closed the connection within `limit` without sending anything.
  bool closed_by_server(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
  }
  // True when the server sent something (or ended the stream) that has not been read.
  bool readable() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

inline std::string get(std::string const& target, bool keep_alive = false) {
  return "GET " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n" + (keep_alive ? "" : "connection: close\r\n") + "\r\n";
}

// Bytes whose value depends on their offset, so a download that skips or repeats a piece shows.
inline std::string patterned(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 0x9E3779B1u) >> 13);
  return s;
}

inline server::ServerConfig folder_config(std::filesystem::path const& folder) {
  server::ServerConfig c;
  c.folder = folder;
  return c;
}

}  // namespace vt::test
