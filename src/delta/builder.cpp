#include "delta/builder.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "base/check.h"
#include "delta/compact.h"
#include "delta/finder.h"
#include "delta/format.h"
#include "delta/policy.h"
#include "delta/split.h"

namespace df = deltaFormat;

namespace {

using builderPolicy::cbCopyMin;
using builderPolicy::cbPositionMax;

// Enough for every delta of a NEW file of cbNewP bytes: each copy record stands for at least
// cbCopyMin NEW bytes, a literal record for at least cbLiteralChunk unless it is the last, so
// there are at most cbNewP / cbCopyMin + 1 records; the pool holds at most cbNewP bytes.
uint64_t capacityF(ULONG cbNewP) {
  return uint64_t{df::offRecordsV3} + cbNewP + uint64_t{df::cbRecord} * (cbNewP / cbCopyMin + 1);
}

}  // namespace

void longestMatchF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbOldP, ULONG cbOldP,
                   const byteT* pbNewAtP, ULONG cbRemainP) {
  checkNullF(pbAtP, "pbAtP", "0155", 23);
  checkF(cbAtP != 0, "cbAtP", "0155", 24);
  if (!pbOldP || !cbOldP || !pbNewAtP || !cbRemainP) return;
  ULONG cbBest = 0;
  for (ULONG j = 0; j + 1 < cbOldP; ++j) {
    const ULONG cbLimit = std::min(cbOldP - j, cbRemainP);
    ULONG k = 0;
    while (k < cbLimit && pbOldP[j + k] == pbNewAtP[k]) ++k;
    if (k > cbBest) {
      cbBest = k;
      pbAtP = pbOldP + j;
    }
    if (cbBest == cbRemainP) break;
  }
  cbAtP = cbBest;
}

void referenceFinderC::findF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                             ULONG cbRemainP) {
  longestMatchF(pbAtP, cbAtP, pbOld, cbOld, pbNewAtP, cbRemainP);
}

namespace {

// The records of the exact walk's steps, in order: a copy is a record of its own; literal
// chunks in a row are one literal record, emitted when the run ends. emitP(source, cb) receives
// them.
template <typename EmitF>
class recordsOfStepsC {
 public:
  explicit recordsOfStepsC(EmitF& emitP) : emit(emitP) {}
  void stepF(int32_t sourceP, ULONG cbP) {
    if (sourceP == splitWalk::literalChunk) {
      cbPool += cbP;
      return;
    }
    flushF();
    emit(sourceP, cbP);
  }
  // The pool's size, once the last step is in.
  ULONG endF() {
    flushF();
    return cbPool;
  }

 private:
  void flushF() {
    if (cbPool == cbPendingStart) return;
    emit(df::literalSourceF(cbPendingStart), cbPool - cbPendingStart);
    cbPendingStart = cbPool;
  }

  EmitF& emit;
  ULONG cbPool = 0;
  ULONG cbPendingStart = 0;   // the pool's bytes already in records
};

// The exact walk on this thread: at the cursor, the longest run of cbCopyMin bytes or more
// becomes a copy; otherwise cbLiteralChunk bytes (or the rest) join the pending literal run.
// progressP may stop it after any step: the result is then false. cbPoolP receives the pool's
// bytes. A finder's std::bad_alloc passes.
template <typename EmitF>
bool exactWalkF(matchFinderC& finderP, const byteT* pbNewP, ULONG cbNewP, const byteT* pbOldP,
                progressC& progressP, EmitF& emitP, ULONG& cbPoolP) {
  recordsOfStepsC records(emitP);
  for (ULONG cbCursor = 0; cbCursor < cbNewP;) {
    progressP.remainF(cbNewP - cbCursor);
    int32_t source = 0;
    const ULONG cbNext = splitWalk::stepF(finderP, pbNewP, cbNewP, pbOldP, cbCursor, source);
    records.stepF(source, cbNext - cbCursor);
    cbCursor = cbNext;
    if (progressP.stopF()) return false;
  }
  cbPoolP = records.endF();
  return true;
}

// The same records from the split walk's steps, given in order a span at a time: a step's
// length is the way to the next one's position (NEW's end for the last), so each goes on once
// the next is known.
template <typename EmitF>
class stepEmitterC {
 public:
  stepEmitterC(ULONG cbNewP, EmitF& emitP) : cbNew(cbNewP), records(emitP) {}
  void spanF(const splitWalk::stepS* pStepP, size_t cntP) {
    for (size_t i = 0; i < cntP; ++i) {
      if (fHeld) records.stepF(held.source, pStepP[i].p - held.p);
      held = pStepP[i];
      fHeld = true;
    }
  }
  // The pool's size.
  ULONG endF() {
    if (fHeld) records.stepF(held.source, cbNew - held.p);
    fHeld = false;
    return records.endF();
  }

 private:
  ULONG cbNew;
  recordsOfStepsC<EmitF> records;
  splitWalk::stepS held{};
  bool fHeld = false;
};

// A step of the exact walk from pP, the next position its result: a copy costs a record, a
// literal chunk its bytes and a record if it opens a literal run (fLiteralP says whether the
// step before was one, and becomes whether this one is). cbP grows by the cost.
ULONG sizeStepF(matchFinderC& finderP, const byteT* pbNewP, ULONG cbNewP, const byteT* pbOldP,
                ULONG pP, bool& fLiteralP, uint64_t& cbP) {
  int32_t source = 0;
  const ULONG pNext = splitWalk::stepF(finderP, pbNewP, cbNewP, pbOldP, pP, source);
  const bool fLiteral = source == splitWalk::literalChunk;
  cbP += (fLiteral ? pNext - pP : 0) + (fLiteral && fLiteralP ? 0 : df::cbRecord);
  fLiteralP = fLiteral;
  return pNext;
}

// The size of NEW and OLD together from which a second thread pays: below it, the index made
// ready for shared searches, walks that meet late and chunks parsed apart cost more time and
// memory than the thread saves (measured on versions of real files: at 4 MiB a second thread
// loses, at 8 MiB it breaks even, from 12 MiB on it wins).
constexpr uint64_t cbThreadsMin = uint64_t{8} << 20;

// The NEW size from which the check below walks on two threads.
constexpr ULONG cbTwoWalksMin = 3 * splitWalk::cbPartMinDefault;

// The size of the exact delta of NEW against OLD, or UINT64_MAX once it reaches cbLimitP
// bytes or progressP.stopF asks to stop. The size only grows along the walk, so the walk stops
// at the limit. Its index is built on cntThreadsP threads, and with two or more the walk is
// split as the exact build splits it (delta/split.h): a second walk from a third of NEW on,
// which the walk from 0 meets at a position of the same state (the walk's next step and the
// size it adds depend on the position and on whether the step before was a literal chunk);
// from there on the second walk's size is the walk's, and it stops at the limit.
uint64_t exactSizeBelowF(const byteT* pbNewP, ULONG cbNewP, const byteT* pbOldP, ULONG cbOldP,
                         uint64_t cbLimitP, ULONG cntThreadsP, progressC& progressP) {
  oldIndexC index(pbOldP, cbOldP);
  const bool fTwo = cntThreadsP > 1 && cbNewP >= cbTwoWalksMin;
  if (cntThreadsP > 1) index.prepareF(cntThreadsP, fTwo);
  struct stepS {
    ULONG p;
    bool fLiteralBefore;
    uint64_t cbBefore;   // the second walk's size before the step
  };
  std::mutex mtx;   // guards what follows
  std::vector<stepS> aSecond;   // the second walk's steps so far
  bool fSecondEnded = false;    // at NEW's end, its size cbSecond
  uint64_t cbSecond = 0;
  size_t iMeet = SIZE_MAX;      // the second walk's step where the first met it
  uint64_t cbMeet = 0;          // the first walk's size there
  uint64_t cbResult = UINT64_MAX;   // the size, once the second walk found it past the meeting
  bool fSecondDone = false;     // the second walk has ended, its result settled
  std::atomic<bool> fStop{false};
  std::atomic<bool> fSecondNoMemory{false};
  auto secondF = [&] {
    try {
      ULONG p = cbNewP / 3;
      bool fLiteral = false;
      uint64_t cb = 0;
      std::vector<stepS> aStep;
      while (!fStop.load(std::memory_order_relaxed)) {
        const bool fEnd = p >= cbNewP;
        if (!fEnd) {
          aStep.push_back({p, fLiteral, cb});
          p = sizeStepF(index, pbNewP, cbNewP, pbOldP, p, fLiteral, cb);
        }
        if (!fEnd && aStep.size() < 64) continue;
        std::lock_guard<std::mutex> lock(mtx);
        aSecond.insert(aSecond.end(), aStep.begin(), aStep.end());
        aStep.clear();
        fSecondEnded = fEnd;
        cbSecond = cb;
        if (iMeet != SIZE_MAX) {
          const uint64_t cbSize = df::offRecordsV3 + cbMeet + cb - aSecond[iMeet].cbBefore;
          if (cbSize >= cbLimitP || fEnd) {
            cbResult = cbSize < cbLimitP ? cbSize : UINT64_MAX;
            fSecondDone = true;
            return;
          }
        }
        if (fEnd) return;
      }
    } catch (const std::bad_alloc&) {
      fSecondNoMemory.store(true);
    }
  };
  callThreadsC threads(1);
  const bool fBeside = fTwo && threads.startF(secondF);
  // The walk from 0, here.
  ULONG p = 0;
  bool fLiteral = false;
  uint64_t cb = 0;
  const ULONG pSecond = cbNewP / 3;
  bool fMet = false;
  try {
    while (p < cbNewP) {
      if (df::offRecordsV3 + cb >= cbLimitP || progressP.stopF()) break;
      if (fBeside && p >= pSecond) {
        std::lock_guard<std::mutex> lock(mtx);
        const auto it = std::lower_bound(aSecond.begin(), aSecond.end(), p,
                                         [](const stepS& sP, ULONG pP) { return sP.p < pP; });
        if (it != aSecond.end() && it->p == p && it->fLiteralBefore == fLiteral) {
          iMeet = static_cast<size_t>(it - aSecond.begin());
          cbMeet = cb;
          fMet = true;
          if (fSecondEnded) {
            const uint64_t cbSize = df::offRecordsV3 + cbMeet + cbSecond - it->cbBefore;
            cbResult = cbSize < cbLimitP ? cbSize : UINT64_MAX;
            fSecondDone = true;
          }
          break;
        }
      }
      p = sizeStepF(index, pbNewP, cbNewP, pbOldP, p, fLiteral, cb);
    }
  } catch (const std::bad_alloc&) {
    fStop.store(true);
    threads.joinF();
    throw;
  }
  if (!fMet) fStop.store(true);
  threads.joinF();
  if (fSecondNoMemory.load()) throw std::bad_alloc();
  if (fMet) return fSecondDone && !progressP.stopF() ? cbResult : UINT64_MAX;
  return p >= cbNewP && df::offRecordsV3 + cb < cbLimitP ? df::offRecordsV3 + cb : UINT64_MAX;
}

// The header's fields up to the records.
void headerF(byteT* pbDeltaP, ULONG cbNewP, const FILESTATUS3& infoP, ULONG cbOldP,
             ULONG authorIdP) {
  std::memcpy(pbDeltaP, df::abMagic, df::cbMagic);
  df::writeU32F(pbDeltaP + df::offVersion, df::versionWritten);
  df::writeU32F(pbDeltaP + df::offAuthorId, authorIdP);
  df::writeU32F(pbDeltaP + df::offOldSize, cbOldP);
  df::writeU32F(pbDeltaP + df::offNewSize, cbNewP);
  std::memcpy(pbDeltaP + df::offStatus, &infoP, df::cbStatus);
}

// Header and records written (cbHeadP bytes): the record count, and with fPoolP the pool of
// cbPoolP bytes from NEW behind them, for which the block has room.
void finishF(byteT* pbDeltaP, ULONG& cbDeltaP, ULONG& cbPoolP, bool fPoolP, ULONG cbHeadP,
             ULONG cbPool, const byteT* pbNewP) {
  df::writeU32F(pbDeltaP + df::offRecordCount, (cbHeadP - df::offRecordsV3) / df::cbRecord);
  cbDeltaP = cbHeadP;
  cbPoolP = cbPool;
  if (fPoolP) {
    byteT* pbPool = pbDeltaP + cbHeadP;
    forEachLiteralF(pbDeltaP, cbDeltaP, pbNewP, [&pbPool](const byteT* pbP, ULONG cbP) {
      std::memcpy(pbPool, pbP, cbP);
      pbPool += cbP;
      return true;
    });
    cbDeltaP += cbPool;
  }
}

builtT buildF(byteT*& pbDeltaP, ULONG& cbDeltaP, ULONG& cbPoolP, bool fPoolP,
              const byteT* pbNewP, ULONG cbNewP, const FILESTATUS3& infoP, const byteT* pbOldP,
              ULONG cbOldP, ULONG authorIdP, matchFinderC& finderP, progressC& progressP,
              const buildOptionsS& optionsP);

// The threads a build uses: those the caller allows, but one alone below cbThreadsMin bytes of
// NEW and OLD together unless the caller chose the parts' size.
ULONG cntThreadsF(const buildOptionsS& optionsP, ULONG cbNewP, ULONG cbOldP) {
  if (!optionsP.cbPartMin && uint64_t{cbNewP} + cbOldP < cbThreadsMin) return 1;
  return std::clamp<ULONG>(optionsP.cntThreads, 1, cntThreadsMax);
}

// A phase of the compact build: a heap that runs out, or a cancel asked by its end, ends the
// build, with the progress closed.
template <typename phaseT>
std::optional<builtT> phaseF(progressC& progressP, phaseT phaseP) {
  try {
    phaseP();
  } catch (const std::bad_alloc&) {
    progressP.closeF();
    return builtT::noMemory;
  }
  if (!progressP.stopF()) return std::nullopt;
  progressP.closeF();
  return builtT::cancelled;
}

// The compact build: its records come whole from the parse, then go behind the header.
builtT compactF(byteT*& pbDeltaP, ULONG& cbDeltaP, ULONG& cbPoolP, bool fPoolP,
                const byteT* pbNewP, ULONG cbNewP, const FILESTATUS3& infoP,
                const byteT* pbOldP, ULONG cbOldP, ULONG authorIdP, progressC& progressP,
                ULONG cntThreadsP) {
  std::vector<byteT> abRecords;
  uint64_t cbPool = 0;
  // The parse is not stopped on its way: a cancel asked during it takes effect after it.
  if (const std::optional<builtT> ended = phaseF(progressP, [&] {
        compactRecordsF(abRecords, pbNewP, cbNewP, pbOldP, cbOldP, progressP, cntThreadsP);
      }))
    return *ended;
  for (size_t ib = 0; ib < abRecords.size(); ib += df::cbRecord)
    if (df::readI32F(&abRecords[ib] + df::offRecordSource) < 0)
      cbPool += df::readU32F(&abRecords[ib] + df::offRecordLength);
  // Never larger than the exact delta: where the parse missed what the exact walk finds (runs
  // too short for its index, or passed over in a busy bucket), that delta is made instead.
  // The exact walk comes after the parse, once the parse's index is given back, so that the
  // two indexes never hold memory at once; it stops as soon as its own size passes the
  // parse's, which on the files compact deltas are meant for comes early.
  const uint64_t cbCompact = df::offRecordsV3 + abRecords.size() + cbPool;
  uint64_t cbExact = 0;
  if (const std::optional<builtT> ended = phaseF(progressP, [&] {
        cbExact =
            exactSizeBelowF(pbNewP, cbNewP, pbOldP, cbOldP, cbCompact, cntThreadsP, progressP);
      }))
    return *ended;
  if (cbExact < cbCompact) {
    oldIndexC index(pbOldP, cbOldP);
    silentProgressC silent;
    buildOptionsS exact;
    exact.cntThreads = cntThreadsP;
    // The threads were chosen for these inputs already.
    exact.cbPartMin = splitWalk::cbPartMinDefault;
    const builtT built = buildF(pbDeltaP, cbDeltaP, cbPoolP, fPoolP, pbNewP, cbNewP, infoP,
                                pbOldP, cbOldP, authorIdP, index, silent, exact);
    progressP.closeF();
    return built;
  }
  // Below 2^31 bytes of NEW, header, records and pool stay below 2^32 bytes.
  const ULONG cbHead = static_cast<ULONG>(df::offRecordsV3 + abRecords.size());
  if (newSoftF(pbDeltaP, cbHead + (fPoolP ? static_cast<ULONG>(cbPool) : 0), false)) {
    progressP.closeF();
    return builtT::noMemory;
  }
  headerF(pbDeltaP, cbNewP, infoP, cbOldP, authorIdP);
  std::memcpy(pbDeltaP + df::offRecordsV3, abRecords.data(), abRecords.size());
  finishF(pbDeltaP, cbDeltaP, cbPoolP, fPoolP, cbHead, static_cast<ULONG>(cbPool), pbNewP);
  progressP.closeF();
  return builtT::done;
}

// The build: header and records into pbDeltaP, and with fPoolP the literal pool behind them;
// cbDeltaP counts what the block holds, cbPoolP the pool's bytes either way.
builtT buildF(byteT*& pbDeltaP, ULONG& cbDeltaP, ULONG& cbPoolP, bool fPoolP,
              const byteT* pbNewP, ULONG cbNewP, const FILESTATUS3& infoP, const byteT* pbOldP,
              ULONG cbOldP, ULONG authorIdP, matchFinderC& finderP, progressC& progressP,
              const buildOptionsS& optionsP) {
  checkNullF(pbDeltaP, "pbDeltaP", "0180", 7);
  checkF(cbDeltaP != 0, "cbDeltaP", "0180", 8);
  checkF(!pbNewP, "!pbNewP", "0180", 9);
  checkF(!cbOldP, "!cbOldP", "0180", 10);
  checkF(!cbNewP, "!cbNewP", "0180", 11);
  checkF(cbOldP > cbPositionMax, "cbOldP > 0x7FFFFFFF", "0180", 12);
  checkF(cbNewP > cbPositionMax, "cbNewP > 0x7FFFFFFF", "0180", 13);

  const ULONG cntThreads = cntThreadsF(optionsP, cbNewP, cbOldP);
  if (optionsP.fCompact)
    return compactF(pbDeltaP, cbDeltaP, cbPoolP, fPoolP, pbNewP, cbNewP, infoP, pbOldP, cbOldP,
                    authorIdP, progressP, cntThreads);

  // Below 2^31 bytes of NEW the capacity stays below 2^32.
  const ULONG cbCapacity = static_cast<ULONG>(capacityF(cbNewP) - (fPoolP ? 0 : cbNewP));
  if (newSoftF(pbDeltaP, cbCapacity, false)) return builtT::noMemory;
  byteT* const pbDelta = pbDeltaP;
  headerF(pbDelta, cbNewP, infoP, cbOldP, authorIdP);
  byteT* pbRecord = pbDelta + df::offRecordsV3;

  // Literal bytes are not gathered while searching: every literal record stands for the NEW
  // bytes at the cursor, so they are taken from NEW behind the records once the searches are
  // done (and the index over OLD given back). No pool block lives beside the index.
  auto emitF = [&pbRecord](int32_t sourceP, ULONG cbP) {
    df::writeI32F(pbRecord + df::offRecordSource, sourceP);
    df::writeU32F(pbRecord + df::offRecordLength, cbP);
    pbRecord += df::cbRecord;
  };
  ULONG cbPool = 0;
  bool fWalked;
  const ULONG cbPartMin = optionsP.cbPartMin ? optionsP.cbPartMin : splitWalk::cbPartMinDefault;
  const bool fSplit = cntThreads > 1 && cbNewP / cbPartMin >= 2;
  try {
    if (cntThreads > 1) finderP.prepareF(cntThreads, fSplit);
    if (fSplit) {
      stepEmitterC emitter(cbNewP, emitF);
      fWalked = splitWalkF(
          [&emitter](const splitWalk::stepS* pP, size_t cntP) { emitter.spanF(pP, cntP); },
          finderP, pbNewP, cbNewP, pbOldP, cntThreads, cbPartMin, progressP);
      if (fWalked) cbPool = emitter.endF();
    } else {
      fWalked = exactWalkF(finderP, pbNewP, cbNewP, pbOldP, progressP, emitF, cbPool);
    }
  } catch (const std::bad_alloc&) {
    // The index over OLD did not fit; what it held is given back with it.
    deleteF(pbDeltaP);
    progressP.closeF();
    return builtT::noMemory;
  }
  if (!fWalked) {
    deleteF(pbDeltaP);
    progressP.closeF();
    return builtT::cancelled;
  }
  // The index goes before the literals are copied behind the records.
  finderP.doneF();

  finishF(pbDelta, cbDeltaP, cbPoolP, fPoolP, static_cast<ULONG>(pbRecord - pbDelta), cbPool,
          pbNewP);
  progressP.closeF();
  return builtT::done;
}

}  // namespace

builtT deltaWithFinderF(byteT*& pbDeltaP, ULONG& cbDeltaP, const byteT* pbNewP, ULONG cbNewP,
                        const FILESTATUS3& infoP, const byteT* pbOldP, ULONG cbOldP,
                        ULONG authorIdP, matchFinderC& finderP, progressC& progressP,
                        const buildOptionsS& optionsP) {
  ULONG cbPool = 0;
  return buildF(pbDeltaP, cbDeltaP, cbPool, true, pbNewP, cbNewP, infoP, pbOldP, cbOldP,
                authorIdP, finderP, progressP, optionsP);
}

builtT deltaHeadFromPBF(byteT*& pbHeadP, ULONG& cbHeadP, ULONG& cbPoolP, const byteT* pbNewP,
                        ULONG cbNewP, const FILESTATUS3& infoP, const byteT* pbOldP,
                        ULONG cbOldP, ULONG authorIdP, progressC& progressP,
                        const buildOptionsS& optionsP) {
  oldIndexC index(pbOldP, cbOldP);
  return buildF(pbHeadP, cbHeadP, cbPoolP, false, pbNewP, cbNewP, infoP, pbOldP, cbOldP,
                authorIdP, index, progressP, optionsP);
}

builtT deltaFromPBF(byteT*& pbDeltaP, ULONG& cbDeltaP, const byteT* pbNewP, ULONG cbNewP,
                    const FILESTATUS3& infoP, const byteT* pbOldP, ULONG cbOldP,
                    ULONG authorIdP, progressC& progressP, const buildOptionsS& optionsP) {
  // The index does no work until the first search, so the checks come first as ever.
  oldIndexC index(pbOldP, cbOldP);
  ULONG cbPool = 0;
  return buildF(pbDeltaP, cbDeltaP, cbPool, true, pbNewP, cbNewP, infoP, pbOldP, cbOldP,
                authorIdP, index, progressP, optionsP);
}
