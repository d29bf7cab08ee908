// The index over OLD that answers the builder's searches exactly as the exhaustive search does.
//
// Only runs of 9 bytes or more matter to the builder. On varied data a hash table answers: it
// holds the 6-byte key at every 4th OLD position, so that every run of 9 bytes or more covers
// one of them (a run from j covers the key at the next multiple of 4, at most j + 3, whose 6
// bytes end by j + 9). A search looks up the keys at the 4 NEW positions from the cursor, and
// every candidate is verified and measured byte-exactly. A quarter of the positions makes the
// table four times faster to fill and four times smaller than one of every 9-byte string.
//
// Long periodic stretches of OLD (runs of one byte, a short pattern repeated) would give a key
// millions of positions. Inside such a stretch, the positions of one phase hold the same bytes
// up to the stretch's end, so against any NEW bytes only two of them can be best: the lowest,
// and the one whose distance to the end equals the lowest one's run (where a longer run can
// continue past the end). The table therefore keeps only the keys near a stretch's start and
// end, and a search that meets a stretch measures that second position too.
//
// On other repetitive data a key may have millions of positions, so there the index is a suffix
// array: the longest run is found by binary search, the suffixes that share it form one
// interval, and the lowest position in that interval comes from a range-minimum structure,
// never from a walk.

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/check.h"
#include "delta/finder.h"

namespace {

constexpr uint32_t cbGram = 9;           // the shortest run that becomes a copy record
constexpr uint32_t cntStride = 4;        // the table holds every 4th OLD position...
constexpr uint32_t cbKey = cbGram + 1 - cntStride;   // ...with the 6 bytes from there
constexpr uint32_t cntWalkMax = 128;     // candidates one bucket of a table search may visit
constexpr uint32_t cntVerifiedMax = 48;  // equal 9-byte strings a table search may measure
constexpr uint32_t cntSampleMax = 1 << 16;
constexpr uint32_t cntSampleRepeatMax = 3;   // a sampled string seen more often: repetitive
constexpr uint32_t cntBlockShift = 8;    // suffix-array entries per block of the range minima
constexpr uint32_t cntTripleMin = 2048;  // pairs beginning more suffixes are split by a 3rd byte
constexpr uint32_t cntPairMin = 1 << 16; // OLD sizes from which searches start from a pair
constexpr uint32_t cbPeriodMax = 32;     // periods of the stretches the table folds
constexpr uint32_t cbStretchMin = 512;   // shorter periodic stretches stay in the table
constexpr uint32_t cbStretchStep = 128;  // how far apart stretches are looked for

inline uint64_t load64F(const byteT* pbP) {
  uint64_t u;
  std::memcpy(&u, pbP, 8);
  return u;
}

// Number of leading bytes in which the two agree, at most cbMaxP.
inline uint64_t agreeF(const byteT* pbAP, const byteT* pbBP, uint64_t cbMaxP) {
  uint64_t i = 0;
  while (i + 8 <= cbMaxP) {
    const uint64_t x = load64F(pbAP + i) ^ load64F(pbBP + i);
    if (x) return i + (__builtin_ctzll(x) >> 3);
    i += 8;
  }
  while (i < cbMaxP && pbAP[i] == pbBP[i]) ++i;
  return i;
}

inline uint64_t loadKeyF(const byteT* pbP) {
  uint32_t uLow;
  uint16_t uHigh;
  std::memcpy(&uLow, pbP, 4);
  std::memcpy(&uHigh, pbP + 4, 2);
  return uint64_t{uLow} | uint64_t{uHigh} << 32;
}

inline uint64_t mixKeyF(const byteT* pbP) {
  const uint64_t h = loadKeyF(pbP) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

inline uint32_t bucketF(const byteT* pbP, uint32_t cntBitsP) {
  return static_cast<uint32_t>((loadKeyF(pbP) * 0x9E3779B97F4A7C15ull) >> (64 - cntBitsP));
}

template <typename T>
std::unique_ptr<T[]> arrayF(uint64_t cntP) {
  // Not value-initialised: the builders fill every entry, and untouched pages stay free.
  T* p = new (std::nothrow) T[cntP];
  checkF(!p, "(int32_t*)0 == ( pi = new int32_t[ cnt ] )", "0180", 15);
  DosAdviseBigBlockF(p, cntP * sizeof(T));
  return std::unique_ptr<T[]>(p);
}

// A cheap look at OLD: do evenly spaced samples of its keys repeat? Varied data (compressed,
// encrypted, random) never does; binaries and text do at once. Keys inside folded stretches do
// not count: the table does not hold them.
bool looksRepetitiveF(const byteT* pbOldP, uint32_t cbOldP,
                      const std::vector<oldIndexC::stretchS>& aStretchP) {
  const uint32_t cntKeys = cbOldP - cbKey + 1;
  const uint32_t cntSamples = std::min(cntKeys, cntSampleMax);
  const uint64_t cbStep = cntKeys / cntSamples;
  std::vector<uint64_t> auHash;
  auHash.reserve(cntSamples);
  size_t iStretch = 0;
  for (uint32_t i = 0; i < cntSamples; ++i) {
    const uint64_t ib = i * cbStep;
    while (iStretch < aStretchP.size() && aStretchP[iStretch].ibEnd <= ib) ++iStretch;
    if (iStretch < aStretchP.size() && aStretchP[iStretch].ibStart <= ib) continue;
    auHash.push_back(mixKeyF(pbOldP + ib));
  }
  std::sort(auHash.begin(), auHash.end());
  uint32_t cntRun = 1;
  for (size_t i = 1; i < auHash.size(); ++i) {
    cntRun = auHash[i] == auHash[i - 1] ? cntRun + 1 : 1;
    if (cntRun > cntSampleRepeatMax) return true;
  }
  return false;
}

}  // namespace

oldIndexC::oldIndexC(const byteT* pbOldP, ULONG cbOldP, modeT modeP)
    : pbOld(pbOldP), cbOld(pbOldP ? cbOldP : 0), mode(modeP) {}

oldIndexC::~oldIndexC() = default;

void oldIndexC::findStretchesF() {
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
}

void oldIndexC::buildTableF() {
  // Entry e stands for OLD position e * cntStride.
  const uint32_t cntEntries = (cbOld - cbKey) / cntStride + 1;
  cntHeadBits = 10;
  while (cntHeadBits < 31 && (uint64_t{1} << (cntHeadBits + 1)) < cntEntries) ++cntHeadBits;
  piHead = arrayF<int32_t>(uint64_t{1} << cntHeadBits);
  std::fill_n(piHead.get(), uint64_t{1} << cntHeadBits, -1);
  piNext = arrayF<int32_t>(cntEntries);

  // Inserts entries [eFirstP, eEndP) from the last down, so that each bucket lists positions
  // ascending. The heads are random accesses: each bucket is computed and fetched cntAhead
  // insertions early.
  auto insertF = [this](uint32_t eFirstP, uint32_t eEndP) {
    constexpr uint32_t cntAhead = 64;
    uint32_t auBucket[cntAhead];
    const uint32_t cnt = eEndP - eFirstP;
    for (uint32_t k = 0; k < std::min(cnt, cntAhead); ++k) {
      auBucket[k] = bucketF(pbOld + uint64_t{eEndP - 1 - k} * cntStride, cntHeadBits);
      __builtin_prefetch(&piHead[auBucket[k]], 1);
    }
    for (uint32_t k = 0; k < cnt; ++k) {
      const uint32_t e = eEndP - 1 - k;
      const uint32_t b = auBucket[k % cntAhead];
      if (k + cntAhead < cnt) {
        const uint32_t bAhead = bucketF(pbOld + uint64_t{e - cntAhead} * cntStride, cntHeadBits);
        auBucket[k % cntAhead] = bAhead;
        __builtin_prefetch(&piHead[bAhead], 1);
      }
      piNext[e] = piHead[b];
      piHead[b] = static_cast<int32_t>(e);
    }
  };

  // A stretch keeps the keys that find its first period of positions (keys up to ibStart +
  // period + 3) and those that find positions whose 9 bytes leave it (keys above ibEnd - 9);
  // every other position of the stretch is stood for by the one a period multiple below it.
  uint32_t eEnd = cntEntries;
  for (size_t i = aStretch.size(); i-- > 0;) {
    const stretchS& stretch = aStretch[i];
    const uint32_t eFoldFirst =
        (stretch.ibStart + stretch.cbPeriod + 4 + cntStride - 1) / cntStride;
    const uint32_t eFoldEnd = std::min(eEnd, (stretch.ibEnd - cbGram) / cntStride + 1);
    if (eFoldFirst >= eFoldEnd) continue;
    insertF(eFoldEnd, eEnd);
    eEnd = eFoldFirst;
  }
  insertF(0, eEnd);
}

void oldIndexC::buildSuffixArrayF() {
  piSuffix = arrayF<int32_t>(cbOld);
  checkF(divsufsort(pbOld, piSuffix.get(), static_cast<saidx_t>(cbOld)),
         "divsufsort( pbOld , piSuffix , cbOld )", "0180", 14);

  // Where the suffixes that begin with each pair of bytes lie (worth a table of 257 KiB only
  // for a larger OLD). The last suffix, one byte long, sorts before every longer one with the
  // same first byte: its key is that byte's first.
  if (cbOld >= cntPairMin) buildPairsF();

  // Range minima: the minimum of each block, then level l of the sparse table holds the minimum
  // of 2^l blocks from each block on.
  cntBlocks = ((cbOld - 1) >> cntBlockShift) + 1;
  cntLevels = 1;
  while ((uint64_t{1} << cntLevels) <= cntBlocks) ++cntLevels;
  piBlockMin = arrayF<int32_t>(uint64_t{cntBlocks} * cntLevels);
  for (uint32_t b = 0; b < cntBlocks; ++b) {
    const uint32_t iFirst = b << cntBlockShift;
    const uint32_t iEnd = std::min<uint64_t>(cbOld, uint64_t{iFirst} + (1u << cntBlockShift));
    piBlockMin[b] = *std::min_element(&piSuffix[iFirst], &piSuffix[0] + iEnd);
  }
  for (uint32_t l = 1; l < cntLevels; ++l) {
    int32_t* piLevel = &piBlockMin[uint64_t{l} * cntBlocks];
    const int32_t* piBelow = piLevel - cntBlocks;
    const uint32_t cbHalf = 1u << (l - 1);
    for (uint32_t b = 0; b + (1u << l) <= cntBlocks; ++b)
      piLevel[b] = std::min(piBelow[b], piBelow[b + cbHalf]);
  }
}

void oldIndexC::buildPairsF() {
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

int32_t oldIndexC::lowestPositionF(uint32_t iFirstP, uint32_t iEndP) const {
  const uint32_t bFirst = iFirstP >> cntBlockShift;
  const uint32_t bLast = (iEndP - 1) >> cntBlockShift;
  if (bFirst == bLast || bFirst + 1 == bLast)
    return *std::min_element(&piSuffix[iFirstP], &piSuffix[0] + iEndP);
  int32_t lowest = *std::min_element(&piSuffix[iFirstP], &piSuffix[(bFirst + 1) << cntBlockShift]);
  lowest = std::min(lowest,
                    *std::min_element(&piSuffix[bLast << cntBlockShift], &piSuffix[0] + iEndP));
  const uint32_t b = bFirst + 1;
  const uint32_t cnt = bLast - b;
  const uint32_t l = 31 - __builtin_clz(cnt);
  const int32_t* piLevel = &piBlockMin[uint64_t{l} * cntBlocks];
  return std::min({lowest, piLevel[b], piLevel[bLast - (1u << l)]});
}

bool oldIndexC::findInTableF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                             ULONG cbRemainP) {
  const uint64_t uHead = load64F(pbNewAtP);
  uint64_t cbBest = 0;
  uint64_t jBest = 0;
  uint32_t cntVerified = 0;
  // An OLD run from j is found at the offset d = (the next multiple of the stride) - j.
  for (uint32_t d = 0; d < cntStride; ++d) {
    uint32_t cntWalked = 0;
    for (int32_t e = piHead[bucketF(pbNewAtP + d, cntHeadBits)]; e >= 0; e = piNext[e]) {
      if (++cntWalked > cntWalkMax) return false;
      const uint64_t jKey = uint64_t(e) * cntStride;
      if (jKey < d || jKey - d + cbGram > cbOld) continue;
      const uint64_t j = jKey - d;
      const byteT* pbAt = pbOld + j;
      if (load64F(pbAt) != uHead || pbAt[8] != pbNewAtP[8]) continue;
      if (++cntVerified > cntVerifiedMax) return false;
      const uint64_t cbLimit = std::min<uint64_t>(cbOld - j, cbRemainP);
      const uint64_t k = cbGram + agreeF(pbAt + cbGram, pbNewAtP + cbGram, cbLimit - cbGram);
      if (k > cbBest || (k == cbBest && j < jBest)) {
        cbBest = k;
        jBest = j;
      }
      // In a periodic stretch, the positions of j's phase above it agree with NEW for k bytes
      // too, or for fewer when the stretch ends first; only the one k bytes before the end can
      // go on past it.
      if (k == cbRemainP || aStretch.empty()) continue;
      auto it = std::upper_bound(aStretch.begin(), aStretch.end(), j,
                                 [](uint64_t jP, const stretchS& s) { return jP < s.ibStart; });
      if (it == aStretch.begin()) continue;
      const stretchS& stretch = *--it;
      if (j >= stretch.ibEnd || stretch.ibEnd - k <= j ||
          (stretch.ibEnd - k - j) % stretch.cbPeriod)
        continue;
      const uint64_t jEnd = stretch.ibEnd - k;
      const uint64_t cbLimitEnd = std::min<uint64_t>(cbOld - jEnd, cbRemainP);
      const uint64_t kEnd = k + agreeF(pbOld + stretch.ibEnd, pbNewAtP + k, cbLimitEnd - k);
      if (kEnd > cbBest || (kEnd == cbBest && jEnd < jBest)) {
        cbBest = kEnd;
        jBest = jEnd;
      }
    }
  }
  if (cbBest) {
    pbAtP = pbOld + jBest;
    cbAtP = static_cast<ULONG>(cbBest);
  }
  return true;
}

void oldIndexC::findInSuffixArrayF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                                   ULONG cbRemainP) {
  const int32_t* const piSa = piSuffix.get();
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

  // Agreement of the NEW bytes with the suffix at index i, given that at least cbKnownP bytes
  // agree already.
  auto agreeAtF = [&](uint32_t iP, uint64_t cbKnownP, uint64_t cbMaxP) {
    const uint32_t j = static_cast<uint32_t>(piSa[iP]);
    const uint64_t cbLimit = std::min<uint64_t>(cbOld - j, cbMaxP);
    return cbKnownP + agreeF(pbOld + j + cbKnownP, pbNewAtP + cbKnownP, cbLimit - cbKnownP);
  };

  // Every suffix in [iLo, iHi) agrees with NEW in cbShared bytes; the binary searches below
  // skip the bytes known to agree with both ends of their interval.

  // The insertion point of the NEW bytes: suffixes before it are smaller; a suffix of which
  // the NEW bytes are a prefix counts as not smaller.
  uint32_t iLeft = iLo, iRight = iHi;
  uint64_t cbLeft = cbShared, cbRight = cbShared;
  while (iLeft < iRight) {
    const uint32_t iMid = iLeft + (iRight - iLeft) / 2;
    const uint32_t j = static_cast<uint32_t>(piSa[iMid]);
    const uint64_t k = agreeAtF(iMid, std::min(cbLeft, cbRight), cbRemainP);
    const bool fSmaller = k != cbRemainP && (k == cbOld - j || pbOld[j + k] < pbNewAtP[k]);
    if (fSmaller) {
      iLeft = iMid + 1;
      cbLeft = k;
    } else {
      iRight = iMid;
      cbRight = k;
    }
  }
  const uint32_t iInsert = iLeft;
  // The longest agreement is with a neighbour of the insertion point; a bound that never moved
  // is outside the interval.
  const uint64_t cbBefore = iInsert > iLo ? cbLeft : 0;
  const uint64_t cbAfter = iInsert < iHi ? cbRight : 0;
  const uint64_t cbBest = std::max(cbBefore, cbAfter);
  if (cbBest < cbGram) return;

  // The suffixes that agree in cbBest bytes form one interval around the insertion point.
  uint32_t iFirst = iInsert;
  if (cbBefore == cbBest) {
    uint32_t iL = iLo, iR = iInsert - 1;   // the first agreeing index lies in [iL, iR]
    uint64_t cbL = cbShared;
    while (iL < iR) {
      const uint32_t iMid = iL + (iR - iL) / 2;
      const uint64_t k = agreeAtF(iMid, std::min(cbL, cbBest), cbBest);
      if (k < cbBest) {
        iL = iMid + 1;
        cbL = k;
      } else {
        iR = iMid;
      }
    }
    iFirst = iL;
  }
  uint32_t iEnd = iInsert;
  if (cbAfter == cbBest) {
    uint32_t iL = iInsert + 1, iR = iHi;   // the first index that agrees less lies in [iL, iR]
    uint64_t cbR = cbShared;
    while (iL < iR) {
      const uint32_t iMid = iL + (iR - iL) / 2;
      const uint64_t k = agreeAtF(iMid, std::min(cbR, cbBest), cbBest);
      if (k < cbBest) {
        iR = iMid;
        cbR = k;
      } else {
        iL = iMid + 1;
      }
    }
    iEnd = iL;
  }
  const int32_t j = iEnd - iFirst == 1 ? piSa[iFirst] : lowestPositionF(iFirst, iEnd);
  pbAtP = pbOld + j;
  cbAtP = static_cast<ULONG>(cbBest);
}

void oldIndexC::findF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                      ULONG cbRemainP) {
  checkNullF(pbAtP, "pbAtP", "0155", 23);
  checkF(cbAtP != 0, "cbAtP", "0155", 24);
  // Shorter runs never become copy records, so they are not looked for.
  if (cbRemainP < cbGram || cbOld < cbGram || !pbNewAtP) return;
  if (!fBuilt) {
    fBuilt = true;
    if (mode != modeT::suffixArray) findStretchesF();
    if (mode == modeT::automatic)
      mode = looksRepetitiveF(pbOld, cbOld, aStretch) ? modeT::suffixArray : modeT::table;
    if (mode == modeT::table)
      buildTableF();
    else
      buildSuffixArrayF();
  }
  if (mode == modeT::table) {
    if (findInTableF(pbAtP, cbAtP, pbNewAtP, cbRemainP)) return;
    // A key or a string with too many positions: the table cannot answer fast, the suffix
    // array can.
    piHead.reset();
    piNext.reset();
    mode = modeT::suffixArray;
    buildSuffixArrayF();
  }
  findInSuffixArrayF(pbAtP, cbAtP, pbNewAtP, cbRemainP);
}
