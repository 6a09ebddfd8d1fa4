// A stand-in for the quick-tunnel client: prints what the real client prints on its output streams
// (log lines, the boxed public URL, the registration line, periodic log lines) for the scenario
// named by FAKE_CLOUDFLARED_SCENARIO, and records what it was started with into the file named by
// FAKE_CLOUDFLARED_RECORD. It never opens a network connection.
//
// Scenarios: normal, no-url, rate-limit, no-registration, early-exit, bad-url, crlf-split,
// invalid-utf8, flood, huge-line, never-exit. Tuning: FAKE_CLOUDFLARED_PERIOD_MS (periodic log
// lines, default 20), FAKE_CLOUDFLARED_EXIT_AFTER_MS (normal: exit with status 1 that long after
// registering), FAKE_CLOUDFLARED_SHOW_URL=1 (never-exit: print the URL and registration first),
// FAKE_CLOUDFLARED_GAP_MS (no-url: pause between its lines, default 15).
//
// Proxy mode, with any scenario, when FAKE_CLOUDFLARED_TLS_CERT and FAKE_CLOUDFLARED_TLS_KEY name
// PEM files: before printing anything it listens on 127.0.0.1:FAKE_CLOUDFLARED_PROXY_PORT (default
// 443), terminates TLS there with that certificate and forwards every connection to the local port
// of its "--url http://127.0.0.1:PORT" argument; the address it prints is then
// "https://" + FAKE_CLOUDFLARED_HOST (default selftest-fake.trycloudflare.com), which the test
// maps to 127.0.0.1 inside a private network namespace. This is its only network use, and it
// stays on loopback.
//
// Writes go straight to descriptors 1 and 2 with the default SIGPIPE disposition, like the real
// client: a reader that closes its pipe kills it at its next line.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

int env_int(char const* name, int fallback) {
  char const* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::string env_text(char const* name, char const* fallback = "") {
  char const* v = std::getenv(name);
  return v ? v : fallback;
}

void put(int fd, std::string const& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) std::exit(3);  // EPIPE with SIGPIPE ignored by someone: still die like the client
    done += static_cast<std::size_t>(n);
  }
}

std::string stamp() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

void log(int fd, std::string const& level, std::string const& message, char const* eol = "\n") {
  put(fd, stamp() + " " + level + " " + message + eol);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string random_host() {
  static char const* const words[] = {"amber", "brisk", "cedar", "delta", "ember", "fjord", "grove", "harbor",
                                      "island", "juniper", "kettle", "lumen", "meadow", "nimbus", "orbit"};
  std::random_device rd;
  std::string host;
  for (int i = 0; i < 4; ++i) host += std::string(words[rd() % 15]) + "-";
  return host + std::to_string(rd() % 1000);
}

void box(int fd, std::string const& url, char const* eol = "\n") {
  std::string const rule = "+" + std::string(76, '-') + "+";
  log(fd, "INF", rule, eol);
  log(fd, "INF", "|  Your quick tunnel is ready. Visit it at (it may take a moment to be reachable):  |", eol);
  log(fd, "INF", "|  " + url + std::string(url.size() < 72 ? 72 - url.size() : 1, ' ') + "|", eol);
  log(fd, "INF", rule, eol);
}

void banner(int fd) {
  log(fd, "INF", "Thank you for trying the quick tunnel. It has no uptime guarantee.");
  log(fd, "INF", "Requesting new quick tunnel...");
}

void registered(int fd, char const* eol = "\n") {
  log(fd, "INF", "Registered tunnel connection connIndex=0 location=test01 protocol=http2", eol);
}

[[noreturn]] void idle_forever() {
  for (;;) pause_ms(1000);
}

[[noreturn]] void periodic_forever(int fd, int exit_after_ms = -1, char const* eol = "\n") {
  int const period = env_int("FAKE_CLOUDFLARED_PERIOD_MS", 20);
  auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(exit_after_ms);
  for (int n = 0;; ++n) {
    if (exit_after_ms >= 0 && std::chrono::steady_clock::now() >= until) std::exit(1);
    log(fd, "DBG", "heartbeat n=" + std::to_string(n) + " connIndex=0", eol);
    pause_ms(period);
  }
}

// One entry per line: what a test can compare against what it started.
void write_record(std::string const& path, int argc, char** argv, std::string const& url) {
  if (path.empty()) return;
  std::string const tmp = path + ".tmp";
  std::string fds;  // listed before the record file adds a descriptor of its own
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(d)) fds += std::string("fd ") + e->d_name + "\n";
    ::closedir(d);
  }
  {
    std::ofstream out(tmp);
    out << "pid " << ::getpid() << "\n";
    out << "cwd " << std::filesystem::current_path().string() << "\n";
    int sig = 0;
    ::prctl(PR_GET_PDEATHSIG, &sig);
    out << "pdeathsig " << sig << "\n";
    out << "stdin " << std::filesystem::read_symlink("/proc/self/fd/0").string() << "\n";
    out << fds;
    struct sigaction act {};
    ::sigaction(SIGPIPE, nullptr, &act);
    out << "sigpipe " << (act.sa_handler == SIG_DFL ? "default" : "changed") << "\n";
    for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << "\n";
    for (char** e = environ; *e; ++e) out << "env " << *e << "\n";
    out << "url " << url << "\n";
  }
  std::filesystem::rename(tmp, path);
}

void normal(std::string const& url) {
  banner(2);
  box(2, url);
  registered(2);
  periodic_forever(2, env_int("FAKE_CLOUDFLARED_EXIT_AFTER_MS", -1));
}

void no_url(std::string const&) {
  // Fifteen numbered lines, alternating between the streams, spaced so they arrive in order.
  int const gap = env_int("FAKE_CLOUDFLARED_GAP_MS", 15);
  for (int i = 1; i <= 15; ++i) {
    log(i % 2 ? 1 : 2, "INF", "waiting line " + std::to_string(i) + (i % 2 ? " (stdout)" : " (stderr)"));
    pause_ms(gap);
  }
  idle_forever();
}

void rate_limit(std::string const&) {
  banner(2);
  log(2, "ERR", "Error unmarshaling quick tunnel response: status_code=\"429 Too Many Requests\"");
  log(2, "ERR", "failed to request quick tunnel: Tunnelstore request failed");
  std::exit(1);
}

void no_registration(std::string const& url) {
  banner(2);
  box(2, url);
  periodic_forever(2);
}

void early_exit(std::string const&) {
  log(2, "ERR", "Cannot determine default origin certificate path. No file cert.pem found");
  log(1, "INF", "exiting");
  std::exit(1);
}

void bad_url(std::string const&) {
  log(2, "INF", "plain address http://plain-host.trycloudflare.com is not captured");
  log(2, "INF", "too short https://.trycloudflare.com");
  log(2, "INF", "see https://example.com/docs then https://late-host.trycloudflare.com");
  idle_forever();
}

void crlf_split(std::string const& url) {
  banner(2);
  // The URL line arrives in three writes, the carriage return and line feed apart.
  auto const cut = url.size() / 2;
  put(2, stamp() + " INF |  " + url.substr(0, cut));
  pause_ms(30);
  put(2, url.substr(cut) + "  |\r");
  pause_ms(30);
  put(2, "\n");
  put(2, "\r\n");  // an empty line
  registered(2, "\r\n");
  periodic_forever(2, -1, "\r\n");
}

void invalid_utf8(std::string const& url) {
  // Standard error turns invalid before it shows an address; standard output is fine and shows
  // the real one a little later. Both streams then keep logging.
  log(2, "INF", "starting");
  log(2, "WRN", "bad bytes \xff\xfe here");
  box(2, "https://ignored-after-invalid.trycloudflare.com");
  pause_ms(100);
  box(1, url);
  registered(1);
  std::thread other([] { periodic_forever(2); });
  other.detach();
  periodic_forever(1);
}

void flood(std::string const& url) {
  std::string chunk;
  for (int i = 0; i < 500; ++i) chunk += stamp() + " DBG flood line " + std::to_string(i) + " xxxxxxxxxxxxxxxxxxxxxxxx\n";
  for (int i = 0; i < 100; ++i) put(2, chunk);  // about 4 MB before the URL
  box(2, url);
  registered(2);
  std::thread other([chunk] {
    for (;;) put(1, chunk);
  });
  other.detach();
  for (;;) put(2, chunk);
}

void huge_line(std::string const& url) {
  put(2, stamp() + " DBG " + std::string(8 << 20, 'x') + "\n");
  put(1, std::string(3 << 20, 'y'));  // an unfinished line on the other stream
  box(2, url);
  registered(2);
  periodic_forever(2);
}

void never_exit(std::string const& url) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(sig, SIG_IGN);
  if (env_int("FAKE_CLOUDFLARED_SHOW_URL", 0)) {
    box(2, url);
    registered(2);
  }
  idle_forever();
}

// ---- Proxy mode -------------------------------------------------------------------------------

bool send_all(int fd, char const* data, std::size_t size) {
  while (size > 0) {
    ssize_t const n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The local port of the "--url http://127.0.0.1:PORT" argument; -1 without one.
int forwarded_port(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    std::string const arg = argv[i];
    std::string const url = argv[i + 1];
    auto const colon = url.rfind(':');
    if (arg == "--url" && colon != std::string::npos) return std::atoi(url.c_str() + colon + 1);
  }
  return -1;
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int listen_loopback(int port) {
  int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int const one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in const addr = loopback(port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

int connect_loopback(int port) {
  int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in const addr = loopback(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Copies both ways until either side ends or is quiet for half a minute. The TLS side is polled
// only when OpenSSL holds no decrypted bytes of its own.
void relay(SSL* tls, int tls_fd, int plain_fd) {
  char buf[16384];
  for (;;) {
    pollfd fds[2] = {{tls_fd, POLLIN, 0}, {plain_fd, POLLIN, 0}};
    bool const buffered = SSL_pending(tls) > 0;
    if (!buffered && ::poll(fds, 2, 30000) <= 0) return;
    if (buffered || fds[0].revents) {
      int const n = SSL_read(tls, buf, sizeof buf);
      if (n <= 0 || !send_all(plain_fd, buf, static_cast<std::size_t>(n))) return;
    }
    if (fds[1].revents) {
      ssize_t const n = ::recv(plain_fd, buf, sizeof buf, 0);
      if (n <= 0 || SSL_write(tls, buf, static_cast<int>(n)) <= 0) return;
    }
  }
}

void serve_connection(SSL_CTX* ctx, int client_fd, int target_port) {
  timeval const quiet{30, 0};
  ::setsockopt(client_fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
  SSL* tls = SSL_new(ctx);
  SSL_set_fd(tls, client_fd);
  if (SSL_accept(tls) == 1) {
    int const plain_fd = connect_loopback(target_port);
    if (plain_fd >= 0) {
      relay(tls, client_fd, plain_fd);
      ::close(plain_fd);
    }
    SSL_shutdown(tls);
  }
  SSL_free(tls);
  ::close(client_fd);
}

// Runs on its own thread with SIGPIPE blocked (the connection threads inherit the mask), so a
// visitor that goes away mid-reply costs a connection, not the whole helper.
void accept_forever(SSL_CTX* ctx, int listen_fd, int target_port) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  for (;;) {
    int const fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(serve_connection, ctx, fd, target_port).detach();
  }
}

[[noreturn]] void proxy_failed(std::string const& why) {
  log(2, "ERR", "fake proxy: " + why);
  std::exit(1);
}

// In proxy mode: listens, starts forwarding and answers the address to print; none otherwise.
std::optional<std::string> start_proxy_if_asked(int argc, char** argv) {
  std::string const cert = env_text("FAKE_CLOUDFLARED_TLS_CERT");
  std::string const key = env_text("FAKE_CLOUDFLARED_TLS_KEY");
  if (cert.empty() || key.empty()) return std::nullopt;
  int const target_port = forwarded_port(argc, argv);
  if (target_port <= 0) proxy_failed("no --url http://127.0.0.1:PORT argument");
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
    proxy_failed("cannot load " + cert + " and " + key);
  int const listen_port = env_int("FAKE_CLOUDFLARED_PROXY_PORT", 443);
  int const listen_fd = listen_loopback(listen_port);
  if (listen_fd < 0) proxy_failed("cannot listen on 127.0.0.1:" + std::to_string(listen_port));
  std::thread(accept_forever, ctx, listen_fd, target_port).detach();
  return "https://" + env_text("FAKE_CLOUDFLARED_HOST", "selftest-fake.trycloudflare.com");
}

}  // namespace

int main(int argc, char** argv) {
  std::string const url =
      start_proxy_if_asked(argc, argv).value_or("https://" + random_host() + ".trycloudflare.com");
  std::string const scenario = env_text("FAKE_CLOUDFLARED_SCENARIO", "normal");
  write_record(env_text("FAKE_CLOUDFLARED_RECORD"), argc, argv, url);
  std::map<std::string, std::function<void(std::string const&)>> const scenarios{
      {"normal", normal},         {"no-url", no_url},         {"rate-limit", rate_limit},
      {"no-registration", no_registration}, {"early-exit", early_exit}, {"bad-url", bad_url},
      {"crlf-split", crlf_split}, {"invalid-utf8", invalid_utf8}, {"flood", flood},
      {"huge-line", huge_line},   {"never-exit", never_exit}};
  auto it = scenarios.find(scenario);
  if (it == scenarios.end()) {
    log(2, "ERR", "unknown scenario " + scenario);
    return 2;
  }
  it->second(url);
  return 0;
}
