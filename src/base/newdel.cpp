// Tracked allocation. Byte blocks come from malloc, so that an exhausted heap comes back as a
// null pointer and reaches its check instead of an exception that nobody catches, and so that
// blocks the platform hands out for file contents are given back the same way.

#include "base/newdel.h"

#include <cstdlib>
#include <new>

#include "base/baton.h"
#include "base/check.h"

namespace {

// Blocks of a huge page or more deserve huge pages, which spare most of their page faults; one
// filled gradually only from this size, where a huge page filled in part is a small share.
constexpr ULONG cbBigBlock = cbHugePage;
constexpr ULONG cbBigGradualBlock = 32u << 20;
constexpr ULONG cbRoundedBlock = 1u << 20;   // blocks filled at once may be rounded up from here

}  // namespace

void newF(byteT*& poP, ULONG cntP) {
  checkNullF(poP, "poP", "NEWDELET", 4);
  checkF(!cntP, "!cntP", "NEWDELET", 4);
  batonNewDel.grabF();
  checkF(nullptr == (poP = static_cast<byteT*>(std::malloc(cntP))),
         "(byteT*)0 == ( poP = new byteT[ cntP ] )", "NEWDELET", 4);
  batonNewDel.releaseF();
  if (cntP >= cbBigBlock && poP) DosAdviseBigBlockF(poP, cntP);
}

APIRET newSoftF(byteT*& poP, ULONG cntP, bool fFilledAtOnceP) {
  checkNullF(poP, "poP", "NEWDELET", 12);
  checkF(!cntP, "!cntP", "NEWDELET", 12);
  // A block filled at once that nearly fills whole huge pages is given them: the last one filled
  // in part costs far less than the small pages it would otherwise take one fault at a time (on
  // a virtual machine, a megabyte of small pages costs about 3.5 ms, a huge page well under one).
  // Only nearly: the part left empty still counts against the caller's memory.
  ULONG cbBlock = cntP;
  if (fFilledAtOnceP && cntP >= cbRoundedBlock && cntP <= ~ULONG{0} - cbBigBlock) {
    const ULONG cbWhole = (cntP + cbBigBlock - 1) & ~(cbBigBlock - 1);
    if (cbWhole - cntP <= cntP / 8) cbBlock = cbWhole;
  }
  PVOID pv = nullptr;
  batonNewDel.grabF();
  const APIRET rc = DosAllocMem(&pv, cbBlock, 0);
  batonNewDel.releaseF();
  if (rc) return ERROR_NOT_ENOUGH_MEMORY;
  poP = static_cast<byteT*>(pv);
  if (cbBlock >= (fFilledAtOnceP ? cbBigBlock : cbBigGradualBlock)) DosAdviseBigBlockF(poP, cbBlock);
  if (fFilledAtOnceP) DosPopulateF(poP, cbBlock);
  return NO_ERROR;
}

void newF(FILESTATUS3*& poP) {
  checkNullF(poP, "poP", "NEWDELET", 8);
  batonNewDel.grabF();
  checkF(nullptr == (poP = new (std::nothrow) FILESTATUS3),
         "(FILESTATUS3*)0 == ( poP = new FILESTATUS3 )", "NEWDELET", 8);
  batonNewDel.releaseF();
}

void deleteF(byteT*& poP) {
  checkF(!poP, "!poP", "NEWDELET", 4);
  batonNewDel.grabF();
  // Every byte block comes from malloc (newSoftF's through DosAllocMem), which DosFreeMem frees.
  DosFreeMem(poP);
  poP = nullptr;
  batonNewDel.releaseF();
}

void deleteF(FILESTATUS3*& poP) {
  checkF(!poP, "!poP", "NEWDELET", 8);
  batonNewDel.grabF();
  delete poP;
  poP = nullptr;
  batonNewDel.releaseF();
}
