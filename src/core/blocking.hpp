#pragma once
// run_blocking: runs blocking file or image work on a blocking pool and resumes the caller on its
// own executor. Exceptions thrown by the work travel back to the caller. A job never touches its
// caller's context after that context is gone (see blocking_jobs.hpp).
//
// Deliberately not a coroutine: g++ 12 miscompiles a closure taken by value as a coroutine
// parameter and moved into another closure (the copy is bitwise), so the work is handed to the
// pool through a plain initiation function instead.
//
// Closures and coroutines, everywhere in this program and its tests
// (tests/core/coroutine_lambda_rule_test.cpp checks all three over src/ and tests/):
// - A closure handed to co_await (run_blocking's work, a step run under a lock) is a named local
//   moved in, never a lambda written inside the co_await expression: g++ 12 copies temporaries
//   that live inside a co_await expression bitwise and may destroy them twice. Other temporaries
//   there (aggregates, paths) are built as named values first for the same reason.
// - A lambda that is itself a coroutine captures nothing: its captures live in the closure, which
//   may be gone while the coroutine frame still runs. What it needs comes in as parameters, which
//   the frame keeps.
// - A co_await is not written as a function argument (`push_back(co_await f())`): g++ 12 resumes
//   such a coroutine into an invalid state. Name the result first. (`co_await
//   asio::this_coro::executor` never suspends, so it may stand there.)
#include "core/asio.hpp"
#include "core/blocking_jobs.hpp"
#include "core/blocking_pool.hpp"

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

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

// One job: the work until it has run, then its result until the handler takes it.
template <class F, class Handler>
class BlockingJob final : public BlockingJobBase {
  using R = std::invoke_result_t<F&>;
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  using Executor = asio::associated_executor_t<Handler>;

  // Installed in the caller's cancellation slot of a detachable job.
  struct GiveUp {
    std::weak_ptr<BlockingJobBase> job;
    void operator()(asio::cancellation_type type) {
      if (type == asio::cancellation_type::none) return;
      if (auto j = std::static_pointer_cast<BlockingJob>(job.lock())) j->request_give_up();
    }
  };

 public:
  BlockingJob(F work, Handler handler, std::shared_ptr<RegistryCore> core, bool detachable)
      : BlockingJobBase(std::move(core)),
        work_(std::move(work)),
        executor_(asio::get_associated_executor(handler)),
        handler_(std::move(handler)),
        detachable_(detachable) {}

  static void start(BlockingPool& pool, F work, Handler handler, bool detachable) {
    auto const ex = asio::get_associated_executor(handler);
    auto& registry = asio::use_service<JobRegistry>(asio::query(ex, asio::execution::context));
    auto job = std::make_shared<BlockingJob>(std::move(work), std::move(handler), registry.core(), detachable);
    job->enlist();
    if (detachable) {
      auto slot = asio::get_associated_cancellation_slot(*job->handler_);
      if (slot.is_connected()) slot.template emplace<GiveUp>(GiveUp{job});
    }
    pool.post([job = std::shared_ptr<BlockingJobBase>(std::move(job))]() mutable { BlockingJobBase::run(std::move(job)); });
  }

 private:
  void execute() override {
    try {
      if constexpr (std::is_void_v<R>)
        (*work_)();
      else
        result_.emplace((*work_)());
    } catch (...) {
      error_ = std::current_exception();
    }
    work_.reset();
    if (!result_) result_.emplace();
  }

  void post_delivery(std::shared_ptr<BlockingJobBase> self) override {
    auto executor = std::move(*executor_);
    executor_.reset();
    asio::post(executor, [self = std::move(self)] { static_cast<BlockingJob&>(*self).deliver(false); });
  }

  void post_give_up() override {
    if (executor_)
      asio::post(*executor_, [self = shared_from_this()] { static_cast<BlockingJob&>(*self).deliver(true); });
  }

  void deliver(bool give_up) override {
    std::optional<Handler> handler;
    std::optional<Stored> result;
    std::exception_ptr error;
    {
      std::lock_guard lock(core_->mutex);
      if (!handler_) return;
      if (stage_ != Stage::done && !give_up) return;
      if (stage_ != Stage::done) {
        given_up_ = true;
        unlist();
        executor_.reset();
        error = std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
        result.emplace();
      } else {
        result.emplace(std::move(*result_));
        error = error_;
        result_.reset();
      }
      handler.emplace(std::move(*handler_));
      handler_.reset();
    }
    if (detachable_) {
      auto slot = asio::get_associated_cancellation_slot(*handler);
      if (slot.is_connected()) slot.clear();
    }
    if constexpr (std::is_void_v<R>)
      std::move (*handler)(error);
    else
      std::move (*handler)(error, std::move(*result));
  }

  void drop_all() override {
    work_.reset();
    result_.reset();
    handler_.reset();
    executor_.reset();
  }

  std::optional<F> work_;
  std::optional<Stored> result_;  // guarded once the work has run
  std::exception_ptr error_;      // guarded once the work has run
  std::optional<Executor> executor_;  // guarded
  std::optional<Handler> handler_;    // guarded
  bool const detachable_;
};

template <class F>
auto blocking_job(BlockingPool& pool, F work, bool detachable) -> awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  return asio::async_initiate<decltype(use_awaitable), typename BlockingSignature<R>::type>(
      [&pool, detachable](auto handler, F w) {
        BlockingJob<F, decltype(handler)>::start(pool, std::move(w), std::move(handler), detachable);
      },
      use_awaitable, std::move(work));
}

}  // namespace detail

// The work runs on the process-wide blocking pool. It may refer to the caller's locals: the
// caller always waits for it (the wait ignores cancellation). The result type must be
// default-constructible.
template <class F>
auto run_blocking(F work) -> awaitable<std::invoke_result_t<F&>> {
  return detail::blocking_job(blocking_pool(), std::move(work), false);
}

// As run_blocking, on another pool.
template <class F>
auto run_blocking_on(BlockingPool& pool, F work) -> awaitable<std::invoke_result_t<F&>> {
  return detail::blocking_job(pool, std::move(work), false);
}

// A wait the caller may give up (per-operation cancellation, e.g. raced with awaitable
// operators): it then resumes at once with operation_aborted, while the work runs on (or is
// skipped if it has not started) and its result is dropped on the pool. So the work must own
// everything it uses: capture by value, never the caller's locals.
template <class F>
auto run_detachable(BlockingPool& pool, F work) -> awaitable<std::invoke_result_t<F&>> {
  return detail::blocking_job(pool, std::move(work), true);
}

}  // namespace vt
