#include "ops/countdown.h"

// A large build makes hundreds of thousands of steps: each goes straight into the console
// layer's per-thread buffer, with no text builder, heap block or lock of its own.
void consoleCountdownC::remainF(ULONG cbRemainP) {
  if (fShow) VioProgressF(cbRemainP);
}

void consoleCountdownC::closeF() {
  if (fShow) VioProgressEndF();
}
