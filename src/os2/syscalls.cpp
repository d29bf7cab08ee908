// The table of system calls and the wrappers through which the seam counts and fails them.
#include "os2/syscalls.h"

#include "os2/os2.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>

namespace os2 {

namespace sysDefault {

int open(const char* pbP, int flagsP, mode_t modeP) { return ::open(pbP, flagsP, modeP); }
int openat(int fdDirP, const char* pbP, int flagsP, mode_t modeP) {
  return ::openat(fdDirP, pbP, flagsP, modeP);
}
int fcntlLock(int fdP, int cmdP, struct flock* pflP) { return ::fcntl(fdP, cmdP, pflP); }
int fcntlDup(int fdP, int cmdP, int argP) { return ::fcntl(fdP, cmdP, argP); }
// Blocks the size of a huge page or more start on a huge-page boundary, so that none of them is
// left to small pages at its start.
void* malloc(size_t cbP) {
  // aligned_alloc wants a whole number of alignments; the rest of the last one is never touched.
  return cbP >= cbHugePage
             ? std::aligned_alloc(cbHugePage, (cbP + cbHugePage - 1) & ~(cbHugePage - 1))
             : std::malloc(cbP);
}
void* calloc(size_t cntP, size_t cbP) { return std::calloc(cntP, cbP); }

}  // namespace sysDefault

namespace {

template <syscallT I, typename R>
R failedF() {
  if constexpr (I == sys_mmap)
    return static_cast<R>(MAP_FAILED);
  else if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else
    return static_cast<R>(-1);
}

template <syscallT I, auto pDefaultP>
struct countedS;

// Counts the call with the seam and does what it says. A shortened transfer moves at most half
// of what was asked (at least one byte), as a pipe, a signal or a nearly full disk may make it.
template <syscallT I, typename R, typename... A, R (*pDefaultP)(A...)>
struct countedS<I, pDefaultP> {
  static R callF(A... aP) {
    const char* apbPath[cntPathsMost] = {};
    int cntPath = 0;
    (
        [&](const auto& argP) {
          if constexpr (std::is_same_v<std::decay_t<decltype(argP)>, const char*>)
            if (cntPath < cntPathsMost) apbPath[cntPath++] = argP;
        }(aP),
        ...);
    int err = 0;
    switch (syscallFaultF(I, apbPath, &err)) {
      case faultFail:
        errno = err;
        return failedF<I, R>();
      case faultShorten:
        if constexpr (I == sys_read || I == sys_pread || I == sys_write) {
          std::tuple<A...> args(aP...);
          size_t& cb = std::get<2>(args);
          if (cb > 1) cb /= 2;
          return std::apply(pDefaultP, args);
        }
        // A gathered write: half of its pieces, or half of its only piece.
        if constexpr (I == sys_writev) {
          std::tuple<A...> args(aP...);
          int& cnt = std::get<2>(args);
          iovec iovHalf;
          if (cnt > 1) {
            cnt /= 2;
          } else if (cnt == 1 && std::get<1>(args)->iov_len > 1) {
            iovHalf = *std::get<1>(args);
            iovHalf.iov_len /= 2;
            std::get<1>(args) = &iovHalf;
          }
          return std::apply(pDefaultP, args);
        }
        break;
      case faultPass:
        break;
    }
    return pDefaultP(aP...);
  }
};

}  // namespace

constinit syscallTableS tableSyscall = {
#define VLM_SYSCALL_ENTRY(nameP, typeP, defaultP)                                   \
  {#nameP, static_cast<typeP>(defaultP), static_cast<typeP>(defaultP),              \
   &countedS<sys_##nameP, static_cast<typeP>(defaultP)>::callF},
    VLM_SYSCALLS(VLM_SYSCALL_ENTRY)
#undef VLM_SYSCALL_ENTRY
};

void syscallsCountedF(bool fOnP) {
#define VLM_SYSCALL_SWITCH(nameP, typeP, defaultP)                                          \
  tableSyscall.nameP.pCurrent.store(fOnP ? tableSyscall.nameP.pCounted                      \
                                         : tableSyscall.nameP.pDefault,                     \
                                    std::memory_order_relaxed);
  VLM_SYSCALLS(VLM_SYSCALL_SWITCH)
#undef VLM_SYSCALL_SWITCH
}

syscallT syscallFromNameF(const char* pbNameP) {
#define VLM_SYSCALL_NAME(nameP, typeP, defaultP) \
  if (0 == std::strcmp(pbNameP, tableSyscall.nameP.pbName)) return sys_##nameP;
  VLM_SYSCALLS(VLM_SYSCALL_NAME)
#undef VLM_SYSCALL_NAME
  return cntSyscalls;
}

const char* syscallNameF(syscallT sysP) {
  switch (sysP) {
#define VLM_SYSCALL_CASE(nameP, typeP, defaultP) \
  case sys_##nameP:                              \
    return tableSyscall.nameP.pbName;
    VLM_SYSCALLS(VLM_SYSCALL_CASE)
#undef VLM_SYSCALL_CASE
    default:
      return "";
  }
}

}  // namespace os2
