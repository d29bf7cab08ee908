#include "delta/applier.h"

#include <cstdint>
#include <cstring>

#include "base/check.h"

namespace df = deltaFormat;

applyOutcomeS applyDeltaF(byteT*& pbNewP, ULONG& cbNewP, FILESTATUS3& infoP, ULONG& authorIdP,
                          const byteT* pbOldP, ULONG cbOldP, const byteT* pbDeltaP,
                          ULONG cbDeltaP, ULONG& fOldFormatP) {
  checkNullF(pbNewP, "pbNewP", "0179", 7);
  checkF(cbNewP != 0, "cbNewP", "0179", 8);
  checkF(authorIdP != 0, "authorIdP", "0179", 9);

  // The OLD size is judged before the version and the soundness, as users have always seen it.
  const df::readingS reading = df::readF(pbDeltaP, cbDeltaP);
  if (reading.refusal == df::refusalT::notDelta) return {appliedT::notDelta};
  if (reading.fOldSize && reading.view.cbOld != cbOldP)
    return {appliedT::wrongOld, reading.view.cbOld};
  if (reading.refusal == df::refusalT::unknownVersion) return {appliedT::unknownVersion};
  if (reading.refusal == df::refusalT::damaged)
    return {appliedT::damaged, 0, reading.check};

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
  for (ULONG i = 0; i < v.cntRecords; ++i) {
    const df::recordS record = v.recordF(i);
    const byteT* pbFrom =
        record.source >= 0 ? pbOldP + record.source : v.pbPool + df::poolPosF(record.source);
    if (record.cb) std::memcpy(pbOut, pbFrom, record.cb);
    pbOut += record.cb;
  }
  return {appliedT::done};
}
