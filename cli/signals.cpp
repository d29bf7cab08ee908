// Signals. A broken standard error or a file size limit must not end the tool with a status of
// its own: the failed write is a refusal of the library, and the tool keeps its statuses.
// SIGINT, SIGTERM and SIGHUP stop it; where the file system cannot make files without a name,
// the library writes the output under a hidden temporary name first, which the handler has the
// library remove (DosRemoveTemporariesF, whatever form the output's path had) before the signal
// ends the process. The library itself installs no handler: its host's signals are its host's.
// SIGKILL cannot be caught; see README.
#include <signal.h>

#include "cli.h"
#include "os2/os2.h"

namespace cli {

namespace {

void removeTemporariesF(int sigP) {
  DosRemoveTemporariesF();
  // The handler was reset on entry (SA_RESETHAND): the signal now ends the process as usual.
  raise(sigP);
}

}  // namespace

void prepareSignalsF(bool fMakesFileP) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  if (!fMakesFileP) return;
  struct sigaction action {};
  action.sa_handler = removeTemporariesF;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal that the caller of vlm ignores stays ignored, as shells expect of background jobs.
    struct sigaction old {};
    if (0 == sigaction(sig, nullptr, &old) && old.sa_handler != SIG_IGN)
      sigaction(sig, &action, nullptr);
  }
}

}  // namespace cli
