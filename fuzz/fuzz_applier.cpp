// Any bytes as a delta, taken as a rebuild takes its file: the first bytes and the size judged,
// then the header and the records alone, then NEW's pieces from OLD and the pool. Each step gets
// a block of exactly the bytes a rebuild has in hand at that point, so that the sanitizer sees
// any read beyond them. The applier must refuse or give exactly the NEW size it names, never
// read or write outside its blocks, and accept exactly what the format's reader accepts. A
// checksum trailer is judged from the last bytes alone, as a rebuild reads them; with one, the
// applier over the delta in one block gives NEW only when the hashes are OLD's and NEW's.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "delta/applier.h"
#include "delta/checksum.h"
#include "delta/format.h"
#include "fuzz_common.h"

namespace df = deltaFormat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbP, size_t cbP) {
  if (cbP > 0xFFFFFFFF) return 0;
  const ULONG cbDelta = static_cast<ULONG>(cbP);
  const df::readingS whole = df::readF(pbP, cbP);
  // OLD is the size the delta names, so that real deltas apply; a short input gets a small one.
  uint32_t cbOld = whole.fOldSize ? whole.view.cbOld : 100;
  if (cbOld > cbFuzzOldMax) cbOld = cbFuzzOldMax;
  if (whole.view.cbNew > cbFuzzNewMax) return 0;
  static const std::vector<byteT> abOldMax = fuzzOldF(cbFuzzOldMax);
  const std::vector<byteT> abOld(abOldMax.begin(), abOldMax.begin() + cbOld);
  fuzzQuietConsoleF();
  const bool fSound = whole.refusal == df::refusalT::none && whole.view.cbOld == cbOld;

  // The header read: at most cbHeadRead bytes.
  const std::vector<byteT> abHead(pbP, pbP + std::min(cbDelta, cbHeadRead));
  ULONG cbLead = 0;
  applyOutcomeS outcome = headOutcomeF(abHead.data(), static_cast<ULONG>(abHead.size()), cbDelta,
                                     cbOld, cbLead);
  if (outcome.outcome == appliedT::done) {
    if (cbLead > cbDelta) __builtin_trap();
    // The partial read: the header and the records; then the pool, apart.
    const std::vector<byteT> abLead(pbP, pbP + cbLead);
    const std::vector<byteT> abPool(pbP + cbLead, pbP + cbDelta);
    df::readingS reading;
    outcome = leadOutcomeF(reading, abLead.data(), cbLead, cbDelta, cbOld);
    if (outcome.outcome == appliedT::done) {
      // The tail alone, in a block of its own.
      const uint32_t cbTail = df::cbTailF(reading.view);
      const std::vector<byteT> abTail(pbP + cbDelta - cbTail, pbP + cbDelta);
      outcome = tailOutcomeF(reading, abTail.data());
      if (reading.view.fTrailer != whole.view.fTrailer) __builtin_trap();
    }
    if (outcome.outcome == appliedT::done) {
      memorySinkC sink;
      outcome = {applyF(reading.view, abOld.data(), abPool.data(), sink)};
      if (outcome.outcome != appliedT::done) __builtin_trap();
      if (sink.cb != whole.view.cbNew || sink.cbTaken != sink.cb) __builtin_trap();
      // The same bytes as the applier over the delta in one block, which checks the trailer.
      memorySinkC again;
      df::readingS readingAgain;
      const appliedT checked =
          applyFromMemoryF(readingAgain, abOld.data(), cbOld, pbP, cbDelta, again).outcome;
      appliedT expected = appliedT::done;
      if (reading.view.fTrailer) {
        if (!sameHashF(reading.view.trailer.abOldHash, digestOfF(abOld.data(), cbOld)))
          expected = appliedT::otherOld;
        else if (!sameHashF(reading.view.trailer.abNewHash, digestOfF(sink.pb, sink.cb)))
          expected = appliedT::otherNew;
      }
      if (checked != expected) __builtin_trap();
      if (checked != appliedT::otherOld && std::memcmp(again.pb, sink.pb, sink.cb) != 0)
        __builtin_trap();
    }
  }
  if (fSound != (outcome.outcome == appliedT::done)) __builtin_trap();
  // A refusal names the reader's check, as the whole reading does.
  if (outcome.outcome == appliedT::damaged && outcome.check != whole.check) __builtin_trap();
  seam::resetF();
  return 0;
}
