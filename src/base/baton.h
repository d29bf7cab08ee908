// The baton: the library's lock, a thin object around one private, recursive mutex semaphore.
// Every object that several threads may touch derives from it. Batons never return errors:
// a failing semaphore service is a check, except on batonErrorLog, which signals with tones.
//
// Lock order, outermost first: a text builder, its chain, a stack of that chain, batonNewDel,
// batonErrorLog.
#pragma once

#include "os2/os2.h"

class batonC {
 public:
  batonC();
  ~batonC();
  batonC(const batonC&) = delete;
  batonC& operator=(const batonC&) = delete;

  void grabF();      // waits without limit; nests
  void releaseF();   // gives up one grab of the calling thread

  HMTX hmtx;
};

// Built when the library is loaded, in this order, and destroyed in reverse.
extern batonC batonErrorLog;
extern batonC batonNewDel;
