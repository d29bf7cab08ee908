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

  byteT* pbName;
};

void pbFromFileF(byteT*& pbToP, ULONG& cbToP, const char* pbFileP);
LONG fileFromPBF(const char* pbFileP, const byteT* pbFromP, ULONG cbFromP);

class diskC : public batonC {
 public:
  diskC() {}
  ~diskC();
  ULONG fileExistsF(const char* pbFileNameP);
  ULONG waitIfDriveNotReadyF(const char* pbPathP);
};

extern diskC diskGlobal;

APIRET openWhenReadyF(HFILE* phfP, ULONG* pulActionP, const char* pbFileNameP, ULONG openActionP,
                      ULONG openModeP);
