#include "server/server.hpp"

#include "core/blocking.hpp"
#include "core/os_error.hpp"
#include "platform/resource_limits.hpp"
#include "platform/task_end.hpp"
#include "platform/unique_fd.hpp"
#include "server/arrivals.hpp"
#include "server/connection/connection_table.hpp"
#include "server/connection/http_session.hpp"
#include "server/startup_cleanup.hpp"
#include "server/thumb/thumb_jobs.hpp"
#include "server/upload/upload_common.hpp"

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <variant>

namespace vt::server {

namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

// A connection or the serving loop that ended by an exception or a panic goes to the log like any
// task's end; the serving loop's failure is also printed on standard error, as the server always
// reported it.
void report_task_error(char const* what, std::exception_ptr e, bool on_stderr) noexcept {
  if (!e) return;
  try {
    log_task_end(std::string("server ") + what, e);
    if (on_stderr) std::fprintf(stderr, "[server] stopped with error: %s\n", task_error_text(e).c_str());
  } catch (...) {
    // Out of memory for the text: nothing more can be said.
  }
}

// Out of descriptors or kernel memory: the pending connection stays queued and the listener stays
// readable, so accepting again at once would spin. Pause, longer each time, until one frees.
bool out_of_resources(boost::system::error_code ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

std::chrono::milliseconds next_accept_pause(std::chrono::milliseconds last) {
  constexpr std::chrono::milliseconds kFirst{5}, kLongest{500};
  return last.count() == 0 ? kFirst : std::min(last * 2, kLongest);
}

// Where connections run: executors taken in turn. A context run by one thread needs no strand; a
// shared one gets a strand per connection (one made from the acceptor's strand would serialise
// them all).
struct ConnectionExecutors {
  std::vector<asio::any_io_executor> list;
  bool single_threaded = false;

  asio::any_io_executor for_turn(std::size_t turn) const {
    auto const& io = list[turn % list.size()];
    return single_threaded ? io : asio::any_io_executor(asio::make_strand(io));
  }
};

// A descriptor held back for the moment the process has none left, so that a waiting connection
// can still be taken and told to come back: given up for the one accept, it becomes that
// connection's, and is taken again once a descriptor is free. (Stopping to accept before the last
// descriptor would need the count of free ones, which other threads change at any time.) Used by
// the accept loop only, but for `answering`, which the answered connection's task clears.
class SpareDescriptor {
 public:
  SpareDescriptor() { take(); }

  // Taken again where it is missing; false while no descriptor is free.
  bool take() {
    if (!fd_.valid()) fd_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return fd_.valid();
  }
  // Gives the spare up for one accept without a wait; no_descriptors when there is none to give.
  tcp::socket accept_with_it(tcp::acceptor& acceptor, asio::any_io_executor ex, boost::system::error_code& ec) {
    if (!take()) {
      ec = asio::error::no_descriptors;
      return tcp::socket(ex);
    }
    fd_.reset();
    tcp::socket socket = acceptor.accept(ex, ec);
    if (ec) take();
    return socket;
  }
  // The connection taken with it is being answered: it comes back when that connection closes.
  std::shared_ptr<std::atomic<bool>> const answering = std::make_shared<std::atomic<bool>>(false);

 private:
  platform::UniqueFd fd_;
};

// Connections being told to come back, each holding a descriptor until its client has the answer.
// Past this many (a peer that keeps opening connections beyond its share) more are answered at
// once and closed without lingering, or answering would hold descriptors without bound.
constexpr std::size_t kMostRefusing = 64;

// Tells the client to come back (503 with retry-after) on the socket's own executor; `ended` runs
// when the connection has closed.
template <typename Ended>
void refuse(tcp::socket socket, SessionLimits const& limits, Ended ended) {
  auto ex = socket.get_executor();
  asio::co_spawn(ex, refuse_connection(std::move(socket), limits), [ended](std::exception_ptr e) {
    report_task_error("refusal", e, false);
    ended();
  });
}

// The connection is made, enters the table and is served on its own thread (see Arrivals), so
// that what it allocates (its record and stream, its node in the table's line, its task) comes
// from that thread's heap and goes back to it whole. Its place was kept before, on the accepting
// thread, so that accepting never runs ahead of the table.
Arrivals::Start connection_start(std::shared_ptr<ServerState> state, std::shared_ptr<ConnectionTable> table,
                                 SessionLimits limits) {
  return [state = std::move(state), table = std::move(table), limits = std::move(limits)](Arrivals::Arrival arrival) {
    auto ex = arrival.socket.get_executor();
    auto connection = std::make_shared<Connection>(std::move(arrival.socket), arrival.peer);
    // The server stopped meanwhile: told at once, as nothing will serve it.
    if (!table->enter(connection, arrival.turn, arrival.accepted))
      return refuse_connection_at_once(connection->stream.release_socket());
    asio::co_spawn(ex, run_http_session(connection, state, table, limits), [table, connection](std::exception_ptr e) {
      report_task_error("connection", e, false);
      table->remove(*connection);
    });
  };
}

awaitable<void> accept_loop(tcp::acceptor& acceptor, ConnectionExecutors executors, std::shared_ptr<ServerState> state,
                            std::shared_ptr<ConnectionTable> table, SessionLimits limits) {
  // A closed connection gives its descriptor back once its own task has run; an answered one once
  // its client has read the answer, usually at once.
  constexpr std::chrono::milliseconds kAfterClosing{1}, kWhileAnswering{2}, kRetakeSpare{10};
  asio::steady_timer pause_timer(acceptor.get_executor());
  std::chrono::milliseconds backoff{0};
  SpareDescriptor spare;
  auto refusing = std::make_shared<std::atomic<std::size_t>>(0);
  boost::system::error_code ignored;
  acceptor.non_blocking(true, ignored);  // for the accept made with the spare, which must not wait
  std::vector<std::shared_ptr<Arrivals>> arrivals;
  for (auto const& thread : executors.list)
    arrivals.push_back(Arrivals::create(thread, connection_start(state, table, limits)));
  std::size_t turn = 0;
  auto const offer = [&](tcp::socket socket) {
    boost::system::error_code peer_ec, ignored;
    auto const peer = socket.remote_endpoint(peer_ec);
    if (peer_ec) return;  // already gone
    socket.set_option(tcp::no_delay(true), ignored);  // replies are whole writes; never wait for an ack
    if (table->reserve(peer.address()))
      return arrivals[turn % arrivals.size()]->add({std::move(socket), peer.address(), turn, ConnectionClock::now()});
    if (refusing->load() >= kMostRefusing) return refuse_connection_at_once(std::move(socket));
    refusing->fetch_add(1);
    refuse(std::move(socket), limits, [refusing] { refusing->fetch_sub(1); });
  };
  for (;; ++turn) {
    if (!spare.take()) {
      // Without a spare a shortage would leave connections unanswered: it is taken again as soon
      // as a descriptor frees, whether or not connections come meanwhile.
      using namespace asio::experimental::awaitable_operators;
      pause_timer.expires_after(kRetakeSpare);
      auto const woke = co_await (acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(use_awaitable)) ||
                                  pause_timer.async_wait(asio::as_tuple(use_awaitable)));
      bool const stopped = std::visit([](auto const& waited) { return !!std::get<0>(waited); }, woke);
      if (stopped || !acceptor.is_open()) co_return;
      if (woke.index() == 1) continue;  // nothing came meanwhile: the spare is tried again
    }
    auto ex = executors.for_turn(turn);
    auto [ec, socket] = co_await acceptor.async_accept(ex, asio::as_tuple(use_awaitable));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec && out_of_resources(ec)) {
      // Linux takes the descriptor before it looks at the queue, so this says nothing of a
      // connection waiting: until one does, there is nothing to take or to make room for.
      auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(use_awaitable));
      if (waited || !acceptor.is_open()) co_return;
      socket = spare.accept_with_it(acceptor, ex, ec);
      if (!ec) {
        // One that has waited for its client gives way to it; or it is told to come back on the
        // spare's descriptor, which returns once it is answered.
        backoff = {};
        if (table->make_room()) {
          offer(std::move(socket));
        } else {
          spare.answering->store(true);
          refuse(std::move(socket), limits, [answering = spare.answering] { answering->store(false); });
        }
        continue;
      }
    }
    if (ec && out_of_resources(ec)) {
      // No spare to give: it answers another connection, or other work took every descriptor.
      // One that has waited for its client gives way, or the connection waits in the queue.
      auto const wait = table->make_room()          ? kAfterClosing
                        : spare.answering->load() ? kWhileAnswering
                                                  : (backoff = next_accept_pause(backoff));
      pause_timer.expires_after(wait);
      auto [waited] = co_await pause_timer.async_wait(asio::as_tuple(use_awaitable));
      if (waited) co_return;  // shutdown
      continue;
    }
    backoff = {};
    if (ec) continue;  // a connection that failed during accept (reset by the client)
    offer(std::move(socket));
  }
}

// Every thread that served the burst gives back the free top of its own heap, which the rest
// of the release cannot reach: the connection threads, the blocking pool's and the thumbnail
// workers'.
void release_every_threads_free_memory(std::vector<asio::any_io_executor> const& connection_threads) {
  for (auto const& ex : connection_threads) asio::post(ex, platform::release_this_threads_free_memory);
  blocking_pool().post_to_every_thread(platform::release_this_threads_free_memory);
  thumbnail_pool().post_to_every_thread(platform::release_this_threads_free_memory);
}

// After a burst of load the allocator keeps what the connections and their requests freed, for
// reuse that may never come; once the server has been quiet for a moment it goes back.
awaitable<void> release_memory_after_load(std::shared_ptr<ConnectionTable> table,
                                          std::vector<asio::any_io_executor> connection_threads) {
  constexpr auto kQuiet = std::chrono::seconds(2);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::uint64_t seen = table->activity();
  bool loaded = false;
  for (;;) {
    timer.expires_after(kQuiet);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(use_awaitable));
    if (ec) co_return;
    std::uint64_t const now = table->activity();
    if (now != seen) {
      seen = now;
      loaded = true;
    } else if (loaded) {
      loaded = false;
      release_every_threads_free_memory(connection_threads);
      co_await run_blocking(platform::release_free_memory);
    }
  }
}

ConnectionCaps connection_caps(SessionLimits const& limits) {
  ConnectionCaps caps{limits.max_descriptors, limits.max_per_address};
  if (caps.descriptors == 0) {
    auto const descriptors = platform::open_file_limit();
    caps.descriptors = connections_for_descriptors(descriptors ? *descriptors : 1024);
  }
  return caps;
}

awaitable<void> wait_shutdown_signal(std::shared_ptr<OneShotEvent> shutdown) { co_await shutdown->wait(); }

// Serves until the shutdown signal, then stops accepting and waits for requests in flight.
awaitable<void> run_server_task(tcp::acceptor acceptor, ConnectionExecutors executors,
                                std::shared_ptr<ServerState> state, std::shared_ptr<OneShotEvent> shutdown,
                                std::shared_ptr<ConnectionTable> table, std::shared_ptr<OneShotEvent> drained,
                                SessionLimits limits) {
  using namespace asio::experimental::awaitable_operators;
  auto connection_threads = executors.list;
  co_await (accept_loop(acceptor, std::move(executors), state, table, std::move(limits)) ||
            wait_shutdown_signal(shutdown) || release_memory_after_load(table, std::move(connection_threads)));
  boost::system::error_code ignored;
  acceptor.close(ignored);  // new connections are refused from here on
  // Archives and thumbnails still being made are for replies that may never be read: they end
  // now, their requests answer at once, and the stop is not held up by them.
  state->job_cancels.cancel_all();
  state->thumb_memory->close();
  table->stop();
  co_await drained->wait();
}

Result<tcp::acceptor> bind_listener(asio::any_io_executor ex, bool bind_all) {
  boost::system::error_code ec;
  tcp::acceptor acceptor(ex);
  tcp::endpoint const endpoint(asio::ip::make_address_v4(bind_all ? "0.0.0.0" : "127.0.0.1"), 0);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return acceptor;
}

// The executor under the caller's strand, if it runs on one: the server's own strands are made
// from it, never nested in a strand that would serialise them.
asio::any_io_executor plain_executor(asio::any_io_executor caller) {
  if (auto const* s = caller.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
  if (auto const* s = caller.target<asio::strand<asio::any_io_executor>>()) return plain_executor(s->get_inner_executor());
  return caller;
}

struct PreparedFolder {
  fs::path root;
  std::optional<fs::path> uploads_dir;
};

// Blocking start-up work: clean leftovers, check and canonicalise the folder, prepare _uploads.
Result<PreparedFolder> prepare_folder(ServerConfig const& config) {
  std::error_code ec;
  fs::path const temp = fs::temp_directory_path(ec);
  if (!ec) purge_stale_zip_folders(temp);

  if (!fs::is_directory(config.folder, ec) || ec) return fail("无法读取文件夹：" + config.folder.string());
  PreparedFolder out;
  out.root = fs::canonical(config.folder, ec);
  if (ec) out.root = config.folder;
  if (config.allow_uploads) {
    out.uploads_dir = out.root / "_uploads";
    fs::create_directories(*out.uploads_dir, ec);
    purge_partial_uploads(*out.uploads_dir);
  }
  return out;
}

}  // namespace

awaitable<Result<ServerHandle>> start_server(ServerConfig config) {
  auto prepare = [&config] { return prepare_folder(config); };
  auto prepared = co_await run_blocking(std::move(prepare));
  if (!prepared) co_return prepared.error();

  auto state = std::make_shared<ServerState>();
  state->root = std::move(prepared->root);
  state->uploads_dir = std::move(prepared->uploads_dir);
  if (config.access_code) state->gate = make_access_gate(*config.access_code);
  state->stats = std::make_shared<ShareStats>();
  state->upload_notices = std::move(config.upload_notices);
  state->website = config.website;
  state->allow_zip = config.allow_zip;
  state->thumb_memory = ByteBudget::create(config.thumb_limits.memory);
  state->upload_limits = config.upload_limits;

  asio::any_io_executor const io = plain_executor(co_await asio::this_coro::executor);
  auto const strand = asio::make_strand(io);
  auto acceptor = bind_listener(strand, config.bind_all);
  if (!acceptor) co_return acceptor.error();
  boost::system::error_code ec;
  auto const local = acceptor->local_endpoint(ec);
  if (ec) co_return fail(os_error_text(ec.value()));

  auto shutdown = std::make_shared<OneShotEvent>(strand);
  auto task_done = std::make_shared<OneShotEvent>(strand);
  auto drained = std::make_shared<OneShotEvent>(strand);
  ConnectionExecutors executors{std::move(config.connection_executors), true};
  if (executors.list.empty()) executors = {{io}, false};
  // A lane for each thread that runs connections; strands on one context share one.
  auto table = std::make_shared<ConnectionTable>(connection_caps(config.limits), drained,
                                                 executors.single_threaded ? executors.list.size() : 1);
  asio::co_spawn(strand,
                 run_server_task(std::move(*acceptor), std::move(executors), state, shutdown, table, std::move(drained),
                                 std::move(config.limits)),
                 [task_done](std::exception_ptr e) {
                   report_task_error("task", e, true);
                   task_done->set();
                 });

  ServerHandle handle;
  handle.stats = state->stats;
  handle.task = std::move(task_done);
  handle.state = std::move(state);
  handle.connections = std::move(table);
  handle.shutdown = ShutdownTrigger(std::move(shutdown));
  handle.port = local.port();
  co_return handle;
}

namespace {
// The owner's folder is left as it was before the uploads in flight: their part files, markers
// and still-empty reserved names go, and so do the folders they made while empty. From here on
// no upload makes anything: a chunk or a body that arrives later is refused.
awaitable<void> take_back_unfinished_uploads(ServerState& state) {
  auto table = co_await state.chunk_uploads.lock();
  std::vector<UploadFiles> unfinished;
  for (ChunkUpload& upload : table->close()) unfinished.push_back(std::move(upload.files));
  if (!state.uploads_dir) co_return;
  auto remove_files = [&state, &unfinished] {
    for (UploadFiles& files : state.whole_uploads.close()) unfinished.push_back(std::move(files));
    discard_uploads(*state.uploads_dir, unfinished);
  };
  co_await run_blocking(remove_files);
}
}  // namespace

awaitable<void> stop_server(ServerHandle handle, std::chrono::steady_clock::duration wait) {
  handle.shutdown.fire();
  co_await handle.task->wait_for(wait);
  co_await take_back_unfinished_uploads(*handle.state);
  handle.stats.reset();
  handle.state.reset();
}

}  // namespace vt::server
