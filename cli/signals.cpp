// Signals. A broken standard error or a file size limit must not end the tool with a status of
// its own: the failed write is a refusal of the library, and the tool keeps its statuses.
// SIGINT, SIGTERM and SIGHUP stop it; where the file system cannot make files without a name,
// the library writes the output under a hidden temporary name first (os2/temporary.h), which
// the handler removes before the signal ends the process. The library itself installs no
// handler: its host's signals are its host's. SIGKILL cannot be caught; see README.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli.h"
#include "os2/temporary.h"

namespace cli {

namespace {

// "<directory of the output>/.vlmcore-<pid>-", made before the work starts, so that the
// handler only copies bytes and calls unlink.
char pbTemporaryStem[4096];
size_t cbTemporaryStem = 0;

void hexF(char*& pbP, unsigned uP, int cntDigitsP) {
  for (int i = cntDigitsP - 1; i >= 0; --i) *pbP++ = "0123456789abcdef"[(uP >> (4 * i)) & 0xF];
}

void removeTemporariesF(int sigP) {
  const int errSaved = errno;
  char pbName[sizeof pbTemporaryStem + 8];
  if (cbTemporaryStem) {
    std::memcpy(pbName, pbTemporaryStem, cbTemporaryStem);
    for (unsigned i = 0; i < os2::cntTemporariesMost; ++i) {
      char* pb = pbName + cbTemporaryStem;
      hexF(pb, i, i < 16 ? 1 : 2);
      *pb = 0;
      unlink(pbName);
    }
  }
  errno = errSaved;
  // The handler was reset on entry (SA_RESETHAND): the signal now ends the process as usual.
  raise(sigP);
}

}  // namespace

// Paths with a drive letter name a directory that only the library knows; their temporaries
// are not removed here.
void prepareSignalsF(const char* pbOutputP) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  if (!pbOutputP) return;
  const bool fDrive = pbOutputP[0] && pbOutputP[1] == ':';
  const char* pbSlash = std::strrchr(pbOutputP, '/');
  const size_t cbDir = pbSlash ? static_cast<size_t>(pbSlash - pbOutputP) + 1 : 0;
  char* pb = pbTemporaryStem;
  if (!fDrive && cbDir + sizeof os2::pbTemporaryPrefix + 9 < sizeof pbTemporaryStem) {
    std::memcpy(pb, pbOutputP, cbDir);
    pb += cbDir;
    std::memcpy(pb, os2::pbTemporaryPrefix, sizeof os2::pbTemporaryPrefix - 1);
    pb += sizeof os2::pbTemporaryPrefix - 1;
    hexF(pb, static_cast<unsigned>(getpid()), 8);
    *pb++ = '-';
    cbTemporaryStem = static_cast<size_t>(pb - pbTemporaryStem);
  }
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
