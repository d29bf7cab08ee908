// Standard output's fate: what the tool prints there and cannot be written (a full disk, a
// closed descriptor) is a refusal, told on standard error, never a silent exit 0.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/newdel.h"
#include "cli.h"

namespace cli {

namespace {

bool fStdoutClosed = false;   // standard output was closed when the tool started

}  // namespace

void guardStandardF() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) fStdoutClosed = true;
    // The lowest free descriptor is this one.
    if (open(fd == 1 ? "/dev/full" : "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) < 0) return;
  }
}

APIRET readStandardInputF(byteT*& pbP, uint64_t& cbP, uint64_t cbMostP) {
  pbP = nullptr;
  cbP = 0;
  HFILE hf = 0;
  if (const APIRET rc = DosOpenStandardF(0, &hf)) return rc;
  // The format needs the sizes first: the stream is read to its end, in a block that doubles.
  uint64_t cbBlock = 0;
  APIRET rc = NO_ERROR;
  for (;;) {
    if (cbP == cbBlock) {
      if (cbBlock > cbMostP) break;   // one byte past the limit says enough
      const uint64_t cbNew = std::min<uint64_t>(cbBlock ? cbBlock * 2 : 1 << 20, cbMostP + 1);
      PVOID pv = nullptr;
      if ((rc = DosAllocMemLF(&pv, cbNew, false))) break;
      if (cbP) std::memcpy(pv, pbP, cbP);
      if (pbP) DosFreeMem(pbP);
      pbP = static_cast<byteT*>(pv);
      cbBlock = cbNew;
    }
    ULONG cbRead = 0;
    const ULONG cbAsk = static_cast<ULONG>(std::min<uint64_t>(cbBlock - cbP, 1 << 24));
    if ((rc = DosRead(hf, pbP + cbP, cbAsk, &cbRead))) break;
    cbP += cbRead;
    if (cbRead < cbAsk) break;   // the end of the stream
  }
  DosClose(hf);
  if (rc && pbP) {
    DosFreeMem(pbP);
    pbP = nullptr;
    cbP = 0;
  }
  return rc;
}

standardOutputC::standardOutputC() {
  if (const APIRET rcOpen = DosOpenStandardF(1, &hf)) rc = rcOpen;
}

standardOutputC::~standardOutputC() {
  if (hf) DosClose(hf);
}

bool standardOutputC::beginF(ULONG) { return rc == NO_ERROR; }

bool standardOutputC::takeF(const PIECE* aPieceP, ULONG cntPiecesP) {
  if (rc) return false;
  ULONG cbPieces = 0, cbWritten = 0;
  for (ULONG i = 0; i < cntPiecesP; ++i) cbPieces += aPieceP[i].cb;
  rc = DosWriteGatherF(hf, aPieceP, cntPiecesP, &cbWritten);
  if (!rc && cbWritten != cbPieces) rc = ERROR_DISK_FULL;
  return rc == NO_ERROR;
}

int closeStdoutF(int statusP) {
  int err = 0;
  if (std::fflush(stdout) != 0) err = errno;
  if (!err && std::ferror(stdout)) err = EIO;
  if (std::fclose(stdout) != 0 && !err) err = errno;
  if (!err) return statusP;
  std::fprintf(stderr, "vlm: cannot write standard output: %s\n",
               std::strerror(fStdoutClosed ? EBADF : err));
  return statusP == exitDone ? exitRefused : statusP;
}

}  // namespace cli
