#pragma once
// Helpers of the upload tests: a client that sends a request in pieces (so a test can act while
// an upload is in flight, or cut its body off), and a view of what an uploads folder holds.
#include "integration/live_server.hpp"
#include "support/eventually.hpp"
#include "support/folder_entries.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <boost/process/v2/process.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vt::test {

// A live server sharing "share" with uploads on, its notices kept, and a private data folder for
// the log. Tests run one at a time on the fixture's own threads.
class UploadServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Changes the server's configuration before it starts.
  virtual void configure(server::ServerConfig&) {}
  std::uint16_t port() const { return server->port(); }
  // The server's open chunked uploads, locked while the handle lives.
  server::ChunkUploads::Locked chunk_table() { return io.run(server->state().chunk_uploads.lock()); }

  ScopedEnv env;  // before the server: the server reads it, and stops before it is restored
  TempTree tree;
  IoThreads io;
  std::optional<UnboundedReceiver<server::UploadNotice>> notices;
  std::optional<LiveServer> server;
  std::filesystem::path uploads;
};

// While it lives, the clock that ages open chunked uploads runs ahead of the real one by what
// advance() added. One at a time (it swaps a process-wide clock).
class ClockSkew {
 public:
  ClockSkew();
  ~ClockSkew();
  ClockSkew(ClockSkew const&) = delete;
  ClockSkew& operator=(ClockSkew const&) = delete;
  void advance(std::chrono::seconds by);
};

// "/__upload-chunk?..." for one chunk, with `path` when it is not empty.
std::string chunk_target(std::string const& id, std::uint64_t offset, std::uint64_t total,
                         std::string const& name = "big.bin", std::string const& path = "");

// One connection to 127.0.0.1:port, written and read synchronously. Not thread-safe.
class PieceClient {
 public:
  explicit PieceClient(std::uint16_t port);
  void send(std::string_view bytes);
  // Half-close: the server sees the end of the request stream.
  void end_sending();
  // Reads one response head, through its blank line (an interim "100 Continue", say); what came
  // by the limit when it did not end.
  std::string read_head(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads until the server closes or the limit passes, and parses the response.
  RawResponse response(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  asio::io_context ioc_;
  asio::ip::tcp::socket socket_;
};

// The development driver vantorel-serve-folder of this build (empty when VT_BUILD_DIR is unset).
std::filesystem::path driver_path();

// A child that ends by exec'ing the driver: its first output line is the port; closing its
// standard input stops it. Not thread-safe.
class DriverChild {
 public:
  DriverChild(std::string const& program, std::vector<std::string> const& args);
  ~DriverChild();
  std::uint16_t port() const { return port_; }
  // A path as the child sees it, through its own mount namespace.
  std::filesystem::path seen_by_child(std::filesystem::path const& path) const;
  // SIGKILL, as a crash or a power cut would end it: no clean-up runs.
  void kill();
  // Sends `signal` and waits for the child to end: its exit code, -1 when it could not be told.
  int stop(int signal);

 private:
  asio::io_context ioc_;
  asio::writable_pipe in_;
  asio::readable_pipe out_;
  std::optional<boost::process::v2::process> process_;
  std::uint16_t port_ = 0;
};

// "POST {target} HTTP/1.1" with host, connection: close, content-length and extra header lines.
std::string post_head(std::string const& target, std::uint64_t content_length, std::string const& extra_headers = {});

// A POST with exactly `body` as its body.
RawResponse post(std::uint16_t port, std::string const& target, std::string const& body,
                 std::string const& extra_headers = {});

// Deterministic bytes of every value, NUL included.
std::string pattern_bytes(std::size_t n, unsigned seed = 1);

}  // namespace vt::test
