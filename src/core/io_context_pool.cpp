#include "core/io_context_pool.hpp"

#include <algorithm>

namespace vt {

IoContextPool::IoContextPool(unsigned threads) {
  threads = std::max(1u, threads);
  for (unsigned i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& w : workers_) threads_.emplace_back([ctx = &w->context] { ctx->run(); });
}

IoContextPool::~IoContextPool() {
  stop();
  for (auto& t : threads_) t.join();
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
