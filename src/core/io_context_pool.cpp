/*
 * Starts one single-threaded context per worker, each on its own thread and kept running by its
 * work guard; shut_down stops them, joins the threads, then destroys pending work.
 */
#include "core/io_context_pool.hpp"

#include <boost/asio/detail/reactor.hpp>

#include <algorithm>

namespace vt {

void make_reactor_now(asio::io_context& context) { asio::use_service<asio::detail::reactor>(context); }

IoContextPool::IoContextPool(unsigned threads) {
  threads = std::max(1u, threads);
  for (unsigned i = 0; i < threads; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    make_reactor_now(workers_.back()->context);
  }
  // Threads start only after every reactor is made, so a missing descriptor throws in the
  // constructor, not inside a running loop.
  for (auto& w : workers_) threads_.emplace_back([ctx = &w->context] { ctx->run(); });
}

IoContextPool::~IoContextPool() { shut_down(); }

void IoContextPool::shut_down() {
  stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  // Runs after every join, so no thread still runs a context whose work is destroyed.
  for (auto& w : workers_) w->context.destroy_pending();
}

void IoContextPool::stop() {
  for (auto& w : workers_) {
    w->guard.reset();
    w->context.stop();
  }
}

std::vector<asio::any_io_executor> IoContextPool::executors() const {
  std::vector<asio::any_io_executor> out;
  for (auto const& w : workers_) out.push_back(w->context.get_executor());
  return out;
}

}  // namespace vt
