// Files and drives: file objects that open on demand, whole-file transfer, file presence,
// drive readiness and the patient open.
#pragma once

#include "base/baton.h"
#include "base/newdel.h"
#include "os2/os2.h"

class fileC {
 public:
  fileC() : hfi(0), off(0) {}
  virtual ULONG openIfClosedF() = 0;
  virtual ~fileC() {}
  fileC(const fileC&) = delete;
  fileC& operator=(const fileC&) = delete;

  ULONG cbFileF();
  // The size with 64 bits, for callers that must not misread files of 4 GiB or more.
  LONGLONG cbFileLF();
  ULONG pInfoF(FILESTATUS3*& pInfoP);
  ULONG infoF(FILESTATUS3& info);
  void checkOffF();

  HFILE hfi;
  ULONG off;
};

class fileOutC : public fileC {
 public:
  fileOutC(const char* pbNameP, ULONG options);
  ~fileOutC() override;
  ULONG openIfClosedF() override;

  ULONG options;
  char pbName[512];
};

class fileInC : public fileC {
 public:
  explicit fileInC(const char* pbNameP);
  ~fileInC() override;
  ULONG openIfClosedF() override;
  // Reads up to cbP bytes from the current position into pbToP and returns how many were read
  // (fewer only at the end of the file). A failed read is a check.
  ULONG readF(byteT* pbToP, ULONG cbP);

  byteT* pbName;
};

// Reads the whole file into a new block: pbToP must be null and cbToP 0 on entry; the file must
// exist and hold 1 byte to 4 GiB - 1. Every failure is a check.
void pbFromFileF(byteT*& pbToP, ULONG& cbToP, const char* pbFileP);
// Writes the block after the end of the file, creating it if missing. 0 when every byte was
// written; non-zero otherwise, after openWhenReadyF has logged a failed open.
LONG fileFromPBF(const char* pbFileP, const byteT* pbFromP, ULONG cbFromP);

// The process has one, diskGlobal (startup/startup.h).
class diskC : public batonC {
 public:
  diskC() {}
  ~diskC();
  // 1 when a regular file (not a directory, device or pipe) matches the name, wildcards
  // allowed, and its drive is usable; waits for a drive that is not ready first.
  ULONG fileExistsF(const char* pbFileNameP);
  // 1 when the drive named by the path's "x:" does not exist or reports a disk change; waits,
  // and asks the user, while it is not ready. Paths without a drive are not probed.
  ULONG waitIfDriveNotReadyF(const char* pbPathP);
};

// One tagged diagnostic line in the error log: tag, pbWhatP, " rc = \"", the code, "\"  pbFileNameP =
// \"", the name, "\" ". openWhenReadyF writes its two lines with it; other opens and writes may too.
void openLogLineF(const char* pbWhatP, APIRET rcP, const char* pbFileNameP);

// The library's one patient open: DosOpen with size 0, attribute 0 and the given action and
// mode, retried while the drive is not ready or the open fails (8 attempts) and while the file
// is shared or the pipe busy (about a minute). Returns the last code, 0 with the handle open;
// the caller closes it. A failure leaves its lines in the error log.
APIRET openWhenReadyF(HFILE* phfP, ULONG* pulActionP, const char* pbFileNameP, ULONG openActionP,
                      ULONG openModeP);
