// Failure reports, the error log, the console and the clock.
//
// The report path touches no heap: each piece is formatted into a buffer on the reporting
// thread's stack and written straight through the platform layer, so a report can still be made
// when the heap is exhausted or damaged.

#include "base/check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/baton.h"

namespace {

constexpr PCSZ pbErrorLog = "c:\\errorlog";
// A log that has passed this size becomes the old log, replacing the one before, and a new one
// starts: the support record keeps the recent past without filling the user's disk.
constexpr PCSZ pbErrorLogOld = "c:\\errorlog.old";
constexpr LONGLONG cbErrorLogMost = 1 << 20;
constexpr ULONG fsOpenFlagsLog = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;   // 0x0011
constexpr ULONG fsOpenModeLog = OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE |
                                OPEN_FLAGS_NOINHERIT | OPEN_FLAGS_SEQUENTIAL |
                                OPEN_FLAGS_NO_CACHE | OPEN_FLAGS_WRITE_THROUGH;   // 0x5191
static_assert(fsOpenFlagsLog == 0x0011 && fsOpenModeLog == 0x5191);

// Another process holding the log (its share mode denies every concurrent open) keeps it only
// for the length of one entry, so a short pause is enough; the bound keeps a log that somebody
// holds for good from stopping the caller: about three seconds, then the entry is dropped.
constexpr ULONG msRetryLog = 5;
constexpr ULONG cntTriesLog = 600;

// The report waits this long for batonErrorLog: a thread that was parked while it held the
// baton will never give it back.
constexpr ULONG msWaitBatonInReport = 1000;

constexpr const char* pbProgramName = "delta";
constexpr size_t cbContactMax = 200;   // of a text from the environment
constexpr size_t cbContactBuffer = 640;   // of the default, which holds a path

// The thread that is making the failure report: none until the first failing check, and never
// cleared, since the process ends within that report.
std::atomic<std::thread::id> idReporting{};

// Appends pbP[0..cbP) to the log if it can be opened within cntTriesP attempts. The caller
// holds batonErrorLog (or, inside a report, has given up waiting for it).
// Opens the log for one entry, within cntTriesP attempts; 0 when none succeeded.
HFILE openLogF(ULONG cntTriesP) {
  HFILE hf = 0;
  ULONG ulAction = 0;
  APIRET rc = ERROR_SHARING_VIOLATION;
  for (ULONG i = 0; i < cntTriesP; ++i) {
    if (i) DosSleep(msRetryLog);
    hf = 0;
    rc = DosOpenLogF(pbErrorLog, &hf, &ulAction, fsOpenFlagsLog, fsOpenModeLog);
    if (rc != ERROR_SHARING_VIOLATION) break;
  }
  return rc ? 0 : hf;
}

void appendLogF(const char* pbP, size_t cbP, ULONG cntTriesP) {
  HFILE hf = openLogF(cntTriesP);
  if (!hf) return;
  // The log is renamed while it is held: its share mode keeps every other process from
  // opening it, so none of them renames the new one too.
  FILESTATUS3L info{};
  if (DosQueryFileInfo(hf, FIL_STANDARDL, &info, sizeof info) == NO_ERROR &&
      info.cbFile > cbErrorLogMost && DosMove(pbErrorLog, pbErrorLogOld) == NO_ERROR) {
    DosClose(hf);
    hf = openLogF(cntTriesP);
    if (!hf) return;
  }
  // The handle appends: each write lands at the end whatever other processes wrote, and one
  // entry is one write unless the system takes it in parts.
  while (cbP) {
    const ULONG cbChunk = cbP > 0x40000000u ? 0x40000000u : static_cast<ULONG>(cbP);
    ULONG cbDone = 0;
    if (DosWrite(hf, pbP, cbChunk, &cbDone) || !cbDone) break;
    pbP += cbDone;
    cbP -= cbDone;
  }
  DosClose(hf);
}

// The first line of VLMCORE_OPERATOR_CONTACT, at most cbContactMax bytes, or, when it is not
// set or empty, the default formatted into pbBufP. The default names the file that the report
// is appended to by its real path; when drive C has no directory there is no log, and the
// report on the console is all there is. The report prints the line with "%.*s".
const char* contactF(char (&pbBufP)[cbContactBuffer], int* pcbP) {
  const char* pb = std::getenv("VLMCORE_OPERATOR_CONTACT");
  size_t cb = pb ? std::strcspn(pb, "\r\n") : 0;
  if (cb) {
    *pcbP = static_cast<int>(cb > cbContactMax ? cbContactMax : cb);
    return pb;
  }
  char pbLog[cbContactBuffer - 48];   // the rest of the line takes 47 bytes
  if (DosQueryPathInfo(pbErrorLog, FIL_QUERYFULLNAME, pbLog, sizeof pbLog))
    std::snprintf(pbBufP, sizeof pbBufP, "Please send this report to your support contact.");
  else
    std::snprintf(pbBufP, sizeof pbBufP, "Please send the file %s to your support contact.", pbLog);
  *pcbP = static_cast<int>(std::strlen(pbBufP));
  return pbBufP;
}

// The report, its pieces one after the other, bounded by the line buffer's size each.
struct reportS {
  static constexpr size_t cbLine = 1024;
  char ab[4 * cbLine] = {};
  size_t cb = 0;

  void pieceF(int cbFormattedP) {
    if (cbFormattedP < 0) return;
    cb += static_cast<size_t>(cbFormattedP) < cbLine ? static_cast<size_t>(cbFormattedP)
                                                      : cbLine - 1;
  }
  char* endF() { return ab + cb; }
};

// The whole report reaches the log in one append, so that reports and entries of other threads
// and processes never come between its pieces, and then the console.
void reportOutF(const reportS& reportP) {
  // batonErrorLog is taken with a raw request here: its own failure signal must not cut a
  // report short, and a baton held by a parked thread is given up on after a bounded wait.
  const bool fBaton = DosRequestMutexSem(batonErrorLog.hmtx, msWaitBatonInReport) == NO_ERROR;
  appendLogF(reportP.ab, reportP.cb, cntTriesLog);
  if (fBaton) DosReleaseMutexSem(batonErrorLog.hmtx);
  consoleOutF(reportP.ab);
}

}  // namespace

LONG checkFailedF(int64_t valueP, const char* pbExpressionP, const char* pbSourceP, ULONG lineP) {
  if (!valueP) return 0;
  const std::thread::id idSelf = std::this_thread::get_id();
  std::thread::id idNone{};
  if (!idReporting.compare_exchange_strong(idNone, idSelf)) {
    // A check that fails inside the report never starts a second one.
    if (idNone == idSelf) return static_cast<LONG>(valueP);
    // Another thread is reporting and will end the process; this one must not run on past its
    // failed check. Entering the layer parks it.
    for (;;) DosSleep(1000);
  }
  DosEnterCritSec();

  if (!pbExpressionP) pbExpressionP = "";
  if (!pbSourceP) pbSourceP = "";
  // A value from checkF is 32-bit and shows its 32-bit pattern (-1 as 0xffffffff); only a
  // pointer from checkNullF can lie outside that range.
  const bool fWide = valueP < INT32_MIN || valueP > INT32_MAX;
  char pbContactBuffer[cbContactBuffer];
  int cbContact = 0;
  const char* pbContact = contactF(pbContactBuffer, &cbContact);
  const DATETIME dt = dateTimeF();

  reportS report;
  constexpr size_t cbLine = reportS::cbLine;
  report.pieceF(std::snprintf(report.endF(), cbLine, "\r\nWinGetLastError(0)==%x",
                              static_cast<unsigned>(WinGetLastError(0))));
  report.pieceF(std::snprintf(report.endF(), cbLine,
                              "\r\n\r\n\r\nAn error was detected at %s(%u) of %s dated: ",
                              pbSourceP, static_cast<unsigned>(lineP), pbProgramName));
  if (fWide) {
    report.pieceF(std::snprintf(report.endF(), cbLine, "\r\n\r\n%lld(0x%llx) == %s\r\n\r\n%.*s       ",
                                static_cast<long long>(valueP),
                                static_cast<unsigned long long>(valueP), pbExpressionP,
                                cbContact, pbContact));
  } else {
    const auto l = static_cast<int32_t>(valueP);
    report.pieceF(std::snprintf(report.endF(), cbLine, "\r\n\r\n%d(0x%x) == %s\r\n\r\n%.*s       ",
                                static_cast<int>(l), static_cast<unsigned>(static_cast<uint32_t>(l)),
                                pbExpressionP, cbContact, pbContact));
  }
  report.pieceF(std::snprintf(report.endF(), cbLine, "%u.%u.%u:%u.%u.%u.%u\r\n", unsigned{dt.year},
                              unsigned{dt.month}, unsigned{dt.day}, unsigned{dt.hours},
                              unsigned{dt.minutes}, unsigned{dt.seconds}, unsigned{dt.hundredths}));
  reportOutF(report);

  DosBeep(100, 40);
  DosExit(EXIT_PROCESS, 0x8000);
}

void errorLogF(const char* pbEntryP) {
  // Returns only inside a report, where there is nothing to write.
  if (checkF(!pbEntryP, "!pbEntryP", "0114", 6)) return;
  batonErrorLog.grabF();
  appendLogF(pbEntryP, std::strlen(pbEntryP), cntTriesLog);
  batonErrorLog.releaseF();
}

void consoleOutF(const char* pbP) {
  if (!pbP) return;
  // One write for the whole text: the layer gathers console bytes anyway, and the bytes and
  // their order are the same as one character at a time.
  const size_t cb = std::strlen(pbP);
  if (cb) VioWrtTTY(pbP, cb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(cb), 0);
}

DATETIME dateTimeF() {
  DATETIME dt{};
  DosGetDateTime(&dt);
  return dt;
}
