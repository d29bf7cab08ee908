// The chain: a circular doubly linked ring of pointer-width values (never 0) with a cursor and a
// resumable walk, the tour. The stack: a push-down list that stays grabbed by the thread that
// pushed onto it until that thread has popped everything. Neither gives its links back when
// destroyed: owners empty them first.
#pragma once

#include <cstdint>

#include "base/baton.h"
#include "os2/os2.h"

using poT = uintptr_t;

struct linkS {
  explicit linkS(poT poP) : po(poP), pRight(this), pLeft(this) {}
  linkS(linkS* pLeftP, poT poP, linkS* pRightP) : po(poP), pRight(pRightP), pLeft(pLeftP) {}
  poT po;
  linkS* pRight;
  linkS* pLeft;
};

struct stackLinkS {
  stackLinkS(poT poP, stackLinkS* pBelowP) : po(poP), pBelow(pBelowP) {}
  poT po;
  stackLinkS* pBelow;
};

class stackC : public batonC {
 public:
  stackC();
  ~stackC();
  void pushF(poT poP);   // leaves the stack grabbed
  poT popF();            // 0 when empty; releases the grab of the matching push
  ULONG cntF();

  ULONG cnt;
  stackLinkS* pTop;
};

class chainC : public batonC {
 public:
  explicit chainC(ULONG fCursorFollowsP);
  ~chainC();
  void insertF(poT poP);   // directly to the left of the cursor
  poT removeF();           // the link under the cursor; 0 when empty
  ULONG cntF() const { return cnt; }
  void saveTourF();
  poT stepLeftF();         // next value of the tour; 0 when it is over
  void restoreTourF();

  ULONG cnt;
  ULONG fCursorFollows;
  linkS* pCursor;
  linkS* pTourStart;
  stackC stackPCursor;
  stackC stackPTourStart;
};
