// Standard output's fate: what the tool prints there and cannot be written (a full disk, a
// closed descriptor) is a refusal, told on standard error, never a silent exit 0.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace cli {

namespace {

bool fStdoutClosed = false;   // standard output was closed when the tool started

}  // namespace

void guardStandardF() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) fStdoutClosed = true;
    // The lowest free descriptor is this one.
    if (open(fd == 1 ? "/dev/full" : "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) < 0) return;
  }
}

int closeStdoutF(int statusP) {
  int err = 0;
  if (std::fflush(stdout) != 0) err = errno;
  if (!err && std::ferror(stdout)) err = EIO;
  if (std::fclose(stdout) != 0 && !err) err = errno;
  if (!err) return statusP;
  std::fprintf(stderr, "vlm: cannot write standard output: %s\n",
               std::strerror(fStdoutClosed ? EBADF : err));
  return statusP == exitDone ? exitRefused : statusP;
}

}  // namespace cli
