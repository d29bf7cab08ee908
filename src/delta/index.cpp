// The index's front: the look at OLD that chooses a strategy, the periodic stretches the tables
// fold, and the searches' dispatch. delta/index.h tells how the index works.
#include <algorithm>
#include <vector>

#include "base/check.h"
#include "delta/index.h"

using namespace oldIndex;

oldIndexC::oldIndexC(const byteT* pbOldP, ULONG cbOldP, modeT modeP, uint64_t cbRehashMaxP)
    : pbOld(pbOldP), cbOld(pbOldP ? cbOldP : 0), mode(modeP), cbRehashMax(cbRehashMaxP) {}

oldIndexC::~oldIndexC() = default;

void oldIndexC::findF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                      ULONG cbRemainP) {
  checkNullF(pbAtP, "pbAtP", "OLDIDX01", 3);
  checkF(cbAtP != 0, "cbAtP", "OLDIDX01", 4);
  // Shorter runs never become copy records, so they are not looked for.
  if (cbRemainP < cbGram || cbOld < cbGram || !pbNewAtP) return;
  if (!pState) pState = std::make_unique<stateC>(pbOld, cbOld, mode, cbRehashMax, cntSorted, 1);
  if (!pState->findF(pbAtP, cbAtP, pbNewAtP, cbRemainP)) {
    // A long bucket in a sparse table: OLD is less varied than its samples said. The table
    // (every 2nd position, long buckets sorted) takes over.
    pState.reset();
    mode = modeT::table;
    findF(pbAtP, cbAtP, pbNewAtP, cbRemainP);
  }
}

void oldIndexC::prepareF(ULONG cntThreadsP, bool fSharedP) {
  if (cbOld < cbGram) return;   // no search ever builds anything
  if (!pState)
    pState = std::make_unique<stateC>(pbOld, cbOld, mode, cbRehashMax, cntSorted, cntThreadsP);
  if (fSharedP && !pState->shareF()) {
    pState.reset();
    mode = modeT::table;
    pState = std::make_unique<stateC>(pbOld, cbOld, mode, cbRehashMax, cntSorted, cntThreadsP);
    pState->shareF();
  }
}

// The builder gives the index back before it copies its literals behind its records, so that
// the two never hold memory at once.
void oldIndexC::doneF() { pState.reset(); }

oldIndexC::stateC::stateC(const byteT* pbOldP, ULONG cbOldP, modeT& modeP,
                          uint64_t cbRehashMaxP, uint32_t& cntSortedP, ULONG cntThreadsP)
    : pbOld(pbOldP), cbOld(cbOldP), mode(modeP), cbRehashMax(cbRehashMaxP), cntSorted(cntSortedP) {
  if (mode != modeT::suffixArray) findStretchesF();
  if (mode == modeT::automatic) mode = chooseF();
  if (mode == modeT::suffixArray)
    buildSuffixArrayF();
  else
    buildTableF(cntThreadsP);
}

bool oldIndexC::stateC::findF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                              ULONG cbRemainP) {
  if (mode != modeT::suffixArray) return findInTableF(pbAtP, cbAtP, pbNewAtP, cbRemainP);
  findInSuffixArrayF(pbAtP, cbAtP, pbNewAtP, cbRemainP);
  return true;
}

void oldIndexC::stateC::findStretchesF() {
  // A stretch is looked for every cbStretchStep bytes, with the smallest period that holds for
  // cbStretchMin bytes; it runs on to the first byte that breaks the period, and back to the
  // first byte that keeps it.
  for (uint64_t ib = 0; ib + cbPeriodMax + cbStretchMin <= cbOld;) {
    const uint64_t u = load64F(pbOld + ib);
    uint64_t cbAgree = 0;
    uint32_t cbPeriod = 1;
    for (; cbPeriod <= cbPeriodMax; ++cbPeriod) {
      if (load64F(pbOld + ib + cbPeriod) != u) continue;
      cbAgree = agreeF(pbOld + ib, pbOld + ib + cbPeriod, cbOld - ib - cbPeriod);
      if (cbAgree >= cbStretchMin) break;
    }
    if (cbPeriod > cbPeriodMax) {
      ib += cbStretchStep;
      continue;
    }
    const uint64_t ibEnd = ib + cbPeriod + cbAgree;
    // It began where the period began, though not before the previous stretch's end.
    const uint64_t ibFloor = aStretch.empty() ? 0 : aStretch.back().ibEnd;
    while (ib > ibFloor && pbOld[ib - 1] == pbOld[ib - 1 + cbPeriod]) --ib;
    aStretch.push_back({static_cast<uint32_t>(ib), static_cast<uint32_t>(ibEnd), cbPeriod});
    ib = ibEnd;
  }
  // Which blocks of OLD a stretch touches, so that most positions are known to lie in none
  // without a search of the list.
  if (!aStretch.empty()) {
    aStretchBlock.assign(((cbOld >> cbStretchBlockShift) >> 6) + 1, 0);
    for (const stretchS& stretch : aStretch)
      for (uint64_t b = stretch.ibStart >> cbStretchBlockShift;
           b <= (stretch.ibEnd - 1) >> cbStretchBlockShift; ++b)
        aStretchBlock[b >> 6] |= uint64_t{1} << (b & 63);
  }
}

// A cheap look at OLD: how often do evenly spaced samples of its 8-byte strings repeat among
// the samples? Varied data (compressed, encrypted, random) next to never: a sparse table; machine
// code in a few places (padding, zeros, idioms): the table; OLD made of few strings everywhere:
// the suffix array, if OLD is large. Samples inside folded stretches do not count: no table
// holds them.
oldIndexC::modeT oldIndexC::stateC::chooseF() const {
  const uint32_t cntKeys = (cbOld - 8) / 2 + 1;
  const uint32_t cntSamples = std::min(cntKeys, cntSampleMax);
  const uint64_t cntStep = cntKeys / cntSamples;
  // Equal samples are found in a small open-addressed table, at most half full, of their
  // positions: cheaper than sorting copies of them, in as much memory.
  constexpr uint32_t slotEmpty = UINT32_MAX;
  constexpr uint32_t bitAgain = 1u << 31;   // the slot's string was sampled more than once
  uint32_t cntBits = 1;
  while ((1u << cntBits) < 2 * cntSamples) ++cntBits;
  std::vector<uint32_t> aSlot(size_t{1} << cntBits, slotEmpty);
  const uint32_t mask = (1u << cntBits) - 1;
  size_t cntTaken = 0;
  size_t cntOnce = 0;   // strings sampled once so far
  size_t iStretch = 0;
  for (uint32_t i = 0; i < cntSamples; ++i) {
    const uint64_t ib = 2 * (i * cntStep);
    while (iStretch < aStretch.size() && aStretch[iStretch].ibEnd <= ib) ++iStretch;
    if (iStretch < aStretch.size() && aStretch[iStretch].ibStart <= ib) continue;
    ++cntTaken;
    const uint64_t u = load64F(pbOld + ib);
    uint32_t h = static_cast<uint32_t>(u * 0x9E3779B97F4A7C15ull >> (64 - cntBits));
    for (;; h = (h + 1) & mask) {
      uint32_t& slot = aSlot[h];
      if (slot == slotEmpty) {
        slot = static_cast<uint32_t>(ib / 2);
        ++cntOnce;
        break;
      }
      if (load64F(pbOld + 2 * uint64_t{slot & ~bitAgain}) == u) {
        if (!(slot & bitAgain)) --cntOnce;
        slot |= bitAgain;
        break;
      }
    }
  }
  const size_t cntRepeated = cntTaken - cntOnce;
  // On a small OLD even a table whose buckets all get sorted costs less than a suffix array
  // of the whole, which text (many repeated words and lines) would otherwise be given.
  if (cntRepeated * 2 > cntTaken && cbOld >= cbSuffixArrayMin) return modeT::suffixArray;
  if (cntTaken && cntRepeated * cntSparseShare <= cntTaken) return modeT::sparseTable;
  return modeT::table;
}
