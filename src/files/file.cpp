// File objects: one named file, a handle opened by the first operation that needs it and
// closed, after the position test, when the object goes.

#include <cstring>

#include "base/check.h"
#include "base/newdel.h"
#include "base/string.h"
#include "base/tag.h"
#include "files/files.h"
#include "files/modes.h"
#include "os2/os2.h"

APIRET fileC::sizeF(LONGLONG& cbP) {
  if (const ULONG rc = openIfClosedF()) return rc;
  FILESTATUS3L info;
  if (const APIRET rc = DosQueryFileInfo(hfi, FIL_STANDARDL, &info, sizeof info)) return rc;
  cbP = info.cbFile;
  return NO_ERROR;
}

APIRET fileC::statusF(FILESTATUS3*& pInfoP) {
  checkNullF(pInfoP, "pInfoP", "FILEC_06", 6);
  if (const ULONG rc = openIfClosedF()) return rc;
  FILESTATUS3 info;
  if (const APIRET rc = DosQueryFileInfo(hfi, FIL_STANDARD, &info, sizeof info)) return rc;
  newF(pInfoP);
  *pInfoP = info;
  return NO_ERROR;
}

void fileC::checkOffF() {
  checkF(!hfi, "!hfi", "FILEC_03", 6);
  const ULONG offLag = off;
  checkF(static_cast<LONG>(DosSetFilePtr(hfi, 0, FILE_CURRENT, &off)),
         "DosSetFilePtr( hfi , 0 , 0x0001 , (ULONG*)&off )", "FILEC_03", 9);
  checkF(off != offLag, "off != offLag", "FILEC_03", 10);
}

fileInC::fileInC(const char* pbNameP) : pbName(nullptr) {
  checkF(!pbNameP, "!pbNameP", "FILEIN01", 6);
  stringC string;
  string.appendF(pbNameP).extractF(pbName);
}

fileInC::~fileInC() {
  deleteF(pbName);
  if (hfi) {
    checkOffF();
    checkF(static_cast<LONG>(DosClose(hfi)), "DosClose( hfi )", "FILEIN02", 9);
  }
}

ULONG fileInC::openIfClosedF() {
  if (hfi) return 0;
  checkF(!pbName, "!pbName", "FILEIN11", 6);
  ULONG action = 0;
  const char* pbFileName = reinterpret_cast<const char*>(pbName);
  const APIRET rc = openWhenReadyF(&hfi, &action, pbFileName, openFor::input.action,
                                    openFor::input.mode);
  if (rc) {
    logTaggedLineF(rc, "= DosOpen for file \"", pbFileName, "\"");
    // A file that exists but cannot be opened (no permission, no descriptor left, held by
    // another program) is the caller's to judge; the next operation tries the open again.
    hfi = 0;
    return rc;
  }
  checkF(!hfi, "!hfi", "FILEIN11", 21);
  off = 0;
  return 0;
}
