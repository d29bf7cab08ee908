// Batons. A failing semaphore service is a check on every baton but batonErrorLog: the failure
// report is written under that very baton, so its failures are told by tones instead and end the
// process without a report.

#include "base/baton.h"

#include <cstdio>

#include "base/check.h"

// Every part of the library may append to the error log or allocate while it is loaded, and
// the drive object built after these two (priority 103) does both while it is built and
// destroyed. So the two batons are built before any other static object of the process, also
// when the library is loaded by dlopen, in this order, and destroyed after all of them, in
// reverse order.
__attribute__((init_priority(101))) batonC batonErrorLog;
__attribute__((init_priority(102))) batonC batonNewDel;

namespace {

constexpr ULONG msTone = 40;

[[noreturn]] void signalAndExitF(const ULONG (&frequenciesP)[6]) {
  for (ULONG frequency : frequenciesP) DosBeep(frequency, msTone);
  DosExit(EXIT_PROCESS, 0x8000);
}

[[noreturn]] void risingSignalF() {
  static constexpr ULONG frequencies[6] = {160, 176, 192, 160, 176, 192};
  signalAndExitF(frequencies);
}

[[noreturn]] void fallingSignalF() {
  static constexpr ULONG frequencies[6] = {192, 176, 160, 192, 176, 160};
  signalAndExitF(frequencies);
}

// By identity: a baton carries no flag that says it is the error log's.
inline bool isErrorLogF(const batonC* pP) { return pP == &batonErrorLog; }

}  // namespace

batonC::batonC() : hmtx(0) {
  const APIRET rc = DosCreateMutexSem(nullptr, &hmtx, 0, 0);
  if (isErrorLogF(this)) {
    if (rc || !hmtx) risingSignalF();
    return;
  }
  checkF(static_cast<LONG>(rc), "rc", "BATONC01", 11);
  checkF(!hmtx, "!hmtx", "BATONC01", 12);
}

batonC::~batonC() {
  const APIRET rc = DosCloseMutexSem(hmtx);
  // A handle no longer valid, and a semaphore still held or waited on, are accepted as they are.
  if (rc == NO_ERROR || rc == ERROR_INVALID_HANDLE || rc == ERROR_SEM_BUSY) return;
  if (isErrorLogF(this)) fallingSignalF();
  char pbLine[64];
  std::snprintf(pbLine, sizeof pbLine, "\r\n~batonC failed for this = %p", static_cast<void*>(this));
  errorLogF(pbLine);
  checkF(static_cast<LONG>(rc), "rc", "BATONC03", 17);
}

void batonC::grabF() {
  const APIRET rc = DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT);
  if (isErrorLogF(this)) {
    if (!hmtx || rc) risingSignalF();
    return;
  }
  checkF(!hmtx, "!hmtx", "BATONC04", 23);
  checkF(static_cast<LONG>(rc), "rc", "BATONC04", 24);
}

void batonC::releaseF() {
  const APIRET rc = DosReleaseMutexSem(hmtx);
  if (isErrorLogF(this)) {
    if (!hmtx || rc) risingSignalF();
    return;
  }
  checkF(static_cast<LONG>(rc), "rc", "BATONC05", 10);
}
