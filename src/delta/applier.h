// The delta applier: OLD bytes and a version 2 or 3 delta in memory to the NEW bytes. It says
// what it found as an outcome; the operations turn an outcome into the user's message. Nothing
// is allocated, and no out-argument changes, until the whole delta has been found sound.
#pragma once

#include "base/newdel.h"
#include "delta/format.h"
#include "os2/os2.h"

// What the applier found, in the order it looks.
enum class appliedT : uint8_t {
  done,
  notDelta,        // too short, or not the magic
  wrongOld,        // made from an OLD file of another size (cbOldStored)
  unknownVersion,  // neither version 2 nor 3
  damaged,         // fails the reader's check (check)
  noMemory,        // sound, but the heap cannot hold the NEW bytes
};

struct applyOutcomeS {
  appliedT outcome = appliedT::done;
  ULONG cbOldStored = 0;   // with wrongOld
  deltaFormat::checkT check = deltaFormat::checkT::none;   // with damaged
};

// pbNewP must be empty, cbNewP and authorIdP 0 (checks). On done, pbNewP holds the NEW bytes,
// cbNewP their size, authorIdP the author, and for version 3 infoP the status record with
// fOldFormatP clear; for version 2 fOldFormatP is set and infoP is left alone.
applyOutcomeS applyDeltaF(byteT*& pbNewP, ULONG& cbNewP, FILESTATUS3& infoP, ULONG& authorIdP,
                          const byteT* pbOldP, ULONG cbOldP, const byteT* pbDeltaP,
                          ULONG cbDeltaP, ULONG& fOldFormatP);
