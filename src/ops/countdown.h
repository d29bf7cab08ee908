// The make-delta operation's countdown: the builder's progress on the console, written whatever
// the quiet flag says.
#pragma once

#include "delta/builder.h"
#include "os2/os2.h"

// "\r", eight blanks, "\r" and the NEW bytes still to cover before every search; the same
// without the count at the end, which blanks the line and leaves the cursor at its start.
class consoleCountdownC final : public progressC {
 public:
  void remainF(ULONG cbRemainP) override;
  void closeF() override;
};
