#pragma once
// run_blocking: runs blocking file or image work on the process-wide blocking pool and resumes the
// caller on its own executor. Exceptions thrown by the work travel back to the caller.
//
// Deliberately not a coroutine: g++ 12 miscompiles a closure taken by value as a coroutine
// parameter and moved into another closure (the copy is bitwise), so the work is handed to the
// pool through a plain initiation function instead.
#include "core/asio.hpp"
#include "core/blocking_pool.hpp"

#include <exception>
#include <type_traits>
#include <utility>

namespace vt {

// The blocking pool: created on first use, threads joined at process exit.
BlockingPool& blocking_pool();

namespace detail {
template <class R>
struct BlockingSignature {
  using type = void(std::exception_ptr, R);
};
template <>
struct BlockingSignature<void> {
  using type = void(std::exception_ptr);
};
}  // namespace detail

// The work's result type must be default-constructible (it stands in when the work throws).
template <class F>
auto run_blocking(F work) -> awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  return asio::async_initiate<decltype(use_awaitable), typename detail::BlockingSignature<R>::type>(
      [](auto handler, F w) {
        // Tracked as work of the caller's context until the job is gone: its run() cannot return,
        // and the context cannot be destroyed, while the pool thread is still inside the post.
        auto resume_on = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        blocking_pool().post([h = std::move(handler), w = std::move(w), resume_on]() mutable {
          std::exception_ptr error;
          if constexpr (std::is_void_v<R>) {
            try {
              w();
            } catch (...) {
              error = std::current_exception();
            }
            asio::post(resume_on, [h = std::move(h), error]() mutable { std::move(h)(error); });
          } else {
            R result{};
            try {
              result = w();
            } catch (...) {
              error = std::current_exception();
            }
            asio::post(resume_on, [h = std::move(h), error, r = std::move(result)]() mutable {
              std::move(h)(error, std::move(r));
            });
          }
        });
      },
      use_awaitable, std::move(work));
}

}  // namespace vt
