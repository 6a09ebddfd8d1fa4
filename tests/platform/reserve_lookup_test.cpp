// The lookup kept for a process out of descriptors: it answers on its reserved slot, again and
// again, and still follows no link.
#include "platform/reserve_lookup.hpp"

#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vt::platform {
namespace {

using test::TempTree;

// Runs in a child that has used up every descriptor; the exit code names the first step that
// went wrong.
int lookups_without_descriptors(std::filesystem::path const& file, std::filesystem::path const& through_link) {
  rlimit const few{64, 64};
  if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 10;
  while (::open("/dev/null", O_RDONLY) >= 0) {
  }
  if (File::open_read(file)) return 11;  // not out of descriptors after all
  for (int round = 0; round < 3; ++round) {
    auto info = info_without_links_from_reserve(file, Lookup::may_block);
    if (!info || info->kind != FileKind::regular || info->size != 5) return 12;
  }
  if (info_without_links_from_reserve(through_link, Lookup::may_block)) return 13;
  if (!info_without_links_from_reserve(file, Lookup::may_block)) return 14;
  return 0;
}

TEST(ReserveLookup, AnswersWithNoDescriptorLeftAndFollowsNoLink) {
  TempTree tree;
  auto const file = tree.file("share/docs/a.txt", "hello");
  tree.link("share/via", "docs");
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(lookups_without_descriptors(file, tree.path("share/via/a.txt")));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vt::platform
