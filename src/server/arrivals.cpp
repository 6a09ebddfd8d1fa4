#include "server/arrivals.hpp"

#include <atomic>
#include <iterator>

namespace vt::server {

struct Arrivals::Slot {
  alignas(std::max_align_t) std::byte bytes[256];
  std::atomic<bool> used{false};
};

namespace {

// Gives the handoff the slot, or the heap when the slot is taken or too small (neither happens
// while one handoff at a time is in flight). Holds the slot itself: the handoff's memory goes
// back after its handler, which may hold the last reference to the list, is destroyed.
template <typename T>
struct SlotAllocator {
  using value_type = T;
  std::shared_ptr<Arrivals::Slot> slot;

  explicit SlotAllocator(std::shared_ptr<Arrivals::Slot> s) : slot(std::move(s)) {}
  template <typename U>
  SlotAllocator(SlotAllocator<U> const& other) : slot(other.slot) {}

  T* allocate(std::size_t n) {
    if (sizeof(T) * n <= sizeof slot->bytes && !slot->used.exchange(true)) return reinterpret_cast<T*>(slot->bytes);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (reinterpret_cast<std::byte*>(p) == slot->bytes) {
      slot->used.store(false);
      return;
    }
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(SlotAllocator<U> const& other) const { return slot == other.slot; }
};

}  // namespace

std::shared_ptr<Arrivals> Arrivals::create(asio::any_io_executor thread, Start start) {
  return std::shared_ptr<Arrivals>(new Arrivals(std::move(thread), std::move(start)));
}

Arrivals::Arrivals(asio::any_io_executor thread, Start start)
    : thread_(std::move(thread)), start_(std::move(start)), slot_(std::make_shared<Slot>()) {}

void Arrivals::add(Arrival arrival) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(arrival));
    if (waiting_.size() > 1) return;  // a handoff is on its way and takes this one too
  }
  auto handoff = [self = shared_from_this()] { self->start_all(); };
  // Only an I/O context's own executor takes the handoff's allocator; another (a strand over a
  // shared context) allocates it as usual.
  if (auto const* io = thread_.target<asio::io_context::executor_type>())
    asio::post(*io, asio::bind_allocator(SlotAllocator<void>(slot_), std::move(handoff)));
  else
    asio::post(thread_, std::move(handoff));
}

// The list keeps its room, which the accepting thread made: what is taken moves to this thread's.
void Arrivals::start_all() {
  std::vector<Arrival> taken;
  {
    std::lock_guard lock(mutex_);
    taken.assign(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
    waiting_.clear();
  }
  for (Arrival& arrival : taken) start_(std::move(arrival));
}

}  // namespace vt::server
