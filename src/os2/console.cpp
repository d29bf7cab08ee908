// The console: the process's standard error.
//
// The library writes a whole text per call: its messages and failure reports. Bytes are
// gathered here and written out once the oldest of them has waited 50 ms (seen at the next
// call), when the buffer is full, and always before a beep, a message box, a process end and
// VioFlushF.
//
// Progress (the make-delta countdown, a short text per search, hundreds of thousands of them
// in a large build) is gathered apart, in a buffer of the calling thread: a step formats its
// number straight into it and takes no lock; the bytes join the console's only every 50 ms,
// when that buffer is full, and before the thread writes anything else.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "os2/layer.h"

namespace os2 {

namespace {

constexpr int64_t nsGather = 50'000'000;

constinit std::mutex mtxConsole;   // innermost lock of the layer: nothing is taken under it

// Openings under way, and askers whether standard error is the host's (see openingC). No lock:
// an opening runs under the seam's and the files' locks, a write under the console's, and a
// fork must find them all in one order. Each side waits while the other is at work.
constinit std::atomic<int> cntOpening{0}, cntAsking{0};
thread_local constinit int depthOpening = 0;   // an opening inside another, through a hook

// Standard error is open, and not a descriptor of ours on its way above 2.
bool standardErrorOpenF() {
  cntAsking.fetch_add(1);
  while (cntOpening.load() > depthOpening) sched_yield();
  const bool fOpen = fcntl(2, F_GETFD) != -1;
  cntAsking.fetch_sub(1);
  return fOpen;
}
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

constexpr char abProgressBlank[] = "\r        \r";
constexpr size_t cbProgressBlank = sizeof abProgressBlank - 1;
constexpr size_t cbProgressStepMax = cbProgressBlank + 10;   // 10 digits of a ULONG

// One thread's gathered progress bytes; made at the thread's first progress step, so that
// the threads of a host that never builds a delta carry no more than a pointer.
struct progressS {
  char ab[64 * 1024];
  size_t cb = 0;
  int64_t nsFirst = 0;
};
// A plain pointer in static TLS: every console write reads it, a failure report included,
// and that read must neither allocate nor register anything. The owner, which gives the
// buffer back when the thread ends, is touched only where the buffer is made.
[[gnu::tls_model("initial-exec")]] constinit thread_local progressS* tlsProgress = nullptr;
struct progressOwnerS {
  ~progressOwnerS() {
    delete tlsProgress;
    tlsProgress = nullptr;
  }
};
thread_local progressOwnerS tlsProgressOwner;

// Gives the thread's progress bytes to the console, behind what it already holds.
void handOverProgressF(progressS& progressP) {
  const size_t cb = progressP.cb;
  progressP.cb = 0;
  if (seamCaptureF(progressP.ab, cb)) return;
  std::lock_guard<std::mutex> lock(mtxConsole);
  flushLockedF();
  consoleWriteRawF(progressP.ab, cb);
}

// Before any other console write of this thread: its progress goes first.
inline void handOverPendingProgressF() {
  if (progressS* p = tlsProgress; p && p->cb) handOverProgressF(*p);
}

void progressTextF(const char* pbP, size_t cbP) {
  progressS* p = tlsProgress;
  if (!p) {
    p = tlsProgress = new (std::nothrow) progressS;
    [[maybe_unused]] const progressOwnerS& owner = tlsProgressOwner;   // registers the give-back
    if (!p) {   // no memory for the buffer: unbatched, the same bytes
      VioWrtTTY(pbP, static_cast<ULONG>(cbP), 0);
      return;
    }
  }
  const int64_t ns = nowNsF();
  if (p->cb && (p->cb + cbP > sizeof p->ab || ns - p->nsFirst >= nsGather)) handOverProgressF(*p);
  if (!p->cb) p->nsFirst = ns;
  std::memcpy(p->ab + p->cb, pbP, cbP);
  p->cb += cbP;
}

}  // namespace

void forkConsoleF(forkT stepP) {
  if (stepP == forkT::prepare) {
    mtxConsole.lock();
    return;
  }
  // The child has only the forking thread: the others' openings and questions are gone.
  if (stepP == forkT::child) {
    cntOpening.store(depthOpening);
    cntAsking.store(0);
  }
  mtxConsole.unlock();
}

openingC::openingC() {
  if (depthOpening++ > 0) {
    cntOpening.fetch_add(1);
    return;
  }
  for (;;) {
    cntOpening.fetch_add(1);
    if (cntAsking.load() == 0) return;
    cntOpening.fetch_sub(1);
    while (cntAsking.load() != 0) sched_yield();
  }
}

openingC::~openingC() {
  --depthOpening;
  cntOpening.fetch_sub(1);
}

void consoleWriteRawF(const char* pbP, size_t cbP) {
  if (cbP == 0) return;
  // A closed reading end must not kill the process with SIGPIPE, nor a standard error that is
  // a file past the size limit with SIGXFSZ: both are blocked for this thread, and one that
  // the write raised is taken back. A closed standard error takes nothing: no descriptor of
  // the library is ever 2.
  sigset_t setSignals, setOld;
  sigemptyset(&setSignals);
  sigaddset(&setSignals, SIGPIPE);
  sigaddset(&setSignals, SIGXFSZ);
  sigset_t setPending;
  sigpending(&setPending);
  pthread_sigmask(SIG_BLOCK, &setSignals, &setOld);
  int errFailed = 0;
  // A closed standard error shows nothing, and nothing lands in a file that has its number.
  if (!standardErrorOpenF()) cbP = 0;
  while (cbP > 0) {
    ssize_t cb = write(2, pbP, cbP);
    if (cb < 0) {
      if (errno == EINTR) continue;
      errFailed = errno;
      break;   // a closed or failing standard error shows nothing
    }
    pbP += cb;
    cbP -= static_cast<size_t>(cb);
  }
  const int sig = errFailed == EPIPE ? SIGPIPE : errFailed == EFBIG ? SIGXFSZ : 0;
  if (sig && !sigismember(&setPending, sig) && !sigismember(&setOld, sig)) {
    sigset_t setOne;
    sigemptyset(&setOne);
    sigaddset(&setOne, sig);
    timespec tsZero{0, 0};
    while (sigtimedwait(&setOne, nullptr, &tsZero) < 0 && errno == EINTR) {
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
  handOverPendingProgressF();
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
  handOverPendingProgressF();
  std::lock_guard<std::mutex> lock(mtxConsole);
  flushLockedF();
}

bool VioProgressBeginF() {
  const char* pbOff = std::getenv("VLMCORE_NO_COUNTDOWN");
  if (pbOff && *pbOff) return false;
  return seamCapturingF() || isatty(2);
}

bool VioIsTerminalF() { return isatty(2) != 0; }

void VioProgressF(ULONG cntP) {
  if (APIRET rc = 0; gateF(svcVioProgressF, &rc)) return;
  char ab[cbProgressStepMax];
  std::memcpy(ab, abProgressBlank, cbProgressBlank);
  char abDigits[10];
  size_t cbDigits = 0;
  do {
    abDigits[cbDigits++] = static_cast<char>('0' + cntP % 10);
    cntP /= 10;
  } while (cntP);
  size_t cb = cbProgressBlank;
  while (cbDigits) ab[cb++] = abDigits[--cbDigits];
  progressTextF(ab, cb);
}

void VioProgressEndF() {
  if (APIRET rc = 0; gateF(svcVioProgressF, &rc)) return;
  progressTextF(abProgressBlank, cbProgressBlank);
  handOverPendingProgressF();
}
