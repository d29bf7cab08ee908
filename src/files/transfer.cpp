// Whole-file transfer: a whole file into a new byte block, a byte block onto the end of a file.
// Each moves the data with one DosRead or DosWrite of its whole size.

#include "base/check.h"
#include "base/newdel.h"
#include "files/files.h"
#include "os2/os2.h"

namespace {

constexpr ULONG OPEN_ACTION_READ = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr ULONG OPEN_MODE_READ = OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_SEQUENTIAL |
                                 OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY;
constexpr ULONG OPEN_ACTION_WRITE = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr ULONG OPEN_MODE_WRITE = OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_SEQUENTIAL |
                                  OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYREADWRITE |
                                  OPEN_ACCESS_WRITEONLY;
static_assert(OPEN_ACTION_READ == 0x0001 && OPEN_MODE_READ == 0x21C0);
static_assert(OPEN_ACTION_WRITE == 0x0011 && OPEN_MODE_WRITE == 0x2191);

}  // namespace

void pbFromFileF(byteT*& pbToP, ULONG& cbToP, const char* pbFileP) {
  checkF(!pbFileP, "!pbFileP", "0149", 6);
  checkNullF(pbToP, "pbToP", "0149", 7);
  checkF(static_cast<LONG>(cbToP), "cbToP", "0149", 8);

  // The size comes from the 64-bit query: a file of 4 GiB or more must never be read as a
  // shorter one. Callers refuse such files, and empty ones, before they get here.
  {
    fileInC fi(pbFileP);
    const LONGLONG cbFile = fi.cbFileLF();
    checkF(cbFile > 0xFFFFFFFFLL, "cbFile > 0xFFFFFFFF", "0149", 11);
    cbToP = static_cast<ULONG>(cbFile);
  }
  checkF(!cbToP, "!cbToP", "0149", 12);

  HFILE hfi = 0;
  ULONG action = 0;
  const APIRET rc = openWhenReadyF(&hfi, &action, pbFileP, OPEN_ACTION_READ, OPEN_MODE_READ);
  checkF(static_cast<LONG>(rc), "rc", "0149", 16);
  checkF(!hfi, "!hfi", "0149", 17);

  newF(pbToP, cbToP);
  ULONG cntRead = 0;
  checkF(static_cast<LONG>(DosRead(hfi, pbToP, cbToP, &cntRead)),
         "DosRead( hfi , pbToP , cbToP , &cntRead )", "0149", 20);
  // A file that grew since the size query gives its first cbToP bytes; one that shrank is a fault.
  checkF(static_cast<LONG>(cntRead - cbToP), "cntRead - cbToP", "0149", 21);
  checkF(static_cast<LONG>(DosClose(hfi)), "DosClose( hfi )", "0149", 23);
}

LONG fileFromPBF(const char* pbFileP, const byteT* pbFromP, ULONG cbFromP) {
  checkF(!pbFileP, "!pbFileP", "0148", 6);
  checkF(!pbFromP, "!pbFromP", "0148", 7);
  checkF(!cbFromP, "!cbFromP", "0148", 8);

  HFILE hfi = 0;
  ULONG action = 0;
  const APIRET rcOpen = openWhenReadyF(&hfi, &action, pbFileP, OPEN_ACTION_WRITE, OPEN_MODE_WRITE);
  bool fFailed = rcOpen != NO_ERROR || !hfi;
  ULONG off = 0;
  if (!fFailed) fFailed = DosSetFilePtr(hfi, 0, FILE_END, &off) != NO_ERROR;
  ULONG cntWritten = 0;
  if (!fFailed) fFailed = DosWrite(hfi, pbFromP, cbFromP, &cntWritten) != NO_ERROR;

  const LONG result = fFailed ? 1 : static_cast<LONG>(cntWritten - cbFromP);
  if (rcOpen == NO_ERROR && hfi)
    checkF(static_cast<LONG>(DosClose(hfi)), "DosClose( hfi )", "0148", 24);
  return result;
}
