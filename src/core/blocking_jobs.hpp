#pragma once
// The link between a blocking job and the execution context whose task awaits it.
//
// A job on a pool thread outlives nothing by accident: when the awaiting task's context is
// destroyed (its threads joined after a server stop, say) while jobs for it are queued or running,
// a job must neither post to the dead context nor destroy the awaiting task (and the sockets it
// owns) afterwards. So every job registers with its context's JobRegistry, and the context's
// shutdown drops the queued jobs, waits for the running ones to return, and destroys their
// handlers itself while the context's services still exist. A job that completes normally posts
// its handler while still registered, so the post always reaches a live context.
//
// A detachable job may also be given up by its task (per-operation cancellation): the task
// resumes at once with operation_aborted, and the job runs on and drops its result on the pool.
//
// Thread-safety: one mutex per context (RegistryCore) guards every field of its jobs marked
// "guarded"; jobs run on pool threads, delivery and cancellation on the task's executor, and the
// shutdown on the thread that destroys the context, with no other thread in it.
#include "core/asio.hpp"

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

namespace vt::detail {

class BlockingJobBase;

struct RegistryCore {
  std::mutex mutex;
  std::condition_variable finished;       // a running job returned while the context shuts down
  std::list<std::shared_ptr<BlockingJobBase>> jobs;  // guarded; queued and running jobs
  bool closing = false;                   // guarded; the context is shutting down
};

class BlockingJobBase : public std::enable_shared_from_this<BlockingJobBase> {
 public:
  enum class Stage { queued, running, done };
  virtual ~BlockingJobBase() = default;

  // Called by the pool thread with its reference: runs the work unless the job was dropped or
  // given up, then hands the result, and that reference, to the awaiting task. So a job that
  // completes is freed on the task's thread, which made it, and no pool thread keeps it.
  static void run(std::shared_ptr<BlockingJobBase> job);

 protected:
  explicit BlockingJobBase(std::shared_ptr<RegistryCore> core) : core_(std::move(core)) {}

  // Registers the job; called once, on the task's executor, before the job is posted.
  void enlist();
  // Posts `deliver`, holding `self`, to the task's executor and forgets the executor. Guarded.
  virtual void post_delivery(std::shared_ptr<BlockingJobBase> self) = 0;
  // Posts a `deliver` that gives the job up, while the executor is still known. Guarded.
  virtual void post_give_up() = 0;
  // On the task's executor: completes the handler with the result, or with operation_aborted
  // when the job is being given up. Nothing when the handler is already gone.
  virtual void deliver(bool give_up) = 0;
  // Runs the work and keeps its result; the work is destroyed before this returns.
  virtual void execute() = 0;
  // Destroys whatever the job still holds: work, result, handler, executor. Only while no pool
  // thread is inside the job.
  virtual void drop_all() = 0;

  // Called from the cancellation slot: schedules a delivery that gives the job up.
  void request_give_up();
  // Takes the job out of the registry (if still in it); the handler is being completed. Guarded.
  void unlist();

  std::shared_ptr<RegistryCore> core_;
  Stage stage_ = Stage::queued;  // guarded
  bool given_up_ = false;        // guarded; nobody awaits the result any more
  bool dropped_ = false;         // guarded; the context shut down before the job ran
  bool listed_ = false;          // guarded
  std::list<std::shared_ptr<BlockingJobBase>>::iterator where_;  // guarded; valid while listed_

  friend class JobRegistry;
};

// One per execution context, created on its first blocking job.
class JobRegistry final : public asio::execution_context::service {
 public:
  using key_type = JobRegistry;
  inline static asio::execution_context::id id;

  explicit JobRegistry(asio::execution_context& context);
  std::shared_ptr<RegistryCore> const& core() const { return core_; }

 private:
  void shutdown() override;
  std::shared_ptr<RegistryCore> core_ = std::make_shared<RegistryCore>();
};

}  // namespace vt::detail
