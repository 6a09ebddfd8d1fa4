#include "desktop/guard_listener.hpp"

#include "desktop/handover.hpp"
#include "platform/task_end.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <list>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace vt::desktop {

namespace {

// Connections that may be pending at once. A new one pushes out the oldest, so a flood of silent
// peers costs a bounded number of descriptors and still cannot lock out a real second start.
constexpr std::size_t kMaxPendingConnections = 8;

// One GSource attached to a main context, destroyed with its owner.
class SourceHandle {
 public:
  SourceHandle() = default;
  SourceHandle(GSource* source, GMainContext* context) : source_(source) { g_source_attach(source_, context); }
  SourceHandle(SourceHandle&& o) noexcept : source_(std::exchange(o.source_, nullptr)) {}
  SourceHandle& operator=(SourceHandle&& o) noexcept {
    if (this != &o) {
      reset();
      source_ = std::exchange(o.source_, nullptr);
    }
    return *this;
  }
  ~SourceHandle() { reset(); }

  void reset() {
    if (source_ == nullptr) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }

 private:
  GSource* source_ = nullptr;
};

uid_t peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return static_cast<uid_t>(-1);
  return cred.uid;
}

class Listener;

// One peer: reads its frame until it is complete, refused, closed or timed out.
struct Connection {
  Listener* owner = nullptr;
  platform::UniqueFd fd;
  HandoverReader reader;
  SourceHandle readable;
  SourceHandle timeout;
};

class Listener final : public SingleInstanceGuard {
 public:
  Listener(platform::UniqueFd lock, platform::UniqueFd listening, std::filesystem::path socket_path,
           SingleInstanceGuard::OnSecond on_second, GuardOptions const& options)
      : lock_(std::move(lock)),
        listening_(std::move(listening)),
        socket_path_(std::move(socket_path)),
        on_second_(std::move(on_second)),
        options_(options),
        context_(g_main_context_ref_thread_default()) {
    accept_source_ = SourceHandle(watch(listening_.get(), &Listener::on_acceptable, this), context_);
  }

  ~Listener() override {
    connections_.clear();
    accept_source_.reset();
    ::unlink(socket_path_.c_str());
    g_main_context_unref(context_);
  }

 private:
  static GSource* watch(int fd, gboolean (*fn)(gint, GIOCondition, gpointer), void* data) {
    GSource* source = g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(fn)), data, nullptr);
    return source;
  }

  static gboolean on_acceptable(gint, GIOCondition, gpointer data) {
    static_cast<Listener*>(data)->accept_all();
    return G_SOURCE_CONTINUE;
  }

  void accept_all() {
    for (;;) {
      platform::UniqueFd fd(::accept4(listening_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd.valid()) return;  // EAGAIN, or a peer that already left; the source fires again
      // Another user must not steer this instance: its connection is closed unheard.
      if (peer_uid(fd.get()) != options_.peer_uid) continue;
      if (connections_.size() >= kMaxPendingConnections) connections_.pop_front();
      auto& c = connections_.emplace_back();
      c.owner = this;
      c.fd = std::move(fd);
      c.readable = SourceHandle(watch(c.fd.get(), &Listener::on_readable, &c), context_);
      GSource* timer = g_timeout_source_new(static_cast<guint>(options_.connection_timeout_ms));
      g_source_set_callback(timer, &Listener::on_timeout, &c, nullptr);
      c.timeout = SourceHandle(timer, context_);
    }
  }

  static gboolean on_timeout(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->owner->drop(c);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->owner->read_from(c);
    return G_SOURCE_CONTINUE;  // a dropped connection has destroyed its source already
  }

  void read_from(Connection* c) {
    char buf[4096];
    for (;;) {
      ssize_t const n = ::recv(c->fd.get(), buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(c);  // closed before the frame was whole, or failed
      auto const state = c->reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      if (state == HandoverReader::State::refused) return drop(c);
      if (state == HandoverReader::State::complete) return finish(c);
    }
  }

  void finish(Connection* c) {
    Handover handover = c->reader.handover();
    // The acknowledgement is two bytes into an empty socket buffer: it cannot block.
    ::send(c->fd.get(), kHandoverAck.data(), kHandoverAck.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    drop(c);
    if (!on_second_) return;
    guarded_call("second start handler", [&] { on_second_(handover.args, handover.working_dir); });
  }

  void drop(Connection* c) {
    connections_.remove_if([c](Connection const& x) { return &x == c; });
  }

  platform::UniqueFd lock_;
  platform::UniqueFd listening_;
  std::filesystem::path socket_path_;
  SingleInstanceGuard::OnSecond on_second_;
  GuardOptions options_;
  GMainContext* context_;
  SourceHandle accept_source_;
  std::list<Connection> connections_;
};

}  // namespace

std::unique_ptr<SingleInstanceGuard> make_guard_listener(platform::UniqueFd lock, platform::UniqueFd listening,
                                                         std::filesystem::path socket_path,
                                                         SingleInstanceGuard::OnSecond on_second,
                                                         GuardOptions const& options) {
  return std::make_unique<Listener>(std::move(lock), std::move(listening), std::move(socket_path),
                                    std::move(on_second), options);
}

}  // namespace vt::desktop
