#pragma once
// The shared end of a Resolver: forwards the first answer to the bridge and drops the rest; the
// last copy going away unanswered rejects the call so that the page's promise never hangs.
// Thread-safety: answer() may race from several threads; exactly one wins.
#include "desktop/app.hpp"

#include <atomic>
#include <functional>
#include <string>

namespace vt::desktop {

inline constexpr std::string_view kDroppedAnswer = "\"command was dropped without an answer\"";

struct Resolver::Sink {
  using Deliver = std::function<void(bool ok, std::string json)>;
  explicit Sink(Deliver d) : deliver(std::move(d)) {}
  ~Sink() { answer(false, std::string(kDroppedAnswer)); }
  Sink(Sink const&) = delete;
  Sink& operator=(Sink const&) = delete;

  // True for the call that delivered.
  bool answer(bool ok, std::string json) {
    if (done.exchange(true, std::memory_order_acq_rel)) return false;
    if (deliver) deliver(ok, std::move(json));
    return true;
  }

  Deliver deliver;
  std::atomic<bool> done{false};
};

}  // namespace vt::desktop
