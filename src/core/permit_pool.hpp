#pragma once
// A counting semaphore taken without waiting: try_acquire gives a permit or nothing at once.
// Thread-safe. A Permit returns itself to its pool when destroyed (the pool is kept alive by it).
#include <atomic>
#include <memory>
#include <optional>

namespace vt {

class PermitPool : public std::enable_shared_from_this<PermitPool> {
 public:
  class Permit {
   public:
    Permit(Permit&& o) noexcept : pool_(std::move(o.pool_)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        pool_ = std::move(o.pool_);
      }
      return *this;
    }
    Permit(Permit const&) = delete;
    Permit& operator=(Permit const&) = delete;
    ~Permit() { release(); }
    void release() {
      if (pool_) pool_->available_.fetch_add(1);
      pool_.reset();
    }

   private:
    friend class PermitPool;
    explicit Permit(std::shared_ptr<PermitPool> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<PermitPool> pool_;
  };

  static std::shared_ptr<PermitPool> create(int permits) {
    return std::shared_ptr<PermitPool>(new PermitPool(permits));
  }

  std::optional<Permit> try_acquire() {
    int n = available_.load();
    while (n > 0)
      if (available_.compare_exchange_weak(n, n - 1)) return Permit(shared_from_this());
    return std::nullopt;
  }
  int available() const { return available_.load(); }

 private:
  explicit PermitPool(int permits) : available_(permits) {}
  std::atomic<int> available_;
};

}  // namespace vt
