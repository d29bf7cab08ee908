// Tracked allocation: the byte blocks and status records that the layers hand to one another
// (file contents, deltas, rebuilt files, messages and texts) are obtained and given back here,
// under batonNewDel. A variable must be empty before it is filled and full before it is
// emptied; every misuse, and an exhausted heap under a block of the library's own, is a check.
// Structures that one unit keeps to itself (the chain's links, the index's arrays) come from
// the C++ heap directly and are not tracked here.
#pragma once

#include <cstdint>

#include "os2/os2.h"

using byteT = uint8_t;

void newF(byteT*& poP, ULONG cntP);   // cntP >= 1; the contents are not initialised
// For blocks whose size comes from the files (their contents, the delta, the rebuilt file):
// the same, except that an exhausted heap is the caller's to judge. 0 when poP holds the new
// block; ERROR_NOT_ENOUGH_MEMORY with poP still empty. Given back with deleteF. A block filled
// gradually (fFilledAtOnceP false) goes on huge pages only when it is large, where a huge page
// filled in part is a small share of it.
APIRET newSoftF(byteT*& poP, ULONG cntP, bool fFilledAtOnceP = true);
void newF(FILESTATUS3*& poP);
void deleteF(byteT*& poP);
void deleteF(FILESTATUS3*& poP);
