#pragma once
// Runs a scope as on a kernel without lookups beneath a folder, so that the fallback is tested.
#include "platform/file.hpp"

namespace vt::test {

class NoBeneathLookup {
 public:
  NoBeneathLookup() { platform::pretend_no_beneath_lookup(true); }
  ~NoBeneathLookup() { platform::pretend_no_beneath_lookup(false); }
  NoBeneathLookup(NoBeneathLookup const&) = delete;
  NoBeneathLookup& operator=(NoBeneathLookup const&) = delete;
};

}  // namespace vt::test
