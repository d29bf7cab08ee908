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

// What applyDeltaF finds of a reading (the delta's header and records) against an OLD file of
// cbOldP bytes, in the order it looks; done when the delta is sound and made from such a file.
applyOutcomeS outcomeOfF(const deltaFormat::readingS& readingP, ULONG cbOldP);

// The NEW bytes of a delta found sound, as the stretches of OLD (pbOldP) and of the pool
// (pbPoolP) they are made of, in order: pieceP(pb, cb) for each that is not empty, until it
// answers false.
template <typename F>
void forEachPieceF(const deltaFormat::viewS& viewP, const byteT* pbOldP, const byteT* pbPoolP,
                   F pieceP) {
  for (uint32_t i = 0; i < viewP.cntRecords; ++i) {
    const deltaFormat::recordS record = viewP.recordF(i);
    if (!record.cb) continue;
    const byteT* pb = record.source >= 0 ? pbOldP + record.source
                                         : pbPoolP + deltaFormat::poolPosF(record.source);
    if (!pieceP(pb, static_cast<ULONG>(record.cb))) return;
  }
}
