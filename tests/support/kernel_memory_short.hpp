#pragma once
// Makes the kernel answer as it does when short of memory, for the one call where that is
// otherwise out of a test's reach: from the call on, every metadata lookup by path with links
// followed (stat(2), which glibc makes newfstatat(AT_FDCWD, path, buf, 0)), on every thread of
// the process, fails with ENOMEM. Lookups beneath a folder, of an open descriptor and without
// following links go on as before. For good: call it only in a process of its own (a death test).
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vt::test {

#if defined(__x86_64__)
inline constexpr __u32 kFilterArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr __u32 kFilterArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr __u32 kFilterArch = 0;  // not written for this architecture
#endif
inline constexpr bool kCanMakeKernelMemoryShort = kFilterArch != 0;

// False when the system allows no such filter.
inline bool make_path_stats_fail_for_want_of_memory() {
  if (!kCanMakeKernelMemoryShort) return false;
  constexpr auto kLow32 = [](std::size_t arg) { return offsetof(seccomp_data, args) + arg * sizeof(__u64); };
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFilterArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(kLow32(0))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(AT_FDCWD), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(kLow32(3))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOMEM & SECCOMP_RET_DATA)),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

}  // namespace vt::test
