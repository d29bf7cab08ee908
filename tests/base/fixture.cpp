#include "fixture.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

ptyRunS runOnTerminalF(const std::function<void()>& fnP) {
  ptyRunS run;
  int fdMaster = -1;
  const pid_t pid = forkpty(&fdMaster, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    fnP();
    _exit(0);
  }
  char pb[4096];
  for (;;) {
    const ssize_t cb = read(fdMaster, pb, sizeof pb);
    if (cb > 0) {
      run.output.append(pb, static_cast<size_t>(cb));
    } else if (cb < 0 && errno == EINTR) {
      continue;
    } else {
      break;   // EIO once the child has closed its side
    }
  }
  close(fdMaster);
  waitpid(pid, &run.status, 0);
  return run;
}
