// The index's suffix array of all of OLD, for OLD that repeats itself all over.
#include <divsufsort.h>

#include <new>

#include "base/check.h"
#include "delta/index.h"

using namespace oldIndex;

void oldIndexC::stateC::buildSuffixArrayF() {
  piSuffix = arrayF<int32_t>(cbOld);
  const saint_t rc = divsufsort(pbOld, piSuffix.get(), static_cast<saidx_t>(cbOld));
  if (rc == -2) throw std::bad_alloc();   // its own work space did not fit
  checkF(rc, "divsufsort( pbOld , piSuffix , cbOld )", "OLDIDX01", 2);

  // Where the suffixes that begin with each pair of bytes lie (worth a table of 257 KiB only
  // for a larger OLD). The last suffix, one byte long, sorts before every longer one with the
  // same first byte: its key is that byte's first.
  if (cbOld >= cntPairMin) buildPairsF();
  rangeMin.buildF(piSuffix.get(), cbOld, cntSuffixShift);
}

void oldIndexC::stateC::buildPairsF() {
  piPairStart = arrayF<uint32_t>(257 * 256 + 1);
  std::fill_n(piPairStart.get(), 257 * 256 + 1, 0u);
  for (uint32_t i = 0; i + 1 < cbOld; ++i) ++piPairStart[pbOld[i] * 257u + 1 + pbOld[i + 1] + 1];
  ++piPairStart[pbOld[cbOld - 1] * 257u + 1];
  for (uint32_t k = 1; k <= 257 * 256; ++k) piPairStart[k] += piPairStart[k - 1];

  // Most searches on binaries find no run: a third byte saves them many steps of the binary
  // search where the pair alone leaves a long interval.
  uint32_t cntSlots = 0;
  piPairSlot = arrayF<uint32_t>(257 * 256);
  for (uint32_t key = 0; key < 257 * 256; ++key)
    piPairSlot[key] = piPairStart[key + 1] - piPairStart[key] > cntTripleMin ? ++cntSlots : 0;
  if (cntSlots) {
    piTripleStart = arrayF<uint32_t>(uint64_t{cntSlots} * 258);
    std::fill_n(piTripleStart.get(), uint64_t{cntSlots} * 258, 0u);
    for (uint32_t i = 0; i + 2 < cbOld; ++i) {
      const uint32_t slot = piPairSlot[pbOld[i] * 257u + 1 + pbOld[i + 1]];
      if (slot) ++piTripleStart[(slot - 1) * uint64_t{258} + 2 + pbOld[i + 2]];
    }
    const uint32_t slotLast = piPairSlot[pbOld[cbOld - 2] * 257u + 1 + pbOld[cbOld - 1]];
    if (slotLast) ++piTripleStart[(slotLast - 1) * uint64_t{258} + 1];
    for (uint32_t key = 0; key < 257 * 256; ++key) {
      if (!piPairSlot[key]) continue;
      uint32_t* pi = &piTripleStart[(piPairSlot[key] - 1) * uint64_t{258}];
      pi[0] = piPairStart[key];
      for (uint32_t k = 1; k < 258; ++k) pi[k] += pi[k - 1];
    }
  }
}

void oldIndexC::stateC::findInSuffixArrayF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                                   ULONG cbRemainP) {
  uint32_t iLo = 0;
  uint32_t iHi = cbOld;
  uint64_t cbShared = 0;
  if (piPairStart) {
    const uint32_t key = pbNewAtP[0] * 257u + 1 + pbNewAtP[1];
    iLo = piPairStart[key];
    iHi = piPairStart[key + 1];
    cbShared = 2;
    if (iLo == iHi) return;   // no OLD position shares even two bytes
    if (const uint32_t slot = piPairSlot[key]) {
      const uint32_t* pi = &piTripleStart[(slot - 1) * uint64_t{258} + 1 + pbNewAtP[2]];
      iLo = pi[0];
      iHi = pi[1];
      cbShared = 3;
      if (iLo == iHi) return;
    }
  }
  const hitS hit =
      searchSortedF(pbOld, cbOld, piSuffix.get(), iLo, iHi, cbShared, pbNewAtP, cbRemainP, cbGram);
  if (!hit.cb) return;
  const int32_t j =
      hit.iEnd - hit.iFirst == 1 ? piSuffix[hit.iFirst] : rangeMin.lowestF(hit.iFirst, hit.iEnd);
  pbAtP = pbOld + j;
  cbAtP = static_cast<ULONG>(hit.cb);
}
