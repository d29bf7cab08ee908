// The compact builder's parse (compact.cpp): the records of a delta much smaller than the exact
// builder's, for the builder to put behind the header.
#pragma once

#include <vector>

#include "base/newdel.h"
#include "delta/builder.h"
#include "os2/os2.h"

// Appends to abRecordsP the records (as the format lays them out) of a delta of NEW against
// OLD: copies inside OLD and literals, of any length, the pool being NEW's bytes of the
// literal records in record order. The same inputs give the same records, on any number of
// threads (cntThreadsP; NEW is parsed in chunks of a fixed size, which they share out).
// progressP hears from the calling thread only; when its stopF asks, the parse ends early and
// the caller, asking again, cancels. Memory that runs out throws std::bad_alloc, as the index
// does.
void compactRecordsF(std::vector<byteT>& abRecordsP, const byteT* pbNewP, ULONG cbNewP,
                     const byteT* pbOldP, ULONG cbOldP, progressC& progressP,
                     ULONG cntThreadsP = 1);
