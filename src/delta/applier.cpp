#include "delta/applier.h"

#include <cstdint>
#include <cstring>

#include "base/check.h"

namespace df = deltaFormat;

applyOutcomeS outcomeOfF(const df::readingS& readingP, ULONG cbOldP) {
  // The OLD size is judged before the version and the soundness, as users have always seen it.
  if (readingP.refusal == df::refusalT::notDelta) return {appliedT::notDelta};
  if (readingP.fOldSize && readingP.view.cbOld != cbOldP)
    return {appliedT::wrongOld, readingP.view.cbOld};
  if (readingP.refusal == df::refusalT::unknownVersion) return {appliedT::unknownVersion};
  if (readingP.refusal == df::refusalT::damaged) return {appliedT::damaged, 0, readingP.check};
  return {appliedT::done};
}

applyOutcomeS applyDeltaF(byteT*& pbNewP, ULONG& cbNewP, FILESTATUS3& infoP, ULONG& authorIdP,
                          const byteT* pbOldP, ULONG cbOldP, const byteT* pbDeltaP,
                          ULONG cbDeltaP, ULONG& fOldFormatP) {
  checkNullF(pbNewP, "pbNewP", "0179", 7);
  checkF(cbNewP != 0, "cbNewP", "0179", 8);
  checkF(authorIdP != 0, "authorIdP", "0179", 9);

  const df::readingS reading = df::readF(pbDeltaP, cbDeltaP);
  const applyOutcomeS outcome = outcomeOfF(reading, cbOldP);
  if (outcome.outcome != appliedT::done) return outcome;

  // Sound: every piece below lies inside its block and the pieces fill NEW exactly.
  const df::viewS& v = reading.view;
  if (newSoftF(pbNewP, v.cbNew)) return {appliedT::noMemory};
  authorIdP = v.authorId;
  cbNewP = v.cbNew;
  if (v.pbStatus) {
    std::memcpy(&infoP, v.pbStatus, df::cbStatus);
    fOldFormatP = 0;
  } else {
    fOldFormatP = 1;
  }
  byteT* pbOut = pbNewP;
  forEachPieceF(v, pbOldP, v.pbPool, [&](const byteT* pbP, ULONG cbP) {
    std::memcpy(pbOut, pbP, cbP);
    pbOut += cbP;
    return true;
  });
  return {appliedT::done};
}
