#include "platform/sleep_inhibitor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <memory>

namespace vt::platform {

// Every failure means the same to the caller (no lock), so no GError is collected.

namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManagerInterface[] = "org.freedesktop.login1.Manager";

// A connection of our own rather than GIO's shared one, which stays tied to the bus it first met.
// The socket's time-out bounds every read of the set-up (authentication, the bus's Hello reply),
// which GIO itself would wait on without limit.
GObjectPtr<GDBusConnection> connect_system_bus(std::chrono::milliseconds timeout) {
  std::unique_ptr<gchar, GFree> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
  if (!address) return nullptr;
  GObjectPtr<GIOStream> stream(g_dbus_address_get_stream_sync(address.get(), nullptr, nullptr, nullptr));
  if (!stream) return nullptr;
  if (G_IS_SOCKET_CONNECTION(stream.get())) {
    auto const seconds = std::chrono::ceil<std::chrono::seconds>(timeout).count();
    g_socket_set_timeout(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream.get())),
                         static_cast<guint>(seconds < 1 ? 1 : seconds));
  }
  auto const flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return GObjectPtr<GDBusConnection>(
      g_dbus_connection_new_sync(stream.get(), nullptr, flags, nullptr, nullptr, nullptr));
}

// The descriptor that the reply's handle names; every other descriptor that came along is closed.
std::optional<UniqueFd> take_handle(GVariant* reply, GUnixFDList* fds) {
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  gint count = 0;
  std::unique_ptr<gint, GFree> owned(g_unix_fd_list_steal_fds(fds, &count));
  std::optional<UniqueFd> taken;
  for (gint i = 0; i < count; ++i) {
    UniqueFd fd(owned.get()[i]);
    if (i == index) taken = std::move(fd);
  }
  return taken;
}

}  // namespace

std::optional<UniqueFd> inhibit_sleep(std::string const& why, std::chrono::milliseconds timeout) {
  auto connection = connect_system_bus(timeout);
  if (!connection) return std::nullopt;
  GUnixFDList* fds = nullptr;
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_with_unix_fd_list_sync(
      connection.get(), kLogindName, kLogindPath, kManagerInterface, "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", "Vantorel", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr, &fds, nullptr, nullptr));
  GObjectPtr<GUnixFDList> fd_list(fds);
  std::optional<UniqueFd> lock;
  if (reply && fd_list) lock = take_handle(reply.get(), fd_list.get());
  // The lock lives on in its descriptor; the connection is not needed for it.
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  return lock;
}

}  // namespace vt::platform
