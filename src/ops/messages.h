// The library's console texts: the one renderer of outcomes (ops/outcome.h) for the four
// exported functions, and their texts of success. Each message begins with "\r\n" and names
// the files as the caller gave them; vlmcore.h lists them by function.
#pragma once

#include "ops/outcome.h"
#include "ops/prepare.h"
#include "os2/os2.h"

// Notes outcomeP at bit bitP of the flag word with its message (unless quiet); done notes
// nothing. operationP tells which file is the output (for a heap that cannot hold it).
void noteOutcomeF(ULONG& flagsP, ULONG bitP, ULONG fQuietP, operationT operationP,
                  const outcomeS& outcomeP);
// Notes every outcome at bit 0, in order, then tells "Nothing has been done." when one of them
// is a refusal that stops the call before its work (a missing path, an input that cannot be
// read or used, a delta that cannot be used, the heap). Returns the flag word: 0 when none.
ULONG tellOutcomesF(ULONG fQuietP, operationT operationP, const outcomesS& outcomesP);

// "N bytes were eliminated." (makeDelta, at the start of the line the countdown left) or
// "N bytes were recovered." (rebuild); N is cbNewP - cbDeltaP, negative when the delta is the
// larger.
void tellDifferenceF(ULONG fQuietP, operationT operationP, ULONG cbNewP, ULONG cbDeltaP);
// "Delta file ... has been constructed." or "New file ... has been constructed."
void tellConstructedF(ULONG fQuietP, operationT operationP, const char* pbFileP);

// "File date was not restored.  (why)"
void tellDateKeptF(ULONG fQuietP, dateKeptT whyP);
