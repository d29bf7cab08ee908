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
constexpr ULONG OPEN_ACTION_APPEND = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr ULONG OPEN_ACTION_REPLACE = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
constexpr ULONG OPEN_MODE_OUT = OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_SEQUENTIAL |
                                OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYREADWRITE |
                                OPEN_ACCESS_WRITEONLY;
static_assert(OPEN_ACTION_IN == 0x0001 && OPEN_MODE_IN == 0x21A0);
static_assert(OPEN_ACTION_APPEND == 0x0011 && OPEN_ACTION_REPLACE == 0x0012 &&
              OPEN_MODE_OUT == 0x2191);
constexpr ULONG OPTION_APPEND = 0x0001;

}  // namespace

ULONG fileC::cbFileF() {
  openIfClosedF();
  FILESTATUS3 info;
  checkF(static_cast<LONG>(DosQueryFileInfo(hfi, FIL_STANDARD, &info, sizeof info)),
         "DosQueryFileInfo( hfi , 1 , &info , sizeof info )", "FILEC_05", 8);
  return info.cbFile;
}

LONGLONG fileC::cbFileLF() {
  openIfClosedF();
  FILESTATUS3L info;
  checkF(static_cast<LONG>(DosQueryFileInfo(hfi, FIL_STANDARDL, &info, sizeof info)),
         "DosQueryFileInfo( hfi , 11 , &info , sizeof info )", "FILEC_05", 18);
  return info.cbFile;
}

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

ULONG fileC::pInfoF(FILESTATUS3*& pInfoP) {
  checkNullF(pInfoP, "pInfoP", "FILEC_04", 6);
  openIfClosedF();
  newF(pInfoP);
  if (DosQueryFileInfo(hfi, FIL_STANDARD, pInfoP, sizeof *pInfoP)) {
    errorLogF("pInfo:: DosQueryFileInfo failed.");
    checkF(1, "1", "FILEC_04", 13);
  }
  return 0;
}

ULONG fileC::setStatusF(FILESTATUS3& info) {
  openIfClosedF();
  // An output file whose open failed stays closed; nothing may be set on a handle of 0.
  if (!hfi) return ERROR_INVALID_HANDLE;
  return DosSetFileInfo(hfi, FIL_STANDARD, &info, sizeof info);
}

void fileC::checkOffF() {
  checkF(!hfi, "!hfi", "FILEC_03", 6);
  const ULONG offLag = off;
  checkF(static_cast<LONG>(DosSetFilePtr(hfi, 0, FILE_CURRENT, &off)),
         "DosSetFilePtr( hfi , 0 , 0x0001 , (ULONG*)&off )", "FILEC_03", 9);
  checkF(off != offLag, "off != offLag", "FILEC_03", 10);
}

fileOutC::fileOutC(const char* pbNameP, ULONG optionsP) : options(optionsP) {
  checkF(!pbNameP, "!pbNameP", "FILEOU01", 7);
  checkF(0 == *pbNameP, "0 == *pbNameP", "FILEOU01", 8);
  const size_t cbName = std::strlen(pbNameP);
  checkF(cbName >= sizeof pbName, "strlen( pbNameP ) >= sizeof pbName", "FILEOU01", 9);
  std::memcpy(pbName, pbNameP, cbName + 1);
}

fileOutC::~fileOutC() {
  if (hfi) {
    checkOffF();
    checkF(static_cast<LONG>(DosClose(hfi)), "DosClose( hfi )", "FILEOU02", 8);
  }
}

ULONG fileOutC::openIfClosedF() {
  if (hfi) return 0;
  ULONG action = 0;
  const ULONG fAppend = options & OPTION_APPEND;
  const APIRET rc = openWhenReadyF(&hfi, &action, pbName,
                                   fAppend ? OPEN_ACTION_APPEND : OPEN_ACTION_REPLACE, OPEN_MODE_OUT);
  // A failed output open is the caller's to judge; the next operation tries the open again.
  if (rc || !hfi) {
    hfi = 0;
    return 1;
  }
  if (!fAppend) {
    off = 0;
    return 0;
  }
  if (DosSetFilePtr(hfi, 0, FILE_END, &off) == NO_ERROR) return 0;
  // Without a known position the test at destruction would end the process for a failure that
  // is the caller's to judge (a file past 4 GiB, for one); give the handle up and fail the open.
  DosClose(hfi);
  hfi = 0;
  off = 0;
  return 1;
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
