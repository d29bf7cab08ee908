// Whole-file transfer: a whole file into a new byte block, a file's first bytes, a file as a
// view with its first bytes in a block. Each moves the data with one DosRead of its whole
// size. What a user, another program or the system can make fail comes back as a code; only
// misuse is a check.

#include <cstring>

#include "base/check.h"
#include "base/newdel.h"
#include "files/files.h"
#include "files/modes.h"
#include "os2/os2.h"

namespace {

// Opens pbFileP for a read; 0 with the handle in hfiP.
APIRET openToReadF(HFILE& hfiP, const char* pbFileP) {
  ULONG action = 0;
  const APIRET rc = openWhenReadyF(&hfiP, &action, pbFileP, openFor::wholeRead.action,
                                    openFor::wholeRead.mode);
  if (rc) return rc;
  checkF(!hfiP, "!hfi", "0149", 17);
  return NO_ERROR;
}

// The size of pbFileP from the 64-bit query: a file of 4 GiB or more must never be read as a
// shorter one. Callers refuse such files, and empty ones, before they get here; one that has
// become so since has changed under us.
APIRET sizeToReadF(ULONG& cbP, const char* pbFileP) {
  LONGLONG cbFile = 0;
  {
    fileInC fi(pbFileP);
    if (const APIRET rc = fi.sizeF(cbFile)) return rc;
  }
  if (cbFile <= 0 || cbFile > 0xFFFFFFFFLL) return rcFileChanged;
  cbP = static_cast<ULONG>(cbFile);
  return NO_ERROR;
}

// The first cbP bytes of the open file into a new block in pbToP, or into the block of at least
// cbP bytes it holds; on failure a new block is given back and pbToP stays as it was. A file
// that grew since its size was taken gives its first cbP bytes; one that gives fewer (it shrank,
// or it is a file whose stated size is not what it holds) has changed.
APIRET readNewBlockF(HFILE hfiP, byteT*& pbToP, ULONG cbP) {
  byteT* pb = pbToP;
  APIRET rc = pb ? NO_ERROR : newSoftF(pb, cbP);
  ULONG cntRead = 0;
  if (!rc) rc = DosRead(hfiP, pb, cbP, &cntRead);
  if (!rc && cntRead != cbP) rc = rcFileChanged;
  if (rc) {
    if (pb && pb != pbToP) deleteF(pb);
    return rc;
  }
  pbToP = pb;
  return NO_ERROR;
}

// The size of a block that a rebuild reads here and there (OLD, the delta's records): on whole
// huge pages from an eighth of one, when that adds at most half. On a virtual machine a huge
// page costs less than a quarter of the small pages it replaces, and it spares the reads their
// misses; a rebuild holds little else, so the part left empty is cheap. A block read through
// once (a delta's inputs) is rounded only when nearly full, by newSoftF, as its memory counts.
ULONG cbHereAndThereF(ULONG cbP) {
  if (cbP < cbHugePage / 8 || cbP > ~ULONG{0} - cbHugePage) return cbP;
  const ULONG cbWhole = (cbP + cbHugePage - 1) & ~(cbHugePage - 1);
  return cbP < cbHugePage || cbWhole - cbP <= cbP / 2 ? cbWhole : cbP;
}

}  // namespace

APIRET pbFromFileF(byteT*& pbToP, ULONG& cbToP, const char* pbFileP) {
  checkF(!pbFileP, "!pbFileP", "0149", 6);
  checkNullF(pbToP, "pbToP", "0149", 7);
  checkF(static_cast<LONG>(cbToP), "cbToP", "0149", 8);

  ULONG cbSize = 0;
  if (const APIRET rc = sizeToReadF(cbSize, pbFileP)) return rc;
  HFILE hfi = 0;
  if (const APIRET rc = openToReadF(hfi, pbFileP)) return rc;
  byteT* pb = nullptr;
  APIRET rc = readNewBlockF(hfi, pb, cbSize);
  // Written while it was read: the block may hold some old bytes and some new.
  if (!rc && DosQueryChangedF(hfi) != NO_ERROR) {
    deleteF(pb);
    rc = rcFileChanged;
  }
  checkF(static_cast<LONG>(DosClose(hfi)), "DosClose( hfi )", "0149", 23);
  if (rc) return rc;
  pbToP = pb;
  cbToP = cbSize;
  return NO_ERROR;
}

APIRET fileViewC::openOnlyF(const char* pbFileP, LONGLONG& cbFileP) {
  checkF(!pbFileP, "!pbFileP", "FILEVW01", 1);
  checkF(pbAll != nullptr || hfiOpen != 0, "pbAll", "FILEVW01", 2);
  // Opened as a file object opens an input, and logged as it logs a failed open.
  ULONG action = 0;
  HFILE hfi = 0;
  if (const APIRET rc = openWhenReadyF(&hfi, &action, pbFileP, openFor::input.action,
                                       openFor::input.mode)) {
    logTaggedLineF(rc, "= DosOpen for file \"", pbFileP, "\"");
    return rc;
  }
  checkF(!hfi, "!hfi", "FILEVW01", 5);
  FILESTATUS3L info;
  if (const APIRET rc = DosQueryFileInfo(hfi, FIL_STANDARDL, &info, sizeof info)) {
    checkF(static_cast<LONG>(DosClose(hfi)), "DosClose( hfi )", "FILEVW01", 6);
    return rc;
  }
  hfiOpen = hfi;
  cbOpen = info.cbFile;
  cbFileP = info.cbFile;
  return NO_ERROR;
}

APIRET fileViewC::readHeadF(byteT* pbToP, ULONG cbP, ULONG& cbReadP) const {
  checkF(!hfiOpen || pbAll != nullptr, "!hfiOpen", "FILEVW04", 1);
  ULONG cntRead = 0;
  if (const APIRET rc = DosReadAtF(hfiOpen, 0, pbToP, cbP, &cntRead)) return rc;
  cbReadP = cntRead;
  return NO_ERROR;
}

APIRET fileViewC::statusF(FILESTATUS3& infoP) const {
  checkF(!hfiOpen, "!hfiOpen", "FILEVW05", 1);
  return DosQueryFileInfo(hfiOpen, FIL_STANDARD, &infoP, sizeof infoP);
}

APIRET fileViewC::openF(const char* pbFileP, ULONG cbReadP) {
  LONGLONG cbFile = 0;
  if (const APIRET rc = openOnlyF(pbFileP, cbFile)) return rc;
  return readF(cbReadP);
}

APIRET fileViewC::readF(ULONG cbReadP) {
  checkF(!hfiOpen || pbAll != nullptr, "!hfiOpen", "FILEVW06", 1);
  const HFILE hfi = hfiOpen;
  // Callers refuse files of 4 GiB or more, and empty ones, before they get here; one that has
  // become so since has changed under us.
  APIRET rc = cbOpen <= 0 || cbOpen > 0xFFFFFFFFLL ? rcFileChanged : NO_ERROR;
  const ULONG cbSize = rc ? 0 : static_cast<ULONG>(cbOpen);
  // Read whole if the heap has room for it, else left to a view.
  if (!rc && cbReadP == cbReadWholeIfRoom)
    cbReadP = newSoftF(pbBlock, cbHereAndThereF(cbSize)) ? 0 : cbReadWhole;
  // A view that the system refuses (a file system without them, no address space left) is no
  // reason to refuse the file: it is read whole instead.
  PVOID pv = nullptr;
  const bool fView = !rc && cbReadP < cbSize && DosMapFileF(hfi, cbSize, &pv) == NO_ERROR;
  if (!rc && fView && cbReadP && !pbBlock) rc = newSoftF(pbBlock, cbHereAndThereF(cbReadP));
  if (!rc && (!fView || cbReadP)) rc = readNewBlockF(hfi, pbBlock, fView ? cbReadP : cbSize);
  if (!rc && DosQueryChangedF(hfi) != NO_ERROR) rc = rcFileChanged;
  if (rc) {
    if (pbBlock) deleteF(pbBlock);
    checkF(static_cast<LONG>(DosClose(hfi)), "DosClose( hfi )", "FILEVW01", 3);
    hfiOpen = 0;
    if (fView) DosUnmapFileF(pv, cbSize);
    return rc;
  }
  // Kept open, so that changedF can tell whether the bytes a view hands over later are still
  // the file's of the open.
  pvView = fView ? pv : nullptr;
  pbRead = pbBlock;
  cbRead = fView ? cbReadP : cbSize;
  pbAll = fView ? static_cast<const byteT*>(pv) : pbBlock;
  cb = cbSize;
  return NO_ERROR;
}

APIRET fileViewC::readAtF(byteT* pbToP, ULONG cbP, ULONG offP) const {
  checkF(offP > cb || cbP > cb - offP, "offP + cbP > cb", "FILEVW03", 1);
  if (!pvView) {
    std::memcpy(pbToP, pbAll + offP, cbP);
    return NO_ERROR;
  }
  ULONG cntRead = 0;
  if (const APIRET rc = DosReadAtF(hfiOpen, offP, pbToP, cbP, &cntRead)) return rc;
  return cntRead == cbP ? NO_ERROR : rcFileChanged;
}

APIRET fileViewC::changedF() const {
  if (fBorrowed) return NO_ERROR;
  checkF(!hfiOpen, "!hfiOpen", "FILEVW02", 1);
  const APIRET rc = DosQueryChangedF(hfiOpen);
  return rc == NO_ERROR ? NO_ERROR : rcFileChanged;
}

fileViewC::~fileViewC() {
  if (pbBlock) deleteF(pbBlock);
  if (hfiOpen) checkF(static_cast<LONG>(DosClose(hfiOpen)), "DosClose( hfi )", "FILEVW01", 4);
  // A view that cannot be given back costs address space only; nothing to tell anyone.
  if (pvView) DosUnmapFileF(pvView, cb);
}

const char* readReasonF(APIRET rcP) {
  switch (rcP) {
    case rcFileChanged:
      return "it changed while it was read";
    case ERROR_ACCESS_DENIED:
      return "reading it is not allowed";
    case ERROR_NOT_REGULAR_FILE:
      return "it is not a regular file";
    case ERROR_SHARING_VIOLATION:
      return "another program is using it";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "the program has no file handle left";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "there is not enough memory";
    case ERROR_NOT_READY:
      return "the drive is not ready";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "it is no longer there";
    default:
      return "the system refused it";
  }
}
