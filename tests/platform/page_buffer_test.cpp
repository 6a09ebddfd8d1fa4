// Download buffers give their memory back to the system, so a burst leaves the process no larger.
#include "platform/page_buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vt::platform {
namespace {

// Resident memory of this process in KiB.
long resident_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

TEST(PageBuffer, ABurstOfBuffersLeavesNothingResidentBehind) {
  constexpr std::size_t kBuffers = 64, kBytes = 512 * 1024;
  long const before = resident_kib();
  {
    std::vector<PageBuffer> burst;
    for (std::size_t i = 0; i < kBuffers; ++i) {
      auto b = PageBuffer::allocate(kBytes);
      ASSERT_TRUE(b);
      ASSERT_EQ(b->span().size(), kBytes);
      std::memset(b->span().data(), static_cast<int>(i), kBytes);  // every page resident
      burst.push_back(std::move(*b));
    }
    EXPECT_EQ(burst.back().span()[kBytes - 1], static_cast<char>(kBuffers - 1));
    EXPECT_GT(resident_kib() - before, 24 * 1024) << "the buffers were never resident";
  }
  EXPECT_LT(resident_kib() - before, 8 * 1024) << "freed buffers stayed resident";
}

TEST(PageBuffer, MovingHandsOverTheMemory) {
  auto a = PageBuffer::allocate(100);
  ASSERT_TRUE(a);
  char* const data = a->span().data();
  PageBuffer b = std::move(*a);
  EXPECT_EQ(b.span().data(), data);
  EXPECT_TRUE(a->span().empty());
  b = PageBuffer();
  EXPECT_TRUE(b.span().empty());
}

}  // namespace
}  // namespace vt::platform
