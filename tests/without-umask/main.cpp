// without-umask: runs a program that may not call umask(2): the call ends the
// process at once (SIGSYS). umask(2) tells the process's mask only by setting
// another one for a moment, during which a file any other thread makes loses
// the mask; tests run vabe-drive-host under this to show that it never does.
//
//   without-umask PROGRAM [ARGUMENTS]
//
// Exits 126 when the filter cannot be set (an unknown processor), 127 when
// PROGRAM cannot be run.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned thisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned thisArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned thisArchitecture = 0;
#endif

// A seccomp filter: umask ends the process; every other call, and any call
// made in another architecture's convention, goes through.
bool forbidUmask() {
  if (thisArchitecture == 0) {
    errno = ENOSYS;
    return false;
  }
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, thisArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_umask, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Without new privileges, an unprivileged process may set a filter.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: without-umask PROGRAM [ARGUMENTS]\n");
    return 2;
  }
  if (!forbidUmask()) {
    std::fprintf(stderr, "without-umask: cannot forbid umask here: %s\n", std::strerror(errno));
    return 126;
  }
  ::execv(argv[1], argv + 1);
  std::fprintf(stderr, "without-umask: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
