// Tracked allocation. Requests use the nothrow forms, so that an exhausted heap comes back as a
// null pointer and reaches its check instead of an exception that nobody catches.

#include "base/newdel.h"

#include <new>

#include "base/baton.h"
#include "base/check.h"

namespace {

// Blocks this big are file contents that are filled at once; huge pages spare most of their
// page faults.
constexpr ULONG cbBigBlock = 2u << 20;

}  // namespace

void newF(byteT*& poP, ULONG cntP) {
  checkNullF(poP, "poP", "NEWDELET", 4);
  checkF(!cntP, "!cntP", "NEWDELET", 4);
  batonNewDel.grabF();
  checkF(nullptr == (poP = new (std::nothrow) byteT[cntP]),
         "(byteT*)0 == ( poP = new byteT[ cntP ] )", "NEWDELET", 4);
  batonNewDel.releaseF();
  if (cntP >= cbBigBlock && poP) DosAdviseBigBlockF(poP, cntP);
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
  delete[] poP;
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
