#pragma once
// Runs one coroutine to its end on a fresh io_context on the calling thread.
#include "core/asio.hpp"

#include <optional>
#include <utility>

namespace vt::test {

template <class T>
T run_task(awaitable<T> task) {
  asio::io_context ioc;
  std::optional<T> result;
  asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    result.emplace(std::move(value));
  });
  ioc.run();
  return std::move(*result);
}

}  // namespace vt::test
