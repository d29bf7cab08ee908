// The text builder: appends texts and numbers (radix 16 after construction; only 16 gives
// hexadecimal) and hands the whole text out as a new NUL-terminated byte block. The piece
// "!dateTime" appends the 16-character date-time stamp.
#pragma once

#include "base/baton.h"
#include "base/chain.h"
#include "base/newdel.h"
#include "os2/os2.h"

class stringC : public batonC {
 public:
  stringC();
  ~stringC();
  stringC& appendF(const char* pb);
  stringC& appendF(const byteT* pb) { return appendF(reinterpret_cast<const char*>(pb)); }
  stringC& appendF(ULONG u);
  stringC& appendF(LONG l);
  stringC& radixF(ULONG radixP);   // 0 undoes the last change, one level deep
  stringC& extractF(byteT*& pbP);  // pbP must be empty
  stringC& clearF();

  ULONG radix;
  ULONG radixLag;
  chainC chain;
};

// Fills the empty pbP with the stamp YYMMDD.HHMMSS.hh of the local time.
void dateTimeStampF(byteT*& pbP);
