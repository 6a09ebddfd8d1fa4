/*
 * Forwards answers to the shared sink; a resolver without a sink drops them and counts as
 * answered.
 */
#include "desktop/resolver_sink.hpp"

namespace vt::desktop {

void Resolver::resolve(std::string json) const {
  if (sink_) sink_->answer(true, std::move(json));
}

void Resolver::reject(std::string json) const {
  if (sink_) sink_->answer(false, std::move(json));
}

bool Resolver::answered() const { return !sink_ || sink_->done.load(std::memory_order_acquire); }

}  // namespace vt::desktop
