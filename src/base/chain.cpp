// Chain and stack. Links come from the heap under batonNewDel, like every tracked block.
//
// Lock order: the chain, then one of its stacks, then batonNewDel.

#include "base/chain.h"

#include <new>

#include "base/check.h"

stackC::stackC() : cnt(0), pTop(nullptr) {}

// Entries still held are left allocated: the owner empties a stack before destroying it.
stackC::~stackC() = default;

void stackC::pushF(poT poP) {
  grabF();   // stays grabbed until the matching popF
  ++cnt;
  stackLinkS* pLink = nullptr;
  batonNewDel.grabF();
  checkF(nullptr == (pLink = new (std::nothrow) stackLinkS(poP, pTop)),
         "0 == ( pLink = new stackLinkS( poP , pTop ) )", "STACKC04", 13);
  batonNewDel.releaseF();
  pTop = pLink;
}

poT stackC::popF() {
  grabF();
  poT po = 0;
  if (pTop) {
    --cnt;
    stackLinkS* pLink = pTop;
    pTop = pLink->pBelow;
    po = pLink->po;
    batonNewDel.grabF();
    delete pLink;
    batonNewDel.releaseF();
  }
  // The second release gives up the grab of the matching push; on an empty stack there is
  // none, and the baton reports the caller's fault.
  releaseF();
  releaseF();
  return po;
}

ULONG stackC::cntF() {
  grabF();
  const ULONG cntNow = cnt;
  releaseF();
  return cntNow;
}

chainC::chainC(ULONG fCursorFollowsP)
    : cnt(0), fCursorFollows(fCursorFollowsP), pCursor(nullptr), pTourStart(nullptr) {}

// Links still held are left allocated: the owner empties a chain before destroying it. The
// members close the batons of the two stacks, the tour-marker stack first, then the base class
// closes the chain's own.
chainC::~chainC() = default;

// The depth of saved tours is read from stackPTourStart.cnt directly rather than through its
// cntF: both stacks change only inside saveTourF and restoreTourF, under the chain's baton,
// which the readers below hold. This spares two semaphore calls per character that a text
// builder takes in, and a thread that breaks the rules of a tour meets the check instead of
// waiting for a stack whose owner waits for the chain.

void chainC::insertF(poT poP) {
  checkF(!poP, "!poP", "CHAINC19", 8);
  grabF();
  // The report names cntF(), the count's accessor; the field itself is read (see above).
  checkF(static_cast<LONG>(stackPTourStart.cnt), "stackPTourStart.cntF()", "CHAINC19", 10);
  if (!pCursor) {
    batonNewDel.grabF();
    checkF(nullptr == (pCursor = new (std::nothrow) linkS(poP)),
           "0 == ( pCursor = new linkS( poP ) )", "CHAINC19", 14);
    batonNewDel.releaseF();
  } else {
    linkS* pNew = nullptr;
    batonNewDel.grabF();
    checkF(nullptr == (pNew = new (std::nothrow) linkS(pCursor->pLeft, poP, pCursor)),
           "0 == ( pNew = new linkS( pCursor->pLeft , poP , pCursor ) )", "CHAINC19", 39);
    pNew->pLeft->pRight = pNew;
    pCursor->pLeft = pNew;
    if (fCursorFollows) pCursor = pNew;
    batonNewDel.releaseF();
  }
  ++cnt;
  releaseF();
}

poT chainC::removeF() {
  grabF();
  // The report names cntF(), the count's accessor; the field itself is read (see above).
  checkF(static_cast<LONG>(stackPTourStart.cnt), "stackPTourStart.cntF()", "CHAINC20", 11);
  if (!pCursor) {
    releaseF();
    return 0;
  }
  const poT po = pCursor->po;
  if (pCursor->pRight == pCursor) {
    checkF(pCursor->pLeft != pCursor, "pCursor->pLeft != pCursor", "CHAINC20", 17);
    pTourStart = nullptr;
    batonNewDel.grabF();
    delete pCursor;
    pCursor = nullptr;
    batonNewDel.releaseF();
  } else {
    linkS* pOld = pCursor;
    pOld->pLeft->pRight = pOld->pRight;
    pOld->pRight->pLeft = pOld->pLeft;
    pCursor = pOld->pRight;
    batonNewDel.grabF();
    delete pOld;
    batonNewDel.releaseF();
  }
  --cnt;
  releaseF();
  return po;
}

void chainC::saveTourF() {
  grabF();
  stackPCursor.pushF(reinterpret_cast<poT>(pCursor));
  stackPTourStart.pushF(reinterpret_cast<poT>(pTourStart));
  releaseF();
}

poT chainC::stepLeftF() {
  grabF();
  poT po = 0;
  if (pCursor) {
    if (pTourStart == pCursor->pLeft) {
      pTourStart = nullptr;
    } else {
      if (!pTourStart) pTourStart = pCursor->pLeft;
      pCursor = pCursor->pLeft;
      po = pCursor->po;
    }
  }
  releaseF();
  return po;
}

void chainC::restoreTourF() {
  grabF();
  // The report names cntF(), the count's accessor; the field itself is read (see above).
  checkF(!stackPTourStart.cnt, "!stackPTourStart.cntF()", "CHAINC24", 9);
  pCursor = reinterpret_cast<linkS*>(stackPCursor.popF());
  pTourStart = reinterpret_cast<linkS*>(stackPTourStart.popF());
  releaseF();
}
