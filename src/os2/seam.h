// Test seam of the platform layer. Not part of any public interface: only tests include it.
//
// One small fault model (after SQLite's test_syscall): a system call beneath the layer fails on
// its n-th next call with a chosen errno, or moves fewer bytes than asked, and optionally keeps
// doing so; the services above it then run their own retries, fallbacks, errno mapping and
// error paths. A condition that an errno gives (a full disk, a write-protected or missing
// medium, a denied access, a name taken, a file in use, a failed flush, no memory) is made with
// failCallF, by the errno the system gives for it.
//
// The service gate, failF, fails a whole service with a return code. It is for what no errno
// gives: services that make no system call of the table (semaphores, sleeps, boxes, the
// process's information blocks), and codes that no system call gives here but callers must
// still handle (a disk change, a busy pipe, an open that failed, a close that refuses a handle
// the other services still take). Besides that, tests can capture console bytes, record beeps and sleeps instead of
// performing them, answer message boxes, and fix the clock and the process and thread
// identifiers.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "os2/os2.h"

namespace seam {

// The gate: makes the nthP-th next call of the service pbCallP ("DosSleep",
// "DosRequestMutexSem", "DosOpen", ...) return rcP without doing anything, and cntTimesP - 1
// further calls after it (cntTimesP 0: every call from then on). With pbMatchP, only calls
// whose path argument contains that text are counted (DosOpen, DosFindFirst, DosOpenUnnamedF,
// DosLinkUnnamedF, DosQueryPathInfo). Only for what no errno gives (see above).
void failF(const char* pbCallP, APIRET rcP, ULONG nthP = 1, ULONG cntTimesP = 1,
           const char* pbMatchP = nullptr);

// Beneath the layer: makes the nthP-th next call of the system call pbCallP fail with errno errP,
// and cntTimesP - 1 further calls after it (cntTimesP 0: every call from then on). The names
// are those of the layer's table: "open", "openUnnamed" (O_TMPFILE), "openat" (the temporary
// that stands in for it), "read", "pread", "write", "lseek", "close", "fstat", "stat", "fstatat",
// "statx", "fcntlLock", "fcntlDup", "ftruncate", "fsync", "fsyncDir" (a directory's flush after
// a link), "syncFileRange" (a write-out started early), "fchmod", "futimens", "linkat",
// "unlinkat", "rename", "renameat", "access", "mkdir", "fdopendir", "readdir", "malloc" and
// "calloc" (the blocks whose size comes from the files), "writev", "mmap", "munmap". "*" counts every call of the table together. With pbMatchP, only calls
// with a path argument that contains that text are counted (open, openat, stat, fstatat,
// statx, linkat, unlinkat, rename, access, mkdir).
void failCallF(const char* pbCallP, int errP, ULONG nthP = 1, ULONG cntTimesP = 1,
               const char* pbMatchP = nullptr);
// The same, but the read or write moves at most half of what it was asked (a gathered write:
// half of its pieces); a call of another kind that the fault meets passes unchanged.
void shortenCallF(const char* pbCallP, ULONG nthP = 1, ULONG cntTimesP = 1);
// Runs fnP just before the nthP-th next call of the system call pbCallP (not "*"), on the
// calling thread: for instance another program's write to a file, between two of ours.
void onCallF(const char* pbCallP, ULONG nthP, std::function<void()> fnP);
// Number of calls of a system call ("*": of all of them) made since the last resetF.
ULONG syscallsF(const char* pbCallP);

// Number of calls of a service made since the last resetF (counted whether or not they failed).
ULONG callsF(const char* pbCallP);

// Console: while captured, bytes go to the capture instead of standard error.
void captureConsoleF(bool fOnP);
std::string consoleF();   // captured bytes so far

// Beeps are always recorded; with silence on they are not sounded.
std::vector<std::pair<ULONG, ULONG>> beepsF();   // (frequency, duration) in order

// Sleeps are recorded; with fake sleeps on they return at once.
void fakeSleepsF(bool fOnP);
std::vector<ULONG> sleepsF();

// Message boxes: every box shown is recorded (its text); answers are taken from the queue in
// order, and MBID_OK is given when the queue is empty.
void answerBoxF(ULONG mbidP);
std::vector<std::string> boxesF();

// Fixed values instead of the system's.
void fixDateTimeF(const DATETIME& dtP);
void fixIdsF(ULONG ppidP, ULONG pidP, ULONG tidP);   // tidP 0: keep the real thread identifiers
void fixProcessTypeF(ULONG typeP);

// Forgets every fault, capture, record, answer and fixed value.
void resetF();

}  // namespace seam
