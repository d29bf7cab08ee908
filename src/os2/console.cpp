// The console: the process's standard error.
//
// The library writes a whole text per call: its messages, failure reports, and the make-delta
// countdown, a short text per search. Bytes are gathered here and written out once the oldest of them has
// waited 50 ms (seen at the next call), when the buffer is full, and always before a beep, a
// message box, a process end and VioFlushF.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "os2/layer.h"

namespace os2 {

namespace {

constexpr int64_t nsGather = 50'000'000;

constinit std::mutex mtxConsole;   // innermost lock of the layer: nothing is taken under it
constinit char abConsole[4096] = {};
constinit size_t cbConsole = 0;
constinit int64_t nsFirstPending = 0;
constinit bool fFinal = false;   // after the process-end flush every write goes straight out

int64_t nowNsF() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void flushLockedF() {
  if (cbConsole == 0) return;
  consoleWriteRawF(abConsole, cbConsole);
  cbConsole = 0;
}

// Process exit and library unload. Priority 101 runs after the static destructors, which may
// still write; anything written later still goes out, unbuffered.
__attribute__((destructor(101))) void flushAtEndF() {
  std::lock_guard<std::mutex> lock(mtxConsole);
  flushLockedF();
  fFinal = true;
}

}  // namespace

void consoleWriteRawF(const char* pbP, size_t cbP) {
  if (cbP == 0) return;
  // A closed reading end must not kill the process with SIGPIPE: block it for this thread
  // and take back a pending one that the write raised.
  sigset_t setPipe, setOld;
  sigemptyset(&setPipe);
  sigaddset(&setPipe, SIGPIPE);
  bool fWasPending = false;
  {
    sigset_t setPending;
    sigpending(&setPending);
    fWasPending = sigismember(&setPending, SIGPIPE);
  }
  pthread_sigmask(SIG_BLOCK, &setPipe, &setOld);
  bool fPipe = false;
  while (cbP > 0) {
    ssize_t cb = write(2, pbP, cbP);
    if (cb < 0) {
      if (errno == EINTR) continue;
      fPipe = (errno == EPIPE);
      break;   // a closed or failing standard error shows nothing
    }
    pbP += cb;
    cbP -= static_cast<size_t>(cb);
  }
  if (fPipe && !fWasPending) {
    timespec tsZero{0, 0};
    while (sigtimedwait(&setPipe, nullptr, &tsZero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &setOld, nullptr);
}

}  // namespace os2

using namespace os2;

APIRET VioWrtTTY(PCSZ pch, ULONG cb, ULONG) {
  if (APIRET rc = 0; gateF(svcVioWrtTTY, &rc)) return rc;
  if (cb == 0) return NO_ERROR;
  if (!pch) return ERROR_INVALID_PARAMETER;
  if (seamCaptureF(pch, cb)) return NO_ERROR;
  std::lock_guard<std::mutex> lock(mtxConsole);
  if (fFinal) {
    consoleWriteRawF(pch, cb);
    return NO_ERROR;
  }
  int64_t ns = nowNsF();
  if (cbConsole != 0 && ns - nsFirstPending >= nsGather) flushLockedF();
  if (cbConsole + cb > sizeof abConsole) {
    flushLockedF();
    if (cb > sizeof abConsole) {
      consoleWriteRawF(pch, cb);
      return NO_ERROR;
    }
  }
  if (cbConsole == 0) nsFirstPending = ns;
  std::memcpy(abConsole + cbConsole, pch, cb);
  cbConsole += cb;
  return NO_ERROR;
}

void VioFlushF() {
  if (APIRET rc = 0; gateF(svcVioFlushF, &rc)) return;
  std::lock_guard<std::mutex> lock(mtxConsole);
  flushLockedF();
}
