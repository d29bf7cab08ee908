#include "ops/countdown.h"

#include "base/check.h"
#include "base/string.h"

namespace {

// The countdown's one console writer.
void countdownLineF(bool fCountP, ULONG cbRemainP) {
  stringC string;
  string.radixF(10).appendF("\r        \r");
  if (fCountP) string.appendF(static_cast<LONG>(cbRemainP));
  byteT* pbText = nullptr;
  string.extractF(pbText);
  consoleOutF(reinterpret_cast<const char*>(pbText));
  deleteF(pbText);
}

}  // namespace

void consoleCountdownC::remainF(ULONG cbRemainP) { countdownLineF(true, cbRemainP); }

void consoleCountdownC::closeF() { countdownLineF(false, 0); }
