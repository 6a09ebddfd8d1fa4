#define BOOST_PROCESS_USE_STD_FS
#include "integration/upload_client.hpp"

#include "server/upload/upload_clock.hpp"

#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/stdio.hpp>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace vt::test {

void UploadServerTest::SetUp() {
  env.set("XDG_DATA_HOME", tree.folder("data").string());
  auto [sender, receiver] = make_unbounded_channel<server::UploadNotice>(io.context().get_executor());
  notices.emplace(std::move(receiver));
  server::ServerConfig config;
  config.folder = tree.folder("share");
  config.allow_uploads = true;
  config.upload_notices = std::move(sender);
  configure(config);
  server.emplace(io, std::move(config));
  uploads = server->state().uploads_dir.value();
}

namespace fs = std::filesystem;
namespace bp = boost::process::v2;
using namespace std::chrono_literals;

namespace {
std::atomic<std::chrono::seconds::rep> g_skew{0};
std::chrono::steady_clock::time_point skewed_now() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(g_skew.load());
}
}  // namespace

ClockSkew::ClockSkew() { server::set_upload_clock(&skewed_now); }
ClockSkew::~ClockSkew() {
  server::set_upload_clock(nullptr);
  g_skew = 0;
}
void ClockSkew::advance(std::chrono::seconds by) { g_skew += by.count(); }

std::string chunk_target(std::string const& id, std::uint64_t offset, std::uint64_t total, std::string const& name,
                         std::string const& path) {
  std::string target = "/__upload-chunk?name=" + name + "&uploadId=" + id + "&offset=" + std::to_string(offset) +
                       "&total=" + std::to_string(total);
  return path.empty() ? target : target + "&path=" + path;
}

fs::path driver_path() {
  char const* build = std::getenv("VT_BUILD_DIR");
  return build ? fs::path(build) / "src/devtools/vantorel-serve-folder" : fs::path();
}

DriverChild::DriverChild(std::string const& program, std::vector<std::string> const& args) : in_(ioc_), out_(ioc_) {
  fs::path const exe = program.find('/') != std::string::npos ? fs::path(program) : bp::environment::find_executable(program);
  process_.emplace(ioc_, exe, args, bp::process_stdio{in_, out_, {}});
  std::string line;
  boost::system::error_code ec;
  asio::read_until(out_, asio::dynamic_buffer(line), '\n', ec);
  port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
}

DriverChild::~DriverChild() {
  boost::system::error_code ignored;
  in_.close(ignored);
  auto const deadline = std::chrono::steady_clock::now() + 10s;
  auto running = [&] { return process_->running(ignored) && !ignored; };
  while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  if (running()) process_->terminate(ignored);
  process_->wait(ignored);
}

fs::path DriverChild::seen_by_child(fs::path const& path) const {
  return fs::path("/proc") / std::to_string(process_->id()) / "root" / path.relative_path();
}

void DriverChild::kill() {
  boost::system::error_code ignored;
  process_->terminate(ignored);  // SIGKILL on POSIX
  process_->wait(ignored);
}

int DriverChild::stop(int signal) {
  if (::kill(process_->id(), signal) != 0) return -1;
  boost::system::error_code ec;
  int const code = process_->wait(ec);
  return ec ? -1 : code;
}

PieceClient::PieceClient(std::uint16_t port) : socket_(ioc_) {
  socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
}

void PieceClient::send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

void PieceClient::end_sending() { socket_.shutdown(asio::ip::tcp::socket::shutdown_send); }

std::string PieceClient::read_head(std::chrono::milliseconds limit) {
  std::string head;
  // One byte at a time, so that nothing after the head is taken from the socket.
  std::function<void()> read_more = [&] {
    head.resize(head.size() + 1);
    asio::async_read(socket_, asio::buffer(&head.back(), 1), [&](boost::system::error_code ec, std::size_t n) {
      head.resize(head.size() - 1 + n);
      if (!ec && !head.ends_with("\r\n\r\n")) read_more();
    });
  };
  read_more();
  ioc_.restart();
  ioc_.run_for(limit);
  return head;
}

RawResponse PieceClient::response(std::chrono::milliseconds limit) {
  std::string out;
  char buf[16 * 1024];
  std::function<void()> read_more = [&] {
    socket_.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
      out.append(buf, n);
      if (!ec) read_more();
    });
  };
  read_more();
  ioc_.restart();
  ioc_.run_for(limit);
  return parse_response(out);
}

std::string post_head(std::string const& target, std::uint64_t content_length, std::string const& extra_headers) {
  return "POST " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\ncontent-length: " +
         std::to_string(content_length) + "\r\n" + extra_headers + "\r\n";
}

RawResponse post(std::uint16_t port, std::string const& target, std::string const& body,
                 std::string const& extra_headers) {
  PieceClient client(port);
  client.send(post_head(target, body.size(), extra_headers));
  client.send(body);
  return client.response();
}

std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint64_t x = 88172645463325252ull + seed;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

}  // namespace vt::test
