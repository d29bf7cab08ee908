// Process control, date and time, the message box and memory hints.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "os2/layer.h"
#include "os2/syscalls.h"

namespace os2 {

[[gnu::tls_model("initial-exec")]] thread_local constinit uint32_t tidSelf = 0;

namespace {

// A windowed text-mode process: never 3, there is no Presentation Manager on Linux.
constexpr ULONG typeWindowedText = 2;

constinit std::atomic<uint32_t> tidNext{2};

// The information blocks the system hands out stay valid for the life of the thread and
// the process; these are constant-initialised and never destroyed.
thread_local constinit TIB2 tib2Self = {0};
thread_local constinit TIB tibSelf = {nullptr};
thread_local constinit TIB2 tib2Fixed = {0};
thread_local constinit TIB tibFixed = {nullptr};
constinit PIB pibReal = {0, 0, 0};
constinit PIB pibFixed = {0, 0, 0};
constinit std::mutex mtxPib;
constinit std::atomic<bool> fPibFilled{false};

void fillPibF() {
  pibReal.pib_ulpid = static_cast<ULONG>(getpid());
  pibReal.pib_ulppid = static_cast<ULONG>(getppid());
  pibReal.pib_ultype = typeWindowedText;
  fPibFilled.store(true, std::memory_order_release);
}

// A fork may come from any thread of the host while others are inside the library. Every lock
// of the layer is taken first, outermost first, so that the child finds none held by a thread
// it does not have. A forked child is a new process with its own identifiers; its one thread
// keeps its identifier, so that the semaphores it held stay its own.
void forkPrepareF() {
  forkSemaphoresF(forkT::prepare);
  forkTimeF(forkT::prepare);
  mtxPib.lock();
  forkFilesF(forkT::prepare);
  forkSeamF(forkT::prepare);
  forkConsoleF(forkT::prepare);
}

void forkAfterF(forkT stepP) {
  forkConsoleF(stepP);
  forkSeamF(stepP);
  forkFilesF(stepP);
  if (stepP == forkT::child) fillPibF();
  mtxPib.unlock();
  forkTimeF(stepP);
  forkSemaphoresF(stepP);
}

__attribute__((constructor(101))) void watchForkF() {
  pthread_atfork(forkPrepareF, [] { forkAfterF(forkT::parent); },
                 [] { forkAfterF(forkT::child); });
}

}  // namespace

uint32_t threadIdSlowF() {
  uint32_t tid = (syscall(SYS_gettid) == getpid()) ? 1 : tidNext.fetch_add(1);
  tidSelf = tid;
  return tid;
}

}  // namespace os2

using namespace os2;

APIRET DosEnterCritSec() {
  if (APIRET rc = 0; gateF(svcDosEnterCritSec, &rc)) return rc;
  enterCritSecF();
  return NO_ERROR;
}

void DosExit(ULONG action, ULONG result) {
  APIRET rcIgnored = 0;
  gateF(svcDosExit, &rcIgnored);
  VioFlushF();
  if (action == EXIT_THREAD) pthread_exit(nullptr);
  // Only the low 8 bits of a status reach the parent; a code that would read as success
  // there is the failure report's code and ends with its status instead.
  int status = (result == 0) ? 0 : (result & 0xFF) ? static_cast<int>(result & 0xFF)
                                                    : VLM_EXIT_STATUS_FAILURE_REPORT;
  _exit(status);
}

APIRET DosGetInfoBlocks(TIB** pptib, PIB** pppib) {
  if (APIRET rc = 0; gateF(svcDosGetInfoBlocks, &rc)) return rc;
  ULONG ppid, pid, tid;
  bool fFixed = seamIdsF(&ppid, &pid, &tid);
  if (pptib) {
    if (fFixed && tid != 0) {
      tib2Fixed.tib2_ultid = tid;
      tibFixed.tib_ptib2 = &tib2Fixed;
      *pptib = &tibFixed;
    } else {
      tib2Self.tib2_ultid = threadIdF();
      tibSelf.tib_ptib2 = &tib2Self;
      *pptib = &tibSelf;
    }
  }
  if (pppib) {
    ULONG type = typeWindowedText;
    bool fType = seamProcessTypeF(&type);
    if (fFixed || fType) {
      std::lock_guard<std::mutex> lock(mtxPib);
      pibFixed.pib_ulppid = fFixed ? ppid : static_cast<ULONG>(getppid());
      pibFixed.pib_ulpid = fFixed ? pid : static_cast<ULONG>(getpid());
      pibFixed.pib_ultype = type;
      *pppib = &pibFixed;
    } else {
      if (!fPibFilled.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(mtxPib);
        if (!fPibFilled.load()) fillPibF();
      }
      *pppib = &pibReal;
    }
  }
  return NO_ERROR;
}

APIRET DosSleep(ULONG msec) {
  if (APIRET rc = 0; gateF(svcDosSleep, &rc)) return rc;
  if (seamSleepF(msec)) return NO_ERROR;
  timespec ts{static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000};
  while (0 != nanosleep(&ts, &ts) && errno == EINTR) {
  }
  parkIfOutsiderF();
  return NO_ERROR;
}

APIRET DosBeep(ULONG frequency, ULONG duration) {
  if (APIRET rc = 0; gateF(svcDosBeep, &rc)) return rc;
  VioFlushF();
  if (seamActiveF()) {
    // Recorded, never sounded, while tests run.
    seamBeepF(frequency, duration);
    return NO_ERROR;
  }
  // A terminal has one tone; frequency and duration cannot be kept.
  if (isatty(2)) consoleWriteRawF("\a", 1);
  return NO_ERROR;
}

APIRET DosGetDateTime(DATETIME* pdt) {
  if (APIRET rc = 0; gateF(svcDosGetDateTime, &rc)) return rc;
  if (!pdt) return ERROR_INVALID_PARAMETER;
  if (seamDateTimeF(pdt)) return NO_ERROR;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm tmLocal;
  localTimeF(ts.tv_sec, &tmLocal);
  pdt->hours = static_cast<UCHAR>(tmLocal.tm_hour);
  pdt->minutes = static_cast<UCHAR>(tmLocal.tm_min);
  pdt->seconds = static_cast<UCHAR>(tmLocal.tm_sec > 59 ? 59 : tmLocal.tm_sec);
  pdt->hundredths = static_cast<UCHAR>(ts.tv_nsec / 10000000);
  pdt->day = static_cast<UCHAR>(tmLocal.tm_mday);
  pdt->month = static_cast<UCHAR>(tmLocal.tm_mon + 1);
  pdt->year = static_cast<USHORT>(tmLocal.tm_year + 1900);
  // As on the old platform: minutes to add to local time to get UTC, positive west of
  // Greenwich.
  pdt->timezone = static_cast<SHORT>(-tmLocal.tm_gmtoff / 60);
  pdt->weekday = static_cast<UCHAR>(tmLocal.tm_wday);
  return NO_ERROR;
}

ULONG WinMessageBox(HWND, HWND, PCSZ pszText, PCSZ pszCaption, ULONG, ULONG) {
  if (APIRET rc = 0; gateF(svcWinMessageBox, &rc)) return rc;
  VioFlushF();
  if (seamActiveF()) return seamBoxF(pszText);
  // No desktop: the box is text on the console, answered on standard input. Only a person at
  // a terminal can answer it; a process whose input or console is a file, a pipe or nothing
  // cannot show it, and must not wait on a terminal that it merely happens to have.
  if (!isatty(0) || !isatty(2)) return MBID_ERROR;
  // Its lines are separated by carriage returns, which a terminal would print over each
  // other, so each becomes a line break.
  char ab[512];
  size_t cb = 0;
  auto putF = [&](char c) {
    if (cb == sizeof ab) {
      consoleWriteRawF(ab, cb);
      cb = 0;
    }
    ab[cb++] = c;
  };
  for (PCSZ pszPart : {pszCaption, pszText}) {
    if (!pszPart || !*pszPart) continue;
    for (PCSZ pb = pszPart; *pb; ++pb) {
      if (*pb == '\r' && pb[1] == '\n') continue;
      putF(*pb == '\r' ? '\n' : *pb);
    }
    putF('\n');
  }
  consoleWriteRawF(ab, cb);
  // The one button: the box is dismissed with Enter.
  for (;;) {
    char c;
    ssize_t cbRead = read(0, &c, 1);
    if (cbRead < 0 && errno == EINTR) continue;
    if (cbRead <= 0 || c == '\n') break;
  }
  parkIfOutsiderF();
  return MBID_OK;
}

ERRORID WinGetLastError(HAB) {
  if (APIRET rc = 0; gateF(svcWinGetLastError, &rc)) return rc;
  return 0;
}

APIRET DosAllocMem(PVOID* ppb, ULONG cb, ULONG) {
  if (APIRET rc = 0; gateF(svcDosAllocMem, &rc)) return rc;
  if (!ppb || cb == 0) return ERROR_INVALID_PARAMETER;
  void* pv = sys::malloc(cb);
  if (!pv) return ERROR_NOT_ENOUGH_MEMORY;
  *ppb = pv;
  return NO_ERROR;
}

APIRET DosAllocMemLF(PVOID* ppb, uint64_t cb, bool fZeroP) {
  if (APIRET rc = 0; gateF(svcDosAllocMem, &rc)) return rc;
  if (!ppb || cb == 0 || cb > SIZE_MAX) return ERROR_INVALID_PARAMETER;
  // A large zeroed block is written here, on the huge pages its start was given, rather than
  // left to the system to zero one small page per fault.
  const bool fLarge = cb >= cbHugePage;
  void* pv = fZeroP && !fLarge ? sys::calloc(1, cb) : sys::malloc(cb);
  if (!pv) return ERROR_NOT_ENOUGH_MEMORY;
  if (fZeroP && fLarge) {
    DosAdviseBigBlockF(pv, cb & ~(cbHugePage - 1));
    std::memset(pv, 0, cb);
  }
  *ppb = pv;
  return NO_ERROR;
}

APIRET DosFreeMem(PVOID pb) {
  std::free(pb);
  return NO_ERROR;
}

namespace {

// The whole pages inside a block, [start, end): advice applies to pages alone.
std::pair<uintptr_t, uintptr_t> pagesInsideF(void* pv, size_t cb) {
  static const size_t cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return {(reinterpret_cast<uintptr_t>(pv) + cbPage - 1) & ~(cbPage - 1),
          (reinterpret_cast<uintptr_t>(pv) + cb) & ~(cbPage - 1)};
}

}  // namespace

void DosAdviseBigBlockF(void* pv, size_t cb) {
  if (APIRET rc = 0; gateF(svcDosAdviseBigBlockF, &rc)) return;
  if (!pv || cb < cbHugePage) return;
  const auto [ibStart, ibEnd] = pagesInsideF(pv, cb);
  if (ibEnd > ibStart) madvise(reinterpret_cast<void*>(ibStart), ibEnd - ibStart, MADV_HUGEPAGE);
}

void DosPopulateF(void* pv, size_t cb) {
  if (APIRET rc = 0; gateF(svcDosPopulateF, &rc)) return;
  if (!pv) return;
  // A few pages are not worth the call. The whole huge pages inside a large block fault a few
  // times anyway, and on the threads that fill them: only the small pages before and after
  // them are mapped here.
  constexpr size_t cbPopulateMin = size_t{64} << 10;
  const auto [ibStart, ibEnd] = pagesInsideF(pv, cb);
  uintptr_t ibHugeStart = (ibStart + cbHugePage - 1) & ~(cbHugePage - 1);
  uintptr_t ibHugeEnd = ibEnd & ~(cbHugePage - 1);
  if (cb < cbHugePage || ibHugeEnd <= ibHugeStart) ibHugeStart = ibHugeEnd = ibEnd;
  auto populateF = [](uintptr_t ibFromP, uintptr_t ibToP) {
    if (ibToP > ibFromP && ibToP - ibFromP >= cbPopulateMin)
      madvise(reinterpret_cast<void*>(ibFromP), ibToP - ibFromP, MADV_POPULATE_WRITE);
  };
  populateF(ibStart, ibHugeStart);
  populateF(ibHugeEnd, ibEnd);
}

struct callThreadsC::implS {
  std::vector<std::thread> aThread;
};

callThreadsC::callThreadsC(ULONG cntMaxP) : p(std::make_unique<implS>()) {
  p->aThread.reserve(cntMaxP);
}

callThreadsC::~callThreadsC() { joinF(); }

bool callThreadsC::startF(const std::function<void()>& fnP) {
  if (APIRET rc = 0; gateF(svcDosStartThreadF, &rc)) return false;
  if (p->aThread.size() == p->aThread.capacity()) return false;
  sigset_t setAll, setOld;
  sigfillset(&setAll);
  pthread_sigmask(SIG_BLOCK, &setAll, &setOld);
  bool fStarted = true;
  try {
    p->aThread.emplace_back(fnP);
  } catch (const std::system_error&) {
    fStarted = false;
  } catch (const std::bad_alloc&) {
    fStarted = false;
  }
  pthread_sigmask(SIG_SETMASK, &setOld, nullptr);
  return fStarted;
}

void callThreadsC::joinF() {
  for (std::thread& thread : p->aThread)
    if (thread.joinable()) thread.join();
  p->aThread.clear();
}

void DosRunParallelF(ULONG cntP, const std::function<void(ULONG)>& fnP) {
  std::atomic<bool> fNoMemory{false};
  auto runF = [&fnP, &fNoMemory](ULONG iP) {
    try {
      fnP(iP);
    } catch (const std::bad_alloc&) {
      fNoMemory.store(true);
    }
  };
  std::vector<ULONG> aiHere{0};
  {
    callThreadsC threads(cntP ? cntP - 1 : 0);
    for (ULONG i = 1; i < cntP; ++i)
      if (!threads.startF([&runF, i] { runF(i); })) aiHere.push_back(i);
    for (ULONG i : aiHere)
      if (i < cntP) runF(i);
  }
  if (fNoMemory.load()) throw std::bad_alloc();
}

ULONG DosQueryProcessorsF() {
  const long cnt = sysconf(_SC_NPROCESSORS_ONLN);
  return cnt > 1 ? static_cast<ULONG>(cnt) : 1;
}
