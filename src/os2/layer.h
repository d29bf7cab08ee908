// Private to the platform layer: what its service families share. No system header here;
// those stay in the .cpp files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "os2/os2.h"

namespace os2 {

// Every service the fault gate knows: one line each, the enum and the names from this list.
#define VLM_SERVICES(X)                                                                      \
  X(DosCreateMutexSem) X(DosRequestMutexSem) X(DosReleaseMutexSem) X(DosCloseMutexSem)       \
  X(DosOpen) X(DosRead) X(DosWrite) X(DosSetFilePtr) X(DosClose) X(DosQueryFileInfo)         \
  X(DosSetFileInfo) X(DosFindFirst) X(DosQueryPathInfo) X(DosResetBuffer) X(DosOpenUnnamedF) \
  X(DosLinkUnnamedF) X(DosEnterCritSec) X(DosExit) X(DosGetInfoBlocks) X(DosSleep)           \
  X(DosBeep) X(DosGetDateTime) X(WinMessageBox) X(WinGetLastError) X(VioWrtTTY)             \
  X(VioFlushF) X(VioProgressF) X(DosAdviseBigBlockF) X(DosAllocMem) X(DosMapFileF)          \
  X(DosUnmapFileF) X(DosWriteGatherF) X(DosQueryOutputDirF)            \
  X(DosReplaceUnnamedF) X(DosStartThreadF) X(DosCopyGatherF) X(DosReadAtF) X(DosPopulateF)

enum serviceT : unsigned {
#define VLM_SERVICE_INDEX(nameP) svc##nameP,
  VLM_SERVICES(VLM_SERVICE_INDEX)
#undef VLM_SERVICE_INDEX
  cntServices
};

// Bits of gateState. Zero means: no fault armed, no counting, no critical section; every
// service then pays one relaxed load at its entry.
constexpr uint32_t fGateCounting = 0x1;   // the seam is active (resetF was called)
constexpr uint32_t fGateFaults = 0x2;     // at least one fault is armed
constexpr uint32_t fGateCritSec = 0x4;    // some thread has entered the critical section

extern std::atomic<uint32_t> gateState;

// Slow path of the gate: parks the caller for good if another thread holds the critical
// section, counts the call, and tells whether an armed fault makes it fail with *prcP.
bool gateSlowF(serviceT svcP, const char* pbPathP, APIRET* prcP);

// Entry of every service: true when the call is to return *prcP without acting.
inline bool gateF(serviceT svcP, APIRET* prcP) {
  if (gateState.load(std::memory_order_relaxed) == 0) [[likely]]
    return false;
  return gateSlowF(svcP, nullptr, prcP);
}
inline bool gateF(serviceT svcP, const char* pbPathP, APIRET* prcP) {
  if (gateState.load(std::memory_order_relaxed) == 0) [[likely]]
    return false;
  return gateSlowF(svcP, pbPathP, prcP);
}

// Around a fork in any thread of the host (process.cpp calls them in this order to prepare,
// and in the reverse order after): each family takes its locks before the fork, so that the
// child starts with everything they guard whole, and gives them back on both sides. The child
// has one thread, the one that forked: what the others held is free there.
enum class forkT { prepare, parent, child };
void forkSemaphoresF(forkT stepP);
void forkFilesF(forkT stepP);
void forkSeamF(forkT stepP);
void forkConsoleF(forkT stepP);
void forkTimeF(forkT stepP);

// A descriptor the layer opens is 0, 1 or 2 for a moment when the host has that one closed,
// until it is moved above them. A write to standard error first waits until no opening is
// under way, and skips a closed one, so that none lands in a file of ours; an opening holds
// this from the call to the move.
class openingC {
 public:
  openingC();
  ~openingC();
  openingC(const openingC&) = delete;
  openingC& operator=(const openingC&) = delete;
};

// Local time through the C library, whose time zone lock a fork in another thread could leave
// taken in the child: every use of it in the layer goes through these, under a lock of ours
// that the fork takes first.
bool localTimeF(int64_t secP, struct tm* ptmP);
int64_t makeTimeF(struct tm* ptmP);   // -1: not a time

// Takes the critical section for the calling thread (seam.cpp keeps its owner).
void enterCritSecF();

// The one map from errno to return codes. With pbPathP, ENOENT whose parent directory is
// missing becomes ERROR_PATH_NOT_FOUND.
APIRET rcFromErrnoF(int errP, const char* pbPathP = nullptr);

// Small identifier of the calling thread: 1 on the process's first thread, 2, 3, ... on
// the others; stable for the thread's life. Never 0. Also names the owner of a semaphore.
[[gnu::tls_model("initial-exec")]] extern thread_local constinit uint32_t tidSelf;
uint32_t threadIdSlowF();
inline uint32_t threadIdF() {
  uint32_t tid = tidSelf;
  return tid ? tid : threadIdSlowF();
}

// Parks the calling thread for good when another thread holds the critical section.
void parkIfOutsiderF();

// Seam state the services consult (seam.cpp).
bool seamActiveF();                       // resetF has been called in this process
bool seamCaptureF(const char* pbP, size_t cbP);   // true when the bytes went to the capture
bool seamCapturingF();                    // the console's bytes go to the capture
void seamBeepF(ULONG freqP, ULONG durP);
bool seamSleepF(ULONG msP);               // records; true when the sleep is to be skipped
ULONG seamBoxF(const char* pbTextP);      // records; the queued answer or MBID_OK
bool seamDateTimeF(DATETIME* pdtP);       // true when a fixed clock filled *pdtP
bool seamIdsF(ULONG* pppidP, ULONG* ppidP, ULONG* ptidP);  // true when ids are fixed
bool seamProcessTypeF(ULONG* ptypeP);

// Console writes straight to standard error, ignoring every failure.
void consoleWriteRawF(const char* pbP, size_t cbP);

// Drive mapping. Turns pbOs2P into a POSIX path in pbOutP (room cbOutP): ERROR_INVALID_DRIVE
// for a letter without a directory, ERROR_NOT_READY for a directory that is not there.
constexpr size_t cbPathMax = 4096;
APIRET mapPathF(const char* pbOs2P, char* pbOutP, size_t cbOutP);
// DosQueryPathInfo's FIL_QUERYFULLNAME: the absolute POSIX path that a path names.
APIRET fullNameF(PCSZ pszPathName, PVOID pInfoBuf, ULONG cbInfoBuf);

// The descriptor behind a file handle, or -1. The handle must not be closed meanwhile, as
// with any descriptor.
int fdFromHandleF(HFILE hfP);

// Local time <-> FDATE/FTIME (2-second resolution, years clamped to 1980..2107).
void fdateFromTimeF(int64_t secP, FDATE* pdateP, FTIME* ptimeP);
// False when the pair is not a valid date and time.
bool timeFromFdateF(FDATE dateP, FTIME timeP, int64_t* psecP);

}  // namespace os2
