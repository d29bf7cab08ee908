/*
 * Judges a delta in stages, then describes NEW as pointers into OLD and the pool, so bytes move
 * only when a sink takes them. Each stage may run only after the one before returned done, because
 * it uses sizes and a reading that stage found sound. The same reading is filled by the lead,
 * completed by the tail and then drives the pieces.
 */
#include "delta/applier.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/check.h"
#include "delta/checksum.h"

namespace df = deltaFormat;

applyOutcomeS outcomeOfF(const df::readingS& readingP, ULONG cbOldP) {
  // The OLD size is judged before the version and the soundness, as users have always seen it.
  if (readingP.refusal == df::refusalT::notDelta) return {appliedT::notDelta};
  // A size mismatch hides any damage: a delta made from 100 bytes, applied to 120, gives wrongOld
  // with 100 even if its records are bad.
  if (readingP.fOldSize && readingP.view.cbOld != cbOldP)
    return {appliedT::wrongOld, readingP.view.cbOld};
  if (readingP.refusal == df::refusalT::unknownVersion) return {appliedT::unknownVersion};
  if (readingP.refusal == df::refusalT::damaged) return {appliedT::damaged, 0, readingP.check};
  return {appliedT::done};
}

applyOutcomeS headOutcomeF(const byteT* pbHeadP, ULONG cbHeadP, uint64_t cbDeltaP, ULONG cbOldP,
                         ULONG& cbLeadP) {
  const df::readingS reading = df::readHeaderF(pbHeadP, cbHeadP, cbDeltaP);
  const applyOutcomeS outcome = outcomeOfF(reading, cbOldP);
  // A delta of 1000 bytes whose view gives a pool of 900 has a lead of 100; on any other outcome
  // cbLeadP keeps its old value.
  if (outcome.outcome == appliedT::done)
    cbLeadP = static_cast<ULONG>(cbDeltaP - reading.view.cbPool);
  return outcome;
}

applyOutcomeS leadOutcomeF(df::readingS& readingP, const byteT* pbLeadP, ULONG cbLeadP,
                         uint64_t cbDeltaP, ULONG cbOldP) {
  readingP = df::readF(pbLeadP, cbLeadP, cbDeltaP);
  return outcomeOfF(readingP, cbOldP);
}

applyOutcomeS tailOutcomeF(df::readingS& readingP, const byteT* pbTailP) {
  df::judgeTrailerF(readingP, pbTailP);
  if (readingP.refusal == df::refusalT::damaged) return {appliedT::damaged, 0, readingP.check};
  return {appliedT::done};
}

memorySinkC::~memorySinkC() {
  // deleteF reports a null pointer, and pb is null when beginF never ran or found no memory.
  if (pb) deleteF(pb);
}

bool memorySinkC::beginF(ULONG cbNewP) {
  checkF(pb != nullptr, "pb", "0179", 7);
  // cbNewP must be at least 1, since newSoftF reports a zero size instead of returning an error.
  if (newSoftF(pb, cbNewP)) return false;
  cb = cbNewP;
  return true;
}

bool memorySinkC::takeF(const PIECE* aPieceP, ULONG cntPiecesP) {
  // cbTaken never passes cb, so the subtraction below cannot wrap: with 90 of 100 taken, a piece
  // of 10 fits and one of 11 is reported.
  for (ULONG i = 0; i < cntPiecesP; ++i) {
    // The applier never hands more than the size it began with; a sink that trusts it not to
    // would write outside its block on the day it did.
    checkF(aPieceP[i].cb > cb - cbTaken, "aPieceP[i].cb > cb - cbTaken", "0179", 8);
    std::memcpy(pb + cbTaken, aPieceP[i].pb, aPieceP[i].cb);
    cbTaken += aPieceP[i].cb;
  }
  return true;
}

appliedT applyF(const df::viewS& viewP, const byteT* pbOldP, const byteT* pbPoolP,
                pieceSinkC& sinkP) {
  if (!sinkP.beginF(viewP.cbNew)) return appliedT::noMemory;
  // Sound: every piece below lies inside its block and the pieces fill NEW exactly. They go to
  // the sink in batches, so that a file sink makes few system calls.
  constexpr ULONG cntBatch = 1024;
  PIECE aPiece[cntBatch];
  ULONG cnt = 0;
  for (uint32_t i = 0; i < viewP.cntRecords; ++i) {
    const df::recordS record = viewP.recordF(i);
    // Sinks are promised no empty piece.
    if (!record.cb) continue;
    const byteT* pb = record.source >= 0 ? pbOldP + record.source
                                         : pbPoolP + df::poolPosF(record.source);
    aPiece[cnt++] = {pb, static_cast<ULONG>(record.cb)};
    if (cnt == cntBatch) {
      if (!sinkP.takeF(aPiece, cnt)) return appliedT::stopped;
      // The array is reused, so a sink must be finished with the pieces when takeF returns.
      cnt = 0;
    }
  }
  // With 2500 non-empty records this hands over the last 452, after two full batches.
  if (cnt && !sinkP.takeF(aPiece, cnt)) return appliedT::stopped;
  return appliedT::done;
}

applyOutcomeS applyFromMemoryF(df::readingS& readingP, const byteT* pbOldP, ULONG cbOldP,
                               const byteT* pbDeltaP, ULONG cbDeltaP, pieceSinkC& sinkP) {
  ULONG cbLead = 0;
  applyOutcomeS outcome =
      headOutcomeF(pbDeltaP, std::min(cbDeltaP, cbHeadRead), cbDeltaP, cbOldP, cbLead);
  if (outcome.outcome != appliedT::done) return outcome;
  outcome = leadOutcomeF(readingP, pbDeltaP, cbLead, cbDeltaP, cbOldP);
  if (outcome.outcome != appliedT::done) return outcome;
  outcome = tailOutcomeF(readingP, pbDeltaP + (cbDeltaP - df::cbTailF(readingP.view)));
  if (outcome.outcome != appliedT::done) return outcome;
  const df::viewS& view = readingP.view;
  if (!view.fTrailer) return {applyF(view, pbOldP, pbDeltaP + cbLead, sinkP)};
  // Compared before beginF, so a wrong OLD leaves the sink untouched.
  if (!sameHashF(view.trailer.abOldHash, digestOfF(pbOldP, cbOldP))) return {appliedT::otherOld};
  hashingSinkC hashing(sinkP);
  const appliedT applied = applyF(view, pbOldP, pbDeltaP + cbLead, hashing);
  // NEW's digest means something only after the last piece, so noMemory and stopped return first.
  if (applied != appliedT::done) return {applied};
  if (!sameHashF(view.trailer.abNewHash, hashing.digestF())) return {appliedT::otherNew};
  return {appliedT::done};
}
