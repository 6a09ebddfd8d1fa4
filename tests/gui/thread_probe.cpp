// Preloaded into the program under test (LD_PRELOAD). Two jobs, both in the one process named by
// VT_THREAD_PROBE_PROGRAM; every other process that inherits the preload sees plain pass-through:
// - a thread other than the main one that queues work for the main loop (the default main
//   context) is held for 100 ms right after, so the loop runs that work, and lets go of what the
//   work held, before the worker lets go of its own copies: the order in which a worker ends up
//   releasing the last reference;
// - every release of a script-message reply, of a JavaScript context or of a JavaScript value
//   made off the main thread is written to VT_THREAD_PROBE_LOG as an "off-thread" line with its
//   stack; at exit a "seen" line counts what the probe saw, so a test knows it was really loaded.
//
// Built without sanitizers: it must not bring a sanitizer runtime into the processes it reaches.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <glib-object.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace {

bool active = false;
char const* log_path = nullptr;
std::atomic<long> main_releases{0}, off_releases{0}, held_posts{0};
constexpr char const* kWatchedNames[] = {"JSCContext", "JSCValue"};
std::atomic<GType> watched_types[2];  // each once registered

bool on_main_thread() { return syscall(SYS_gettid) == getpid(); }

void write_line(char const* text, void* const* frames, int depth) {
  int fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, text, std::strlen(text));
  (void)ignored;
  if (frames != nullptr) backtrace_symbols_fd(frames, depth, fd);
  close(fd);
}

void record_release(char const* what) {
  if (on_main_thread()) {
    main_releases.fetch_add(1);
    return;
  }
  off_releases.fetch_add(1);
  char line[160];
  std::snprintf(line, sizeof line, "off-thread %s release on thread %ld\n", what, static_cast<long>(syscall(SYS_gettid)));
  void* frames[32];
  write_line(line, frames, backtrace(frames, 32));
}

// The definition that the preloaded one stands in front of, looked up at its first call.
template <class F>
F* next(std::atomic<F*>& real, char const* name) {
  if (F* known = real.load(std::memory_order_acquire)) return known;
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    std::fprintf(stderr, "thread probe: no %s to forward to\n", name);
    std::abort();
  }
  real.store(reinterpret_cast<F*>(found), std::memory_order_release);
  return reinterpret_cast<F*>(found);
}

#define NEXT(name) next(real_##name, #name)

__attribute__((constructor)) void start_probe() {
  char const* program = std::getenv("VT_THREAD_PROBE_PROGRAM");
  log_path = std::getenv("VT_THREAD_PROBE_LOG");
  active = program != nullptr && log_path != nullptr && std::strcmp(program, program_invocation_short_name) == 0;
  // What this program starts (its web process, its helpers) runs without the probe.
  if (active) unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) void end_probe() {
  if (!active) return;
  char line[160];
  std::snprintf(line, sizeof line, "seen main-thread releases %ld, off-thread releases %ld, held posts %ld\n",
           main_releases.load(), off_releases.load(), held_posts.load());
  write_line(line, nullptr, 0);
}

// ---- queued work ------------------------------------------------------------------------------

void hold_after_post(GMainContext* context) {
  if (!active || on_main_thread()) return;
  if (context != nullptr && context != g_main_context_default()) return;
  held_posts.fetch_add(1);
  timespec pause{0, 100 * 1000 * 1000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

bool watched(gpointer object) {
  if (!active || object == nullptr) return false;
  GType const type = G_TYPE_FROM_INSTANCE(object);
  for (std::size_t i = 0; i < std::size(kWatchedNames); ++i) {
    GType known = watched_types[i].load();
    if (known == 0) {
      known = g_type_from_name(kWatchedNames[i]);
      watched_types[i].store(known);
    }
    if (known != 0 && type == known) return true;
  }
  return false;
}

std::atomic<guint (*)(GSource*, GMainContext*)> real_g_source_attach;
std::atomic<guint (*)(gint, GSourceFunc, gpointer, GDestroyNotify)> real_g_idle_add_full;
std::atomic<guint (*)(GSourceFunc, gpointer)> real_g_idle_add;
std::atomic<void (*)(GMainContext*, gint, GSourceFunc, gpointer, GDestroyNotify)> real_g_main_context_invoke_full;
std::atomic<void (*)(gpointer)> real_g_object_unref;
std::atomic<void (*)(WebKitScriptMessageReply*)> real_webkit_script_message_reply_unref;

}  // namespace

extern "C" {

guint g_source_attach(GSource* source, GMainContext* context) {
  guint id = NEXT(g_source_attach)(source, context);
  hold_after_post(context);
  return id;
}

guint g_idle_add_full(gint priority, GSourceFunc function, gpointer data, GDestroyNotify notify) {
  guint id = NEXT(g_idle_add_full)(priority, function, data, notify);
  hold_after_post(nullptr);
  return id;
}

guint g_idle_add(GSourceFunc function, gpointer data) {
  guint id = NEXT(g_idle_add)(function, data);
  hold_after_post(nullptr);
  return id;
}

void g_main_context_invoke_full(GMainContext* context, gint priority, GSourceFunc function, gpointer data,
                                GDestroyNotify notify) {
  NEXT(g_main_context_invoke_full)(context, priority, function, data, notify);
  hold_after_post(context);
}

// ---- releases ---------------------------------------------------------------------------------

void g_object_unref(gpointer object) {
  if (watched(object)) record_release(G_OBJECT_TYPE_NAME(object));
  NEXT(g_object_unref)(object);
}

void webkit_script_message_reply_unref(WebKitScriptMessageReply* reply) {
  if (active) record_release("WebKitScriptMessageReply");
  NEXT(webkit_script_message_reply_unref)(reply);
}

}  // extern "C"
