// The applier's outcomes as the rebuild operation tells them: a condition in the flag word with
// the user's message.
#pragma once

#include "base/newdel.h"
#include "delta/applier.h"
#include "os2/os2.h"

// Notes the outcome at bit bitP with its message, which names the delta file and, for a wrong
// OLD file, both sizes. A done outcome notes nothing, nor does stopped: the sink that stopped
// the pieces says why.
void noteAppliedF(ULONG& flagsP, ULONG bitP, ULONG fQuietP, const applyOutcomeS& outcomeP,
                  const byteT* pbDeltaFileP, ULONG cbOldP);
