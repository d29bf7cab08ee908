// The delta applier: OLD bytes and a version 2 or 3 delta in memory to the NEW bytes. Every
// refusal is a condition in the flag word with its message; nothing is allocated, and no
// out-argument changes, until the whole delta has been found sound.
#pragma once

#include "base/newdel.h"
#include "os2/os2.h"

void newFromDeltaF(ULONG& flagsP, ULONG bitP, ULONG fQuietP, byteT*& pbNewP, ULONG& cbNewP,
                   FILESTATUS3& infoP, ULONG& authorIdP, const byteT* pbOldP, ULONG cbOldP,
                   const byteT* pbDeltaP, ULONG cbDeltaP, const byteT* pbDeltaFileP,
                   ULONG& fOldFormatP);
