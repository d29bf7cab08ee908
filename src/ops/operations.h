// The make-delta operation with the builder's options, for the faces that offer them (the vlm
// tool, the programs' interface); vlmGetDeltaF is this with the defaults.
#pragma once

#include "delta/builder.h"
#include "os2/os2.h"

// vlmGetDeltaF's work, messages and flag word, with the delta made as optionsP says (compact or
// exact, on how many threads); the exact delta with the defaults.
ULONG makeDeltaF(const char* pbNewFileP, const char* pbOldFileP, const char* pbDeltaFileP,
                 ULONG authorIdP, ULONG fQuietP, const buildOptionsS& optionsP);
