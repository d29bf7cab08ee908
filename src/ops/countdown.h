// The make-delta operation's countdown: the builder's progress on the console, written whatever
// the quiet flag says, but only for a person who can see it: when standard error is a terminal
// and VLMCORE_NO_COUNTDOWN is not set (see VioProgressBeginF).
#pragma once

#include "delta/builder.h"
#include "os2/os2.h"

// "\r", eight blanks, "\r" and the NEW bytes still to cover before every search; the same
// without the count at the end, which blanks the line and leaves the cursor at its start.
// Whether it is shown is decided once, when it is made.
class consoleCountdownC final : public progressC {
 public:
  consoleCountdownC() : fShow(VioProgressBeginF()) {}
  void remainF(ULONG cbRemainP) override;
  void closeF() override;

 private:
  const bool fShow;
};
