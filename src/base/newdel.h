// Tracked allocation: every heap block of the library is obtained and given back here, under
// batonNewDel. A variable must be empty before it is filled and full before it is emptied;
// every misuse, and an exhausted heap, is a check.
#pragma once

#include <cstdint>

#include "os2/os2.h"

using byteT = uint8_t;

void newF(byteT*& poP, ULONG cntP);   // cntP >= 1; the contents are not initialised
void newF(FILESTATUS3*& poP);
void deleteF(byteT*& poP);
void deleteF(FILESTATUS3*& poP);
