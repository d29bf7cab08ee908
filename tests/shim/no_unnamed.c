/* Preloaded into vlm by the signal test: a file system that cannot make files without a name
   (open with O_TMPFILE fails with EOPNOTSUPP, as on NFS, CIFS or vfat), and a flush that,
   when VLM_SHIM_READY names a file, creates it and then waits to be stopped, so that the test
   can signal vlm while its named temporary exists. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

int open(const char* pbPath, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return (int)syscall(SYS_openat, AT_FDCWD, pbPath, flags, mode);
}

int openat(int fdDir, const char* pbPath, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return (int)syscall(SYS_openat, fdDir, pbPath, flags, mode);
}

int fsync(int fd) {
  const char* pbReady = getenv("VLM_SHIM_READY");
  if (pbReady) {
    int fdReady = (int)syscall(SYS_openat, AT_FDCWD, pbReady, O_CREAT | O_WRONLY, 0600);
    if (fdReady >= 0) close(fdReady);
    for (int i = 0; i < 300; ++i) usleep(100000);
  }
  return (int)syscall(SYS_fsync, fd);
}
