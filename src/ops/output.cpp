#include "ops/output.h"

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
  if (rc) logFailedCallF("DosWriteGatherF", rc, pbName);
  return rc;
}

APIRET fileNewC::readBackF(byteT* pbToP, ULONG cbP, ULONG offP) {
  checkF(!hfi, "!hfi", "FILENW06", 1);
  ULONG ibAt = 0, cntRead = 0;
  APIRET rc = DosSetFilePtr(hfi, static_cast<LONG>(offP), FILE_BEGIN, &ibAt);
  if (!rc) rc = DosRead(hfi, pbToP, cbP, &cntRead);
  if (!rc && cntRead != cbP) rc = ERROR_HANDLE_EOF;
  if (rc) logFailedCallF("DosRead", rc, pbName);
  return rc;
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
