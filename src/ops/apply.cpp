/*
 * Runs the applier for a rebuild and restates its outcome as an outcomeS, which noteOutcomeF turns
 * into a flag bit and a message. The flag word also gates the work: newFromDeltaF calls the
 * applier only while no bit is set.
 */
#include "ops/apply.h"

#include "ops/message.h"
#include "ops/messages.h"

void noteAppliedF(ULONG& flagsP, ULONG bitP, ULONG fQuietP, const applyOutcomeS& outcomeP,
                  const byteT* pbDeltaFileP, ULONG cbOldP) {
  const char* pbDelta = reinterpret_cast<const char*>(pbDeltaFileP);
  outcomeS o;
  o.role = roleT::fileDelta;
  o.pbPath = pbDelta;
  o.check = outcomeP.check;
  switch (outcomeP.outcome) {
    case appliedT::done:
      return;
    case appliedT::notDelta:
      o.kind = outcomeT::notDelta;
      break;
    case appliedT::wrongOld:
      o.kind = outcomeT::wrongOld;
      o.cbOldNeeded = outcomeP.cbOldStored;
      o.cb = cbOldP;
      break;
    case appliedT::unknownVersion:
      o.kind = outcomeT::unknownVersion;
      break;
    case appliedT::damaged:
      o.kind = outcomeT::damaged;
      break;
    case appliedT::noMemory:
      // What the heap cannot hold is the NEW file; the message names the delta it comes from.
      o.kind = outcomeT::noMemory;
      // noteOutcomeF compares this role with the operation's output, which for a rebuild is
      // fileNew, and so picks the text that names pbPathOther. Left as fileDelta, the message
      // would say that the delta cannot be read.
      o.role = roleT::fileNew;
      o.pbPath = nullptr;
      o.pbPathOther = pbDelta;
      o.rc = ERROR_NOT_ENOUGH_MEMORY;
      break;
  }
  noteOutcomeF(flagsP, bitP, fQuietP, operationT::rebuild, o);
}

void newFromDeltaF(ULONG& flagsP, ULONG bitP, ULONG fQuietP, byteT*& pbNewP, ULONG& cbNewP,
                   FILESTATUS3& infoP, ULONG& authorIdP, const byteT* pbOldP, ULONG cbOldP,
                   const byteT* pbDeltaP, ULONG cbDeltaP, const byteT* pbDeltaFileP,
                   ULONG& fOldFormatP) {
  // A bit set at another position stops the work too, and bitP is then set as well; the output
  // parameters stay as the caller had them.
  if (flagsP) {
    noteF(flagsP, fQuietP, true,
          messageC("\r\nAddition is not being attempted due to previous errors."), bitP);
    return;
  }
  const applyOutcomeS outcome = applyDeltaF(pbNewP, cbNewP, infoP, authorIdP, pbOldP, cbOldP,
                                            pbDeltaP, cbDeltaP, fOldFormatP);
  noteAppliedF(flagsP, bitP, fQuietP, outcome, pbDeltaFileP, cbOldP);
}
