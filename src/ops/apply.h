// The applier as the rebuild operation uses it: the engine's outcome becomes a condition in the
// flag word with the user's message.
#pragma once

#include "base/newdel.h"
#include "delta/applier.h"
#include "os2/os2.h"

// Notes the outcome at bit bitP with its message, which names the delta file and, for a wrong
// OLD file, both sizes. A done outcome notes nothing.
void noteAppliedF(ULONG& flagsP, ULONG bitP, ULONG fQuietP, const applyOutcomeS& outcomeP,
                  const byteT* pbDeltaFileP, ULONG cbOldP);

// Applies the delta unless the flag word already holds a condition, which is noted once more
// with its own message. Refusals are noted; the out-arguments are as applyDeltaF leaves them.
void newFromDeltaF(ULONG& flagsP, ULONG bitP, ULONG fQuietP, byteT*& pbNewP, ULONG& cbNewP,
                   FILESTATUS3& infoP, ULONG& authorIdP, const byteT* pbOldP, ULONG cbOldP,
                   const byteT* pbDeltaP, ULONG cbDeltaP, const byteT* pbDeltaFileP,
                   ULONG& fOldFormatP);
