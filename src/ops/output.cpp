#include "ops/output.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/check.h"
#include "base/newdel.h"
#include "files/files.h"

fileNewC::fileNewC(const char* pbNameP) : pbName(pbNameP), hfi(0), fPlaced(0) {
  checkF(!pbNameP, "!pbNameP", "FILENW01", 1);
  checkF(0 == *pbNameP, "0 == *pbNameP", "FILENW01", 2);
}

fileNewC::~fileNewC() {
  if (hfi) checkF(DosClose(hfi), "DosClose( hfi )", "FILENW02", 1);
}

APIRET fileNewC::writeF(const byteT* pbFromP, ULONG cbFromP) {
  checkF(!pbFromP, "!pbFromP", "FILENW03", 1);
  checkF(!cbFromP, "!cbFromP", "FILENW03", 2);
  const PIECE piece = {pbFromP, cbFromP};
  return writeF(&piece, 1);
}

APIRET fileNewC::writeF(const PIECE* aPieceP, ULONG cntPiecesP) {
  checkF(!aPieceP, "!aPieceP", "FILENW03", 4);
  checkF(0 != fPlaced, "fPlaced", "FILENW03", 5);
  if (!hfi) {
    if (const APIRET rc = DosOpenUnnamedF(pbName, &hfi)) {
      hfi = 0;
      logFailedCallF("DosOpenUnnamedF", rc, pbName);
      return rc;
    }
  }
  ULONG cbPieces = 0;
  for (ULONG i = 0; i < cntPiecesP; ++i) cbPieces += aPieceP[i].cb;
  ULONG cntWritten = 0;
  APIRET rc = DosWriteGatherF(hfi, aPieceP, cntPiecesP, &cntWritten);
  // The layer retries short writes itself; one that still falls short has run out of room.
  if (!rc && cntWritten != cbPieces) rc = ERROR_DISK_FULL;
  if (rc) {
    logFailedCallF("DosWriteGatherF", rc, pbName);
    return rc;
  }
  // A large file goes to the disk while the rest is made, a few megabytes at a time.
  constexpr ULONG cbAheadStep = 4u << 20;
  cbWritten += cbPieces;
  if (cbWritten - cbAhead >= cbAheadStep) {
    DosWriteAheadF(hfi, cbAhead, cbWritten - cbAhead);
    cbAhead = cbWritten;
  }
  return NO_ERROR;
}

APIRET fileNewC::setStatusF(const FILESTATUS3& infoP) {
  checkF(!hfi, "!hfi", "FILENW04", 1);
  FILESTATUS3 infoIs{};
  APIRET rc = DosQueryFileInfo(hfi, FIL_STANDARD, &infoIs, sizeof infoIs);
  if (rc) {
    logFailedCallF("DosQueryFileInfo", rc, pbName);
    return rc;
  }
  FILESTATUS3 info = infoP;
  info.cbFileAlloc = infoIs.cbFileAlloc;
  // Dates first with the file still writable, then the read-only bit on its own.
  ULONG attrFile = info.attrFile;
  info.attrFile = attrFile & ~FILE_READONLY;
  rc = DosSetFileInfo(hfi, FIL_STANDARD, &info, sizeof info);
  if (!rc && (attrFile & FILE_READONLY)) {
    info.attrFile = attrFile;
    rc = DosSetFileInfo(hfi, FIL_STANDARD, &info, sizeof info);
  }
  if (rc) logFailedCallF("DosSetFileInfo", rc, pbName);
  return rc;
}

APIRET fileNewC::placeF(bool fReplaceP) {
  checkF(!hfi, "!hfi", "FILENW05", 1);
  checkF(0 != fPlaced, "fPlaced", "FILENW05", 2);
  APIRET rc = DosResetBuffer(hfi);
  if (rc) {
    logFailedCallF("DosResetBuffer", rc, pbName);
    return rc;
  }
  rc = fReplaceP ? DosReplaceUnnamedF(hfi, pbName) : DosLinkUnnamedF(hfi, pbName);
  if (rc) {
    logFailedCallF(fReplaceP ? "DosReplaceUnnamedF" : "DosLinkUnnamedF", rc, pbName);
    return rc;
  }
  fPlaced = 1;
  // The name, too, is flushed, so that a crash does not take it. The file is whole and named
  // whatever the flush answers: a failure is logged, and the result stands.
  rc = DosResetDirF(hfi);
  if (rc) logFailedCallF("DosResetDirF", rc, pbName);
  return NO_ERROR;
}

const char* fileNewC::reasonF(APIRET rcP) {
  switch (rcP) {
    case ERROR_DISK_FULL:
      return "the drive is full";
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return "its directory does not exist";
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return "writing there is not allowed";
    case ERROR_FILE_EXISTS:
    case ERROR_DIRECTORY:
      return "that name is taken";
    case ERROR_FILENAME_EXCED_RANGE:
      return "the name is too long";
    case ERROR_NOT_READY:
      return "the drive is not ready";
    default:
      return "the system refused it";
  }
}

namespace {

// The most a window and the block hold: few system calls, and they stay in the processor's cache.
constexpr ULONG cbWindowMost = 32 * 1024;
constexpr ULONG cbBlockMost = 64 * 1024;
// A window loads from the start of the page that holds the piece, at least a page.
constexpr ULONG cbPage = 4096;

}  // namespace

readingSinkC::readingSinkC(const fileViewC& oldP, const fileViewC& deltaP, pieceSinkC& nextP,
                           bool fHashP)
    : next(nextP), fHash(fHashP) {
  old.pFile = &oldP;
  delta.pFile = &deltaP;
}

readingSinkC::~readingSinkC() {
  for (byteT* pb : {old.pb, delta.pb, pbBlock})
    if (pb) deleteF(pb);
}

bool readingSinkC::beginF(ULONG cbNewP) {
  cbBlock = std::min(cbNewP, cbBlockMost);
  // A window only for a file that is not in memory.
  for (windowS* p : {&old, &delta})
    p->cbMost = p->pFile->cbRead == p->pFile->cb ? 0 : std::min(p->pFile->cb, cbWindowMost);
  if ((cbBlock && newSoftF(pbBlock, cbBlock)) || (old.cbMost && newSoftF(old.pb, old.cbMost)) ||
      (delta.cbMost && newSoftF(delta.pb, delta.cbMost))) {
    rc = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  return next.beginF(cbNewP);
}

bool readingSinkC::copyF(windowS& windowP, byteT* pbToP, ULONG offP, ULONG cbP) {
  windowS& w = windowP;
  // A file read whole is in the program's own memory.
  if (w.pFile->cbRead == w.pFile->cb) {
    std::memcpy(pbToP, w.pFile->pbRead + offP, cbP);
    return true;
  }
  if (offP >= w.off && offP - w.off <= w.cb && cbP <= w.cb - (offP - w.off)) {
    std::memcpy(pbToP, w.pb + (offP - w.off), cbP);
    w.cbServed += cbP;
    return true;
  }
  APIRET rcRead;
  if (cbP > w.cbMost / 2) {
    // Long enough to be read for itself.
    rcRead = w.pFile->readAtF(pbToP, cbP, offP);
  } else {
    // Twice what the last load served, so that pieces from all over a file cost a page each
    // and pieces that follow each other a window each.
    ULONG cbLoad = w.cbMost;
    if (w.cb) {
      cbLoad = cbPage;
      while (cbLoad < w.cbMost && cbLoad / 2 < w.cbServed) cbLoad *= 2;
    }
    const ULONG offLoad = offP - offP % cbPage;
    cbLoad = std::min(std::max(cbLoad, offP + cbP - offLoad), w.cbMost);
    const ULONG offStart = std::min(offLoad, w.pFile->cb - cbLoad);
    cbLoad = std::min(cbLoad, w.pFile->cb - offStart);
    w.cb = 0;
    rcRead = w.pFile->readAtF(w.pb, cbLoad, offStart);
    if (!rcRead) {
      w.off = offStart;
      w.cb = cbLoad;
      w.cbServed = cbP;
      std::memcpy(pbToP, w.pb + (offP - offStart), cbP);
    }
  }
  if (rcRead) {
    rc = rcRead;
    pFailed = w.pFile;
    return false;
  }
  return true;
}

bool readingSinkC::flushF() {
  if (!cbHeld) return true;
  if (fHash) hasher.addF(pbBlock, cbHeld);
  const PIECE piece = {pbBlock, cbHeld};
  cbHeld = 0;
  return next.takeF(&piece, 1);
}

bool readingSinkC::takeF(const PIECE* aPieceP, ULONG cntPiecesP) {
  const auto ibOld = reinterpret_cast<uintptr_t>(old.pFile->pbAll);
  const auto ibDelta = reinterpret_cast<uintptr_t>(delta.pFile->pbAll);
  for (ULONG i = 0; i < cntPiecesP; ++i) {
    // The applier's pieces lie in one view or the other; the address gives the offset.
    const auto ib = reinterpret_cast<uintptr_t>(aPieceP[i].pb);
    const bool fOld = ib - ibOld < old.pFile->cb;
    windowS& w = fOld ? old : delta;
    ULONG off = static_cast<ULONG>(ib - (fOld ? ibOld : ibDelta));
    checkF(!fOld && ib - ibDelta >= delta.pFile->cb, "piece outside both inputs", "FILENW07", 1);
    ULONG cbLeft = aPieceP[i].cb;
    while (cbLeft) {
      const ULONG cb = std::min(cbLeft, cbBlock - cbHeld);
      if (!copyF(w, pbBlock + cbHeld, off, cb)) return false;
      cbHeld += cb;
      off += cb;
      cbLeft -= cb;
      if (cbHeld == cbBlock && !flushF()) return false;
    }
  }
  return flushF();
}
