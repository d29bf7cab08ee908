// Private to the platform layer: the table of every system call that the file services make.
//
// Each entry holds the call's name, the pointer the layer calls through and the system's own
// function, as SQLite's os_unix.c does. The layer calls sys::open(...), sys::read(...), which
// read like plain POSIX; tests (seam.h) swap the current pointers for ones that count the calls
// and fail a chosen one, so that the layer's own retries, fallbacks and loops over short
// transfers are exercised. In a process that never arms the seam every call costs one relaxed
// load and an indirect call.
//
// Adding a call means adding one line to VLM_SYSCALLS; the index, the name, the default and
// the accessor all come from that line.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace os2 {

namespace sysDefault {
// The system's functions where their own type does not fit a table entry (variadic, or a
// macro in some C libraries).
int open(const char* pbP, int flagsP, mode_t modeP);
int openat(int fdDirP, const char* pbP, int flagsP, mode_t modeP);
int fcntlLock(int fdP, int cmdP, struct flock* pflP);
int fcntlDup(int fdP, int cmdP, int argP);
void* malloc(size_t cbP);
void* calloc(size_t cntP, size_t cbP);
}  // namespace sysDefault

// name, type, the system's function.
#define VLM_SYSCALLS(X)                                                                   \
  X(open, int (*)(const char*, int, mode_t), sysDefault::open)                             \
  X(openUnnamed, int (*)(int, const char*, int, mode_t), sysDefault::openat)               \
  X(openat, int (*)(int, const char*, int, mode_t), sysDefault::openat)                    \
  X(read, ssize_t (*)(int, void*, size_t), ::read)                                         \
  X(pread, ssize_t (*)(int, void*, size_t, off_t), ::pread)                                \
  X(write, ssize_t (*)(int, const void*, size_t), ::write)                                 \
  X(writev, ssize_t (*)(int, const struct iovec*, int), ::writev)                          \
  X(processVmReadv, ssize_t (*)(pid_t, const struct iovec*, unsigned long,                 \
                                const struct iovec*, unsigned long, unsigned long),       \
    ::process_vm_readv)                                                                    \
  X(lseek, off_t (*)(int, off_t, int), ::lseek)                                            \
  X(close, int (*)(int), ::close)                                                          \
  X(fstat, int (*)(int, struct stat*), ::fstat)                                            \
  X(stat, int (*)(const char*, struct stat*), ::stat)                                      \
  X(fstatat, int (*)(int, const char*, struct stat*, int), ::fstatat)                      \
  X(statx, int (*)(int, const char*, int, unsigned, struct statx*), ::statx)               \
  X(fcntlLock, int (*)(int, int, struct flock*), sysDefault::fcntlLock)                    \
  X(fcntlDup, int (*)(int, int, int), sysDefault::fcntlDup)                                \
  X(ftruncate, int (*)(int, off_t), ::ftruncate)                                           \
  X(fsync, int (*)(int), ::fsync)                                                          \
  X(fsyncDir, int (*)(int), ::fsync)                                                       \
  X(syncFileRange, int (*)(int, off_t, off_t, unsigned), ::sync_file_range)                 \
  X(fchmod, int (*)(int, mode_t), ::fchmod)                                                \
  X(futimens, int (*)(int, const struct timespec*), ::futimens)                            \
  X(linkat, int (*)(int, const char*, int, const char*, int), ::linkat)                    \
  X(unlinkat, int (*)(int, const char*, int), ::unlinkat)                                  \
  X(rename, int (*)(const char*, const char*), ::rename)                                   \
  X(renameat, int (*)(int, const char*, int, const char*), ::renameat)                     \
  X(access, int (*)(const char*, int), ::access)                                           \
  X(mkdir, int (*)(const char*, mode_t), ::mkdir)                                          \
  X(fdopendir, DIR* (*)(int), ::fdopendir)                                                 \
  X(readdir, struct dirent* (*)(DIR*), ::readdir)                                          \
  X(malloc, void* (*)(size_t), sysDefault::malloc)                                         \
  X(calloc, void* (*)(size_t, size_t), sysDefault::calloc)                                 \
  X(mmap, void* (*)(void*, size_t, int, int, int, off_t), ::mmap)                          \
  X(munmap, int (*)(void*, size_t), ::munmap)

enum syscallT : unsigned {
#define VLM_SYSCALL_INDEX(nameP, typeP, defaultP) sys_##nameP,
  VLM_SYSCALLS(VLM_SYSCALL_INDEX)
#undef VLM_SYSCALL_INDEX
  cntSyscalls
};

template <typename T>
struct syscallS {
  const char* pbName;
  std::atomic<T> pCurrent;
  T pDefault;
  T pCounted;   // the seam's wrapper: counts the call, then fails, shortens or passes it
};

// One member per call, each with its own type, so that the table is built before any code
// runs (static constructors of the library call the layer).
struct syscallTableS {
#define VLM_SYSCALL_MEMBER(nameP, typeP, defaultP) syscallS<typeP> nameP;
  VLM_SYSCALLS(VLM_SYSCALL_MEMBER)
#undef VLM_SYSCALL_MEMBER
};

extern syscallTableS tableSyscall;

// Points every entry at its counting wrapper (fOnP) or back at the system's function.
void syscallsCountedF(bool fOnP);
// The index of the call named pbNameP, or cntSyscalls.
syscallT syscallFromNameF(const char* pbNameP);
const char* syscallNameF(syscallT sysP);

namespace sys {
#define VLM_SYSCALL_ACCESSOR(nameP, typeP, defaultP)                      \
  template <typename... A>                                              \
  inline auto nameP(A... aP) {                                          \
    return tableSyscall.nameP.pCurrent.load(std::memory_order_relaxed)(aP...); \
  }
VLM_SYSCALLS(VLM_SYSCALL_ACCESSOR)
#undef VLM_SYSCALL_ACCESSOR
}  // namespace sys

// Runs a call again while a signal interrupts it, a bounded number of times: a storm of
// signals must not hold the caller for ever, and the last EINTR is then the call's error.
constexpr int cntInterruptsMost = 100;
template <typename F>
auto retryF(F callP) {
  auto r = callP();
  for (int i = 0; i < cntInterruptsMost && r == decltype(r)(-1) && errno == EINTR; ++i) r = callP();
  return r;
}

// What the seam wants of one counted call (seam.cpp), given the call's path arguments (the
// text arguments: none, one, or linkat's and rename's two).
enum faultT { faultPass, faultFail, faultShorten };
constexpr int cntPathsMost = 2;
faultT syscallFaultF(syscallT sysP, const char* const (&apbPathP)[cntPathsMost], int* perrP);

}  // namespace os2
