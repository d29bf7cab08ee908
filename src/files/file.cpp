// File objects: one named file, a handle opened by the first operation that needs it and
// closed, after the position test, when the object goes.

#include <cstring>

#include "base/check.h"
#include "base/newdel.h"
#include "base/string.h"
#include "base/tag.h"
#include "files/files.h"
#include "os2/os2.h"

namespace {

constexpr ULONG OPEN_ACTION_IN = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr ULONG OPEN_MODE_IN = OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_SEQUENTIAL |
                               OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY;
static_assert(OPEN_ACTION_IN == 0x0001 && OPEN_MODE_IN == 0x21A0);

}  // namespace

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
  const APIRET rc = openWhenReadyF(&hfi, &action, pbFileName, OPEN_ACTION_IN, OPEN_MODE_IN);
  if (rc) {
    byteT* pbTag = nullptr;
    tagF(&pbTag);
    byteT* pbLine = nullptr;
    {
      stringC string;
      string.radixF(10)
          .appendF("\r\n")
          .appendF(pbTag)
          .appendF(rc)
          .appendF("= DosOpen for file \"")
          .appendF(pbFileName)
          .appendF("\"")
          .extractF(pbLine);
    }
    errorLogF(reinterpret_cast<const char*>(pbLine));
    deleteF(pbLine);
    deleteF(pbTag);
    // A file that exists but cannot be opened (no permission, no descriptor left, held by
    // another program) is the caller's to judge; the next operation tries the open again.
    hfi = 0;
    return rc;
  }
  checkF(!hfi, "!hfi", "FILEIN11", 21);
  off = 0;
  return 0;
}
