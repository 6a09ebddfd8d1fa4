#include "core/blocking_jobs.hpp"

#include <boost/asio/detail/strand_executor_service.hpp>

#include <algorithm>

namespace vt::detail {

void BlockingJobBase::enlist() {
  std::lock_guard lock(core_->mutex);
  where_ = core_->jobs.insert(core_->jobs.end(), shared_from_this());
  listed_ = true;
}

void BlockingJobBase::unlist() {
  if (!listed_) return;
  core_->jobs.erase(where_);
  listed_ = false;
}

void BlockingJobBase::request_give_up() {
  std::lock_guard lock(core_->mutex);
  if (listed_) post_give_up();
}

void BlockingJobBase::run(std::shared_ptr<BlockingJobBase> job) {
  // The registry keeps the core alive past the job: the lock below may outlast the job itself
  // once its delivery runs on the task's thread.
  std::shared_ptr<RegistryCore> const core = job->core_;
  bool skip = false;
  {
    std::lock_guard lock(core->mutex);
    if (job->dropped_) return;  // the shutdown has destroyed everything already
    skip = job->given_up_;
    job->stage_ = skip ? Stage::done : Stage::running;
  }
  if (skip) {
    job->drop_all();  // given up before it started: the work is not worth running
    return;
  }
  job->execute();
  std::unique_lock lock(core->mutex);
  job->stage_ = Stage::done;
  if (job->given_up_) {
    lock.unlock();
    job->drop_all();  // the work owned all it used; its result goes here, on the pool
    return;
  }
  if (core->closing) {
    core->finished.notify_all();  // the shutdown destroys the handler and the result
    return;
  }
  job->unlist();
  BlockingJobBase& self = *job;
  self.post_delivery(std::move(job));
}

JobRegistry::JobRegistry(asio::execution_context& context) : asio::execution_context::service(context) {
  // A context shuts its services down newest first, and jobs deliver through strands: with the
  // strands' service older than this registry, the shutdown below waits for running jobs before
  // the strands go, so no job posts into a strand being torn down.
  asio::use_service<asio::detail::strand_executor_service>(context);
}

void JobRegistry::shutdown() {
  std::list<std::shared_ptr<BlockingJobBase>> jobs;
  {
    std::unique_lock lock(core_->mutex);
    core_->closing = true;
    for (auto const& job : core_->jobs)
      if (job->stage_ == BlockingJobBase::Stage::queued) job->dropped_ = true;
    core_->finished.wait(lock, [this] {
      return std::none_of(core_->jobs.begin(), core_->jobs.end(),
                          [](auto const& job) { return job->stage_ == BlockingJobBase::Stage::running; });
    });
    jobs = std::move(core_->jobs);
    core_->jobs.clear();
    for (auto const& job : jobs) job->listed_ = false;
  }
  // The awaiting tasks go now, while the context's services (sockets, timers) still exist.
  for (auto const& job : jobs) job->drop_all();
}

}  // namespace vt::detail
