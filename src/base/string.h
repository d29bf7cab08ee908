// The text builder: appends texts and numbers (radix 16 after construction; only 16 gives
// hexadecimal) and hands the whole text out as a new NUL-terminated byte block. The piece
// dateTime appends the 16-character date-time stamp. Every text is appended as its bytes: one
// that reads "!dateTime" is no stamp, since texts (paths above all) may come from callers.
#pragma once

#include "base/baton.h"
#include "base/chain.h"
#include "base/newdel.h"
#include "os2/os2.h"

// The piece that appends the date-time stamp.
enum class dateTimeT { stamp };
inline constexpr dateTimeT dateTime = dateTimeT::stamp;

class stringC : public batonC {
 public:
  stringC();
  ~stringC();
  stringC& appendF(const char* pb);
  stringC& appendF(const byteT* pb) { return appendF(reinterpret_cast<const char*>(pb)); }
  stringC& appendF(ULONG u);
  stringC& appendF(LONG l);
  stringC& appendF(dateTimeT);
  stringC& radixF(ULONG radixP);   // 0 undoes the last change, one level deep
  stringC& extractF(byteT*& pbP);  // pbP must be empty
  stringC& clearF();

  ULONG radix;
  ULONG radixLag;
  chainC chain;

 private:
  // Appends the piece's characters and gives the piece back.
  stringC& appendOwnF(byteT*& pbPieceP);
};

// Fills the empty pbP with the stamp YYMMDD.HHMMSS.hh of the local time.
void dateTimeStampF(byteT*& pbP);
