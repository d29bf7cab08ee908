// The index over OLD that answers the builder's searches exactly as the exhaustive search does.
//
// Only runs of 9 bytes or more matter to the builder. The table holds the 8 bytes at every 2nd
// OLD position (an entry), hashed into buckets of a few entries each, positions ascending
// per bucket. A run of 9 bytes or more from j holds the entry at j (j even) or at j + 1
// (j odd), so a search looks up the buckets of the NEW bytes at the cursor and one byte on,
// and every candidate is verified and measured byte-exactly. Every 2nd position makes the
// table twice as fast to fill and half the size of one of every position.
//
// A short bucket is scanned. Machine code repeats small sequences (padding, zeros, unwind
// idioms) thousands of times, and their buckets get long: such a bucket is scanned until its
// scans have cost twice its length, then its entries are sorted once into suffix
// order, and from then on a binary search finds the longest run and a range-minimum structure
// its lowest position. For the entries at j + 1 the same entries are ordered by the byte before
// them as well. Most buckets are never sorted, so OLD is never sorted whole.
//
// Long periodic stretches of OLD (runs of one byte, a short pattern repeated) would give a key
// millions of positions. Inside such a stretch, the positions of one phase hold the same bytes
// up to the stretch's end, so against any NEW bytes only two of them can be best: the lowest,
// and the one whose distance to the end equals the lowest one's run (where a longer run can
// continue past the end). The table therefore keeps only the entries near a stretch's start
// and end, and a search that meets a stretch measures that second position too.
//
// On varied OLD (compressed, encrypted) hardly any bucket is long and searches are few: there a
// sparse table of the 6 bytes at every 4th position (a run of 9 bytes holds the next one whole)
// is half the size and twice as fast to fill, at four lookups a search. Should it meet a long
// bucket after all, it gives way to the table above.
//
// When OLD repeats itself all over without being periodic, the buckets would all get long and
// sorted: a suffix array of all of OLD answers there instead, the same way.

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/check.h"
#include "delta/finder.h"

namespace {
constexpr uint32_t cbGram = 9;           // the shortest run that becomes a copy record
constexpr uint32_t cbLiteralChunk = 128;  // what the builder takes after a failed search
constexpr uint32_t cntSparseMax = 64;    // a longer bucket turns a sparse table into a table
// Buckets: a power of two, cntEntries / cntBucketLoad or a little more. Fewer buckets than
// entries keep the table small; most entries of machine code share their bucket with copies of
// the same string anyway.
constexpr uint32_t cntBucketLoad = 16;
constexpr uint32_t cntShortMax = 16;     // buckets of up to this many entries are only scanned
constexpr uint32_t cntPrefetchMax = 64;  // buckets whose candidates are asked for at once
constexpr uint32_t cntScanFactor = 8;    // scans of a bucket cost this times its length: sorted
constexpr uint32_t cntHeavy = 1024;  // a scan of a bucket reading OLD this often sorts it
constexpr uint32_t cntScanAhead = 16;    // a long bucket's candidates, asked for ahead
constexpr uint32_t cntSampleMax = 1 << 14;
constexpr uint32_t cntSparseShare = 256;  // samples per repeated one up to which OLD is varied
constexpr uint32_t cntSuffixShift = 8;   // suffix-array entries per block of the range minima
constexpr uint32_t cntBucketShift = 5;   // sorted-bucket entries per block of the range minima
constexpr uint32_t cntTripleMin = 2048;  // pairs beginning more suffixes are split by a 3rd byte
constexpr uint32_t cntPairMin = 1 << 16; // OLD sizes from which searches start from a pair
constexpr uint32_t cbPeriodMax = 32;     // periods of the stretches the table folds
constexpr uint32_t cbStretchMin = 512;   // shorter periodic stretches stay in the table
constexpr uint32_t cbStretchStep = 128;  // how far apart stretches are looked for
constexpr uint32_t cbStretchBlockShift = 8;   // blocks of OLD marked where stretches lie
constexpr uint32_t cntSortSmall = 16;    // groups this small are sorted by insertion
constexpr uint32_t cntRadixMin = 64;     // groups larger than this are split by bytes
constexpr uint32_t cntPrevStartMin = 64;  // sorted buckets from which a byte's group is looked up
constexpr uint32_t cntPartEntries = 1 << 15;   // entries of one partition of the table's sort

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

// The key of an entry: its 8 bytes (every 2nd position) or 6 (every 4th); a run of 9 bytes
// holds the whole key of the next entry at or after its start either way.
inline uint64_t keyF(const byteT* pbP, uint32_t cbKeyP) {
  if (cbKeyP == 8) return load64F(pbP);
  uint32_t uLow;
  uint16_t uHigh;
  std::memcpy(&uLow, pbP, 4);
  std::memcpy(&uHigh, pbP + 4, 2);
  return uint64_t{uLow} | uint64_t{uHigh} << 32;
}

inline uint64_t hashF(const byteT* pbP, uint32_t cbKeyP) {
  return keyF(pbP, cbKeyP) * 0x9E3779B97F4A7C15ull;
}

inline uint32_t bucketF(const byteT* pbP, uint32_t cntBitsP, uint32_t cbKeyP) {
  return static_cast<uint32_t>(hashF(pbP, cbKeyP) >> (64 - cntBitsP));
}

// An entry of the table is an OLD position, a multiple of the stride, below the smallest power
// of two above OLD's last position; its low bits below the stride and its bits above that power
// are free: until its bucket is sorted, they hold more bits of its hash (two on OLD near 2^31,
// eight on 24 MiB), so that nearly every entry of another string in a bucket is passed over
// without reading OLD.
struct tagsS {
  uint32_t cntLowBits;    // free bits below the stride
  uint32_t cntPosBits;    // bits of a position
  uint32_t cntTagBits;    // free bits in all
  uint32_t maskPosition;
  tagsS(uint64_t cbOldP, uint32_t cntStrideP) {
    cntLowBits = cntStrideP == 4 ? 2 : 1;
    cntPosBits = std::max<uint32_t>(64 - __builtin_clzll(std::max<uint64_t>(cbOldP - 1, 1)),
                                    cntLowBits);
    cntTagBits = cntLowBits + 32 - cntPosBits;
    maskPosition = static_cast<uint32_t>(((uint64_t{1} << cntPosBits) - 1) &
                                         ~((uint64_t{1} << cntLowBits) - 1));
  }
  // The tag of a hash whose top cntBucketBitsP bits chose the bucket: the bits below those.
  uint32_t tagF(uint64_t uHashP, uint32_t cntBucketBitsP) const {
    const uint64_t t = (uHashP << cntBucketBitsP) >> (64 - cntTagBits);
    const uint32_t maskLow = (1u << cntLowBits) - 1;
    return static_cast<uint32_t>((t & maskLow) | (t >> cntLowBits) << cntPosBits);
  }
};

constexpr uint64_t cbArenaFirst = 64u << 10;   // the first chunk for sorted buckets' arrays
constexpr uint64_t cbArenaMax = 8u << 20;      // the largest chunk, unless one array is larger
constexpr uint32_t cntOldPerSortKey = 64;      // room for sort keys from the first: OLD / this

// Not value-initialised: the builders fill every entry. A heap that cannot hold it is the
// builder's to report, as every other allocation of the index reports it (std::bad_alloc).
// Through the platform layer, so that tests can make any one of them fail.
template <typename T>
oldIndexC::arrayT<T> arrayF(uint64_t cntP, bool fZeroP = false) {
  const uint64_t cb = std::max<uint64_t>(cntP, 1) * sizeof(T);
  void* pv = nullptr;
  if (DosAllocMemLF(&pv, cb, fZeroP)) throw std::bad_alloc();
  // Only its whole huge pages are advised: a last partial one would count in full. (A zeroed
  // block was advised before it was written.)
  if (!fZeroP && cb >= cbHugePage) DosAdviseBigBlockF(pv, cb & ~(cbHugePage - 1));
  return oldIndexC::arrayT<T>(static_cast<T*>(pv));
}

// Zeroed. A small array is left to the system to zero (pages nobody writes cost nothing); a
// large one is zeroed on huge pages, a few faults instead of one for each page written.
template <typename T>
oldIndexC::arrayT<T> zeroArrayF(uint64_t cntP) {
  return arrayF<T>(cntP, true);
}

// A suffix's place in suffix order, 8 bytes at a time: the 8 bytes of OLD from jP big-endian,
// then how many of them OLD still has (a suffix that ends sorts first).
inline unsigned __int128 sortKeyF(const byteT* pbOldP, uint64_t cbOldP, uint64_t jP) {
  const uint64_t cbLeft = cbOldP - jP;
  uint64_t w = 0;
  if (cbLeft >= 8)
    return static_cast<unsigned __int128>(__builtin_bswap64(load64F(pbOldP + jP))) << 4 | 8;
  for (uint64_t i = 0; i < cbLeft; ++i) w |= uint64_t{pbOldP[jP + i]} << (56 - 8 * i);
  return static_cast<unsigned __int128>(w) << 4 | cbLeft;
}

// Whether the suffix at jAP sorts before the one at jBP, both known equal in cbDepthP bytes.
inline bool suffixLessF(const byteT* pbOldP, uint64_t cbOldP, uint64_t jAP, uint64_t jBP,
                        uint64_t cbDepthP) {
  const uint64_t cbCommon = cbOldP - std::max(jAP, jBP) - cbDepthP;
  const uint64_t k = agreeF(pbOldP + jAP + cbDepthP, pbOldP + jBP + cbDepthP, cbCommon);
  if (k == cbCommon) return jAP > jBP;   // the shorter is a prefix of the longer
  return pbOldP[jAP + cbDepthP + k] < pbOldP[jBP + cbDepthP + k];
}

// Room for sorting a bucket: a key per position, and as much again for the radix passes.
struct sortRoomS {
  unsigned __int128* aKey;
  unsigned __int128* aKeyOut;
  int32_t* piOut;
};

// Sorts OLD positions by their suffixes, 8 bytes at a time: a group whose 8 bytes are all equal
// goes on 8 bytes deeper. A large group is split by the keys' bytes in turn (a repeated code
// sequence agrees in a few bytes and then spreads out), a smaller one three ways around a
// pivot, a small one by insertion. The keys move with their positions, so a group split at one
// depth keeps them.
void sortSuffixesF(const byteT* pbOldP, uint64_t cbOldP, int32_t* piP, uint32_t cntP,
                   const sortRoomS& roomP) {
  struct taskS {
    uint32_t iFirst;
    uint32_t cnt;
    uint64_t cbDepth;
    bool fKeys;        // the keys at this depth are in place
    uint32_t ibRadix;  // the key's byte that splits the group next; 8: split three ways
  };
  std::vector<taskS> aTask{{0, cntP, 0, false, 0}};
  while (!aTask.empty()) {
    taskS task = aTask.back();
    aTask.pop_back();
    int32_t* pi = piP + task.iFirst;
    unsigned __int128* aKey = roomP.aKey + task.iFirst;
    if (task.cnt <= cntSortSmall) {
      for (uint32_t i = 1; i < task.cnt; ++i)
        for (uint32_t k = i; k > 0 && suffixLessF(pbOldP, cbOldP, pi[k], pi[k - 1], task.cbDepth);
             --k)
          std::swap(pi[k], pi[k - 1]);
      continue;
    }
    if (!task.fKeys) {
      // A group gone on deeper that agrees in many more bytes (a code sequence repeated whole)
      // skips them at once instead of taking a round of partitioning per 8 bytes. Every suffix
      // of the group has cbDepth bytes left; an agreement stops at the shorter one's end.
      if (task.cbDepth) {
        const uint64_t j0 = pi[0];
        uint64_t cbCommon = cbOldP - j0 - task.cbDepth;
        for (uint32_t i = 1; i < task.cnt && cbCommon >= 8; ++i) {
          const uint64_t j = static_cast<uint32_t>(pi[i]);
          cbCommon = agreeF(pbOldP + j0 + task.cbDepth, pbOldP + j + task.cbDepth,
                            std::min(cbCommon, cbOldP - j - task.cbDepth));
        }
        if (cbCommon >= 8) task.cbDepth += cbCommon;
      }
      constexpr uint32_t cntAhead = 16;
      for (uint32_t i = 0; i < task.cnt; ++i) {
        if (i + cntAhead < task.cnt) __builtin_prefetch(pbOldP + pi[i + cntAhead] + task.cbDepth);
        aKey[i] = sortKeyF(pbOldP, cbOldP, pi[i] + task.cbDepth);
      }
      task.ibRadix = task.cnt > cntRadixMin ? 0 : 8;
    }
    if (task.ibRadix < 8) {
      // Split by the key's byte ibRadix (big-endian, above the 4 bits of its length); a byte
      // the whole group shares is passed over without moving anything.
      uint32_t acnt[256];
      uint32_t ib = task.ibRadix;
      uint32_t cShift = 0;
      auto byteF = [&cShift](unsigned __int128 uP) {
        return static_cast<uint32_t>(uP >> cShift) & 0xFF;
      };
      for (; ib < 8; ++ib) {
        cShift = 4 + 8 * (7 - ib);
        std::fill_n(acnt, 256, 0u);
        for (uint32_t i = 0; i < task.cnt; ++i) ++acnt[byteF(aKey[i])];
        if (acnt[byteF(aKey[0])] != task.cnt) break;
      }
      if (ib < 8) {
        uint32_t aiNext[256];
        uint32_t cntSum = 0;
        for (uint32_t v = 0; v < 256; ++v) {
          aiNext[v] = cntSum;
          cntSum += acnt[v];
        }
        unsigned __int128* const aKeyOut = roomP.aKeyOut + task.iFirst;
        int32_t* const piOut = roomP.piOut + task.iFirst;
        for (uint32_t i = 0; i < task.cnt; ++i) {
          const uint32_t k = aiNext[byteF(aKey[i])]++;
          aKeyOut[k] = aKey[i];
          piOut[k] = pi[i];
        }
        std::copy_n(aKeyOut, task.cnt, aKey);
        std::copy_n(piOut, task.cnt, pi);
        uint32_t iGroup = 0;
        for (uint32_t v = 0; v < 256; ++v) {
          if (acnt[v] > 1)
            aTask.push_back({task.iFirst + iGroup, acnt[v], task.cbDepth, true,
                             acnt[v] > cntRadixMin ? ib + 1 : 8});
          iGroup += acnt[v];
        }
        continue;
      }
      // All 8 bytes shared: the lengths decide, three ways.
    }
    const unsigned __int128 a = aKey[0], b = aKey[task.cnt / 2], c = aKey[task.cnt - 1];
    const unsigned __int128 pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    uint32_t iLess = 0, i = 0, iMore = task.cnt;
    while (i < iMore) {
      if (aKey[i] < pivot) {
        std::swap(aKey[i], aKey[iLess]);
        std::swap(pi[i++], pi[iLess++]);
      } else if (aKey[i] > pivot) {
        --iMore;
        std::swap(aKey[i], aKey[iMore]);
        std::swap(pi[i], pi[iMore]);
      } else {
        ++i;
      }
    }
    if (iLess > 1) aTask.push_back({task.iFirst, iLess, task.cbDepth, true, 8});
    if (task.cnt - iMore > 1)
      aTask.push_back({task.iFirst + iMore, task.cnt - iMore, task.cbDepth, true, 8});
    // Equal suffixes that ended are one suffix; others go on.
    if (iMore - iLess > 1 && (pivot & 15) == 8)
      aTask.push_back({task.iFirst + iLess, iMore - iLess, task.cbDepth + 8, false, 8});
  }
}

// The longest agreement of the NEW bytes with the suffixes at piP[iLoP, iHiP), which are in
// suffix order and all agree with NEW in cbSharedP bytes, and the interval of those that agree
// that far, if it is cbMinP bytes or more. Agreements are capped at cbRemainP and at OLD's end.
struct hitS {
  uint64_t cb = 0;
  uint32_t iFirst = 0;
  uint32_t iEnd = 0;
};

hitS searchSortedF(const byteT* pbOldP, uint64_t cbOldP, const int32_t* piP, uint32_t iLoP,
                   uint32_t iHiP, uint64_t cbSharedP, const byteT* pbNewAtP, uint64_t cbRemainP,
                   uint64_t cbMinP) {
  // Agreement of the NEW bytes with the suffix at index i, given that at least cbKnownP bytes
  // agree already.
  auto agreeAtF = [&](uint32_t iP, uint64_t cbKnownP, uint64_t cbMaxP) {
    const uint64_t j = static_cast<uint32_t>(piP[iP]);
    const uint64_t cbLimit = std::min<uint64_t>(cbOldP - j, cbMaxP);
    return cbKnownP + agreeF(pbOldP + j + cbKnownP, pbNewAtP + cbKnownP, cbLimit - cbKnownP);
  };

  // The insertion point of the NEW bytes: suffixes before it are smaller; a suffix of which
  // the NEW bytes are a prefix counts as not smaller. The binary searches skip the bytes known
  // to agree with both ends of their interval.
  uint32_t iLeft = iLoP, iRight = iHiP;
  uint64_t cbLeft = cbSharedP, cbRight = cbSharedP;
  while (iLeft < iRight) {
    const uint32_t iMid = iLeft + (iRight - iLeft) / 2;
    const uint64_t j = static_cast<uint32_t>(piP[iMid]);
    const uint64_t k = agreeAtF(iMid, std::min(cbLeft, cbRight), cbRemainP);
    const bool fSmaller = k != cbRemainP && (k == cbOldP - j || pbOldP[j + k] < pbNewAtP[k]);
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
  const uint64_t cbBefore = iInsert > iLoP ? cbLeft : 0;
  const uint64_t cbAfter = iInsert < iHiP ? cbRight : 0;
  hitS hit;
  hit.cb = std::max(cbBefore, cbAfter);
  if (hit.cb < cbMinP) {
    hit.cb = 0;
    return hit;
  }

  // The suffixes that agree in hit.cb bytes form one interval around the insertion point.
  hit.iFirst = iInsert;
  if (cbBefore == hit.cb) {
    uint32_t iL = iLoP, iR = iInsert - 1;   // the first agreeing index lies in [iL, iR]
    uint64_t cbL = cbSharedP;
    while (iL < iR) {
      const uint32_t iMid = iL + (iR - iL) / 2;
      const uint64_t k = agreeAtF(iMid, std::min(cbL, hit.cb), hit.cb);
      if (k < hit.cb) {
        iL = iMid + 1;
        cbL = k;
      } else {
        iR = iMid;
      }
    }
    hit.iFirst = iL;
  }
  hit.iEnd = iInsert;
  if (cbAfter == hit.cb) {
    uint32_t iL = iInsert + 1, iR = iHiP;   // the first index that agrees less lies in [iL, iR]
    uint64_t cbR = cbSharedP;
    while (iL < iR) {
      const uint32_t iMid = iL + (iR - iL) / 2;
      const uint64_t k = agreeAtF(iMid, std::min(cbR, hit.cb), hit.cb);
      if (k < hit.cb) {
        iR = iMid;
        cbR = k;
      } else {
        iL = iMid + 1;
      }
    }
    hit.iEnd = iL;
  }
  return hit;
}

}  // namespace

struct oldIndexC::sortedS {
  uint32_t cntSorted = 0;   // the bucket's first entries, in suffix order; then its stretches'
  rangeMinS rangeMin;
  // The same positions ordered by the byte before them (position 0, which has none, last),
  // then by suffix; in a large bucket, where each byte's group begins (in a small one, a
  // binary search finds it).
  int32_t* piByPrev = nullptr;
  uint32_t* piPrevStart = nullptr;
  rangeMinS rangeMinByPrev;
};

void* oldIndexC::arenaS::takeBytesF(uint64_t cbP) {
  cbP = (cbP + 15) & ~uint64_t{15};
  if (cbP > cbLeft) {
    // Chunks double from a small first one, so that an index that sorts little holds little;
    // the large ones go on huge pages.
    cbChunkLast = cbChunkLast ? std::min(2 * cbChunkLast, cbArenaMax) : cbArenaFirst;
    const uint64_t cbChunk = std::max(cbP, cbChunkLast);
    aChunk.push_back(arrayF<std::byte>(cbChunk));
    pbNext = aChunk.back().get();
    cbLeft = cbChunk;
  }
  void* pv = pbNext;
  pbNext += cbP;
  cbLeft -= cbP;
  return pv;
}

void oldIndexC::rangeMinS::buildF(const int32_t* piP, uint32_t cntP, uint32_t cntShiftP,
                                  arenaS* pArenaP) {
  pi = piP;
  cnt = cntP;
  cntShift = cntShiftP;
  cntBlocks = ((cntP - 1) >> cntShift) + 1;
  uint32_t cntLevels = 1;
  while ((uint64_t{1} << cntLevels) <= cntBlocks) ++cntLevels;
  if (pArenaP) {
    piBlockMin = pArenaP->takeF<int32_t>(uint64_t{cntBlocks} * cntLevels);
  } else {
    aBlockMin = arrayF<int32_t>(uint64_t{cntBlocks} * cntLevels);
    piBlockMin = aBlockMin.get();
  }
  for (uint32_t b = 0; b < cntBlocks; ++b) {
    const uint32_t iFirst = b << cntShift;
    const uint32_t iEnd = std::min<uint64_t>(cntP, uint64_t{iFirst} + (1u << cntShift));
    piBlockMin[b] = *std::min_element(piP + iFirst, piP + iEnd);
  }
  for (uint32_t l = 1; l < cntLevels; ++l) {
    int32_t* piLevel = &piBlockMin[uint64_t{l} * cntBlocks];
    const int32_t* piBelow = piLevel - cntBlocks;
    const uint32_t cbHalf = 1u << (l - 1);
    for (uint32_t b = 0; b + (1u << l) <= cntBlocks; ++b)
      piLevel[b] = std::min(piBelow[b], piBelow[b + cbHalf]);
  }
}

int32_t oldIndexC::rangeMinS::lowestF(uint32_t iFirstP, uint32_t iEndP) const {
  const uint32_t bFirst = iFirstP >> cntShift;
  const uint32_t bLast = (iEndP - 1) >> cntShift;
  if (bFirst == bLast || bFirst + 1 == bLast) return *std::min_element(pi + iFirstP, pi + iEndP);
  int32_t lowest = *std::min_element(pi + iFirstP, pi + ((bFirst + 1) << cntShift));
  lowest = std::min(lowest, *std::min_element(pi + (bLast << cntShift), pi + iEndP));
  const uint32_t b = bFirst + 1;
  const uint32_t cntBetween = bLast - b;
  const uint32_t l = 31 - __builtin_clz(cntBetween);
  const int32_t* piLevel = &piBlockMin[uint64_t{l} * cntBlocks];
  return std::min({lowest, piLevel[b], piLevel[bLast - (1u << l)]});
}

oldIndexC::oldIndexC(const byteT* pbOldP, ULONG cbOldP, modeT modeP, uint64_t cbRehashMaxP)
    : pbOld(pbOldP), cbOld(pbOldP ? cbOldP : 0), mode(modeP), cbRehashMax(cbRehashMaxP) {}

oldIndexC::~oldIndexC() = default;

void oldIndexC::freeS::operator()(void* pvP) const { DosFreeMem(pvP); }

uint32_t oldIndexC::cntSortedBucketsF() const { return cntSorted; }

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
// the suffix array. Samples inside folded stretches do not count: no table holds them.
oldIndexC::modeT oldIndexC::chooseF() const {
  const uint32_t cntKeys = (cbOld - 8) / 2 + 1;
  const uint32_t cntSamples = std::min(cntKeys, cntSampleMax);
  const uint64_t cntStep = cntKeys / cntSamples;
  std::vector<uint64_t> au;
  au.reserve(cntSamples);
  size_t iStretch = 0;
  for (uint32_t i = 0; i < cntSamples; ++i) {
    const uint64_t ib = 2 * (i * cntStep);
    while (iStretch < aStretch.size() && aStretch[iStretch].ibEnd <= ib) ++iStretch;
    if (iStretch < aStretch.size() && aStretch[iStretch].ibStart <= ib) continue;
    au.push_back(load64F(pbOld + ib));
  }
  std::sort(au.begin(), au.end());
  size_t cntRepeated = 0;
  for (size_t i = 0; i < au.size(); ++i)
    if ((i > 0 && au[i] == au[i - 1]) || (i + 1 < au.size() && au[i] == au[i + 1])) ++cntRepeated;
  if (cntRepeated * 2 > au.size()) return modeT::suffixArray;
  if (!au.empty() && cntRepeated * cntSparseShare <= au.size()) return modeT::sparseTable;
  return modeT::table;
}

void oldIndexC::buildTableF() {
  cntStride = mode == modeT::sparseTable ? 4 : 2;
  // Entries at the even positions whose 8 bytes OLD holds, less those folded in stretches:
  // a stretch keeps the entries that find its first period of positions (up to ibStart +
  // period) and those that find positions whose 9 bytes leave it (from ibEnd - 9 on); every
  // other position of the stretch is stood for by the one a period below it.
  const uint64_t cbKey = cbGram + 1 - cntStride;
  const uint64_t jEnd = cbOld - cbKey + 1;   // entries at multiples of the stride below this
  auto roundUpF = [this](uint64_t jP) { return (jP + cntStride - 1) / cntStride * cntStride; };
  std::vector<std::pair<uint64_t, uint64_t>> aKept;   // ranges [from, to) of positions
  uint64_t jFrom = 0;
  for (const stretchS& stretch : aStretch) {
    const uint64_t jFoldFirst =
        roundUpF(uint64_t{stretch.ibStart} + stretch.cbPeriod + cntStride - 1);
    const uint64_t jFoldEnd =
        std::min(jEnd, roundUpF(std::max<uint64_t>(stretch.ibEnd, cbGram - 1) - (cbGram - 1)));
    if (jFoldFirst >= jFoldEnd) continue;
    aKept.push_back({jFrom, jFoldFirst});
    jFrom = jFoldEnd;
  }
  aKept.push_back({jFrom, jEnd});
  uint64_t cntEntries = 0;
  for (const auto& kept : aKept)
    if (kept.second > kept.first)
      cntEntries += (kept.second - kept.first + cntStride - 1) / cntStride;

  const tagsS tags(cbOld, cntStride);
  cntBucketBits = 8;
  while (cntBucketBits < 30 && (uint64_t{cntBucketLoad} << cntBucketBits) <= cntEntries)
    ++cntBucketBits;
  const uint64_t cntBuckets = uint64_t{1} << cntBucketBits;
  piBucket = arrayF<uint32_t>(cntBuckets + 1);
  std::fill_n(piBucket.get(), cntBuckets + 1, 0u);
  piEntry = arrayF<int32_t>(std::max<uint64_t>(cntEntries, 1));
  if (mode != modeT::sparseTable) piWatch = zeroArrayF<uint32_t>(cntBuckets);

  // A counting sort in two rounds, so that the counters and entries each round touches stay
  // in the cache: first into partitions of buckets (a few hundred streams of ascending
  // positions), then within each partition by bucket, placing its entries from the last down so
  // that each bucket lists its positions ascending and its counter ends at the bucket's start.
  // An entry carries its tag (see tagsS) from the start.
  uint32_t cntPartBits = 0;
  while (cntPartBits + 4 < cntBucketBits && (cntEntries >> cntPartBits) > cntPartEntries)
    ++cntPartBits;
  const uint32_t cntShiftPart = cntBucketBits - cntPartBits;
  const uint32_t maskInPart = (1u << cntShiftPart) - 1;
  std::vector<uint32_t> aiPart((size_t{1} << cntPartBits) + 1, 0);
  for (const auto& kept : aKept)
    for (uint64_t j = kept.first; j < kept.second; j += cntStride)
      ++aiPart[(bucketF(pbOld + j, cntBucketBits, cbKey) >> cntShiftPart) + 1];
  for (size_t p = 1; p < aiPart.size(); ++p) aiPart[p] += aiPart[p - 1];
  uint32_t cntPartMax = 0;
  for (size_t p = 0; p + 1 < aiPart.size(); ++p)
    cntPartMax = std::max(cntPartMax, aiPart[p + 1] - aiPart[p]);
  std::vector<int32_t> aiPosition(cntPartMax);

  // Each entry's bucket within its partition, for the second round: on a large OLD kept beside
  // every entry from the first round (OLD read again at random would cost more); on a small one,
  // where OLD stays in the cache and memory peaks while the table is built, found again from OLD
  // a partition at a time.
  const bool fKeepInPart = cbOld > cbRehashMax;
  arrayT<uint16_t> aiInPartAll;
  if (fKeepInPart) aiInPartAll = arrayF<uint16_t>(std::max<uint64_t>(cntEntries, 1));
  std::vector<uint16_t> aiInPartOne(fKeepInPart ? 0 : cntPartMax);
  std::vector<uint32_t> aiNext(aiPart.begin(), aiPart.end() - 1);
  for (const auto& kept : aKept)
    for (uint64_t j = kept.first; j < kept.second; j += cntStride) {
      const uint64_t uHash = hashF(pbOld + j, cbKey);
      const uint32_t b = static_cast<uint32_t>(uHash >> (64 - cntBucketBits));
      const uint32_t i = aiNext[b >> cntShiftPart]++;
      piEntry[i] = static_cast<int32_t>(j | tags.tagF(uHash, cntBucketBits));
      if (fKeepInPart) aiInPartAll[i] = static_cast<uint16_t>(b & maskInPart);
    }
  for (size_t p = 0; p + 1 < aiPart.size(); ++p) {
    const uint32_t iFirst = aiPart[p];
    const uint32_t cnt = aiPart[p + 1] - iFirst;
    uint32_t* const piCount = &piBucket[p << cntShiftPart];
    uint16_t* pi;
    if (fKeepInPart) {
      pi = &aiInPartAll[iFirst];
    } else {
      pi = aiInPartOne.data();
      for (uint32_t i = 0; i < cnt; ++i) {
        const uint32_t j = static_cast<uint32_t>(piEntry[iFirst + i]) & tags.maskPosition;
        pi[i] = static_cast<uint16_t>(bucketF(pbOld + j, cntBucketBits, cbKey) & maskInPart);
      }
    }
    for (uint32_t i = 0; i < cnt; ++i) ++piCount[pi[i]];
    uint32_t cntSum = 0;
    for (uint32_t b = 0; b <= maskInPart; ++b) {
      cntSum += piCount[b];
      piCount[b] = cntSum;
    }
    for (uint32_t i = cnt; i-- > 0;) aiPosition[--piCount[pi[i]]] = piEntry[iFirst + i];
    std::copy_n(aiPosition.begin(), cnt, &piEntry[iFirst]);
    for (uint32_t b = 0; b <= maskInPart; ++b) piCount[b] += iFirst;
  }
  piBucket[cntBuckets] = static_cast<uint32_t>(cntEntries);
}

const oldIndexC::stretchS* oldIndexC::stretchAtF(uint64_t jP) const {
  if (aStretch.empty()) return nullptr;
  const uint64_t b = jP >> cbStretchBlockShift;
  if (!(aStretchBlock[b >> 6] >> (b & 63) & 1)) return nullptr;
  auto it = std::upper_bound(aStretch.begin(), aStretch.end(), jP,
                             [](uint64_t j, const stretchS& s) { return j < s.ibStart; });
  if (it == aStretch.begin()) return nullptr;
  --it;
  return jP < it->ibEnd ? &*it : nullptr;
}

oldIndexC::sortedS* oldIndexC::sortedBucketF(uint32_t bP, uint32_t tagP) {
  const uint32_t iFirst = piBucket[bP];
  const uint32_t cnt = piBucket[bP + 1] - iFirst;
  const uint32_t cntLong = mode == modeT::tableSorted ? 1 : cntShortMax;
  if (cnt <= cntLong) return nullptr;
  uint32_t& watch = piWatch[bP];
  if (watch & fSortedWatch) return aSorted[watch & ~fSortedWatch].get();
  if (mode != modeT::tableSorted) {
    // A scan costs a read of OLD per entry whose tag agrees. A bucket is sorted once its scans
    // have cost a few times its length, or at once when a single scan would be long: sorting
    // pays only for buckets searched again and again, or holding one string many times over.
    const uint32_t maskPosition = tagsS(cbOld, cntStride).maskPosition;
    uint32_t cntAgree = 0;
    for (uint32_t i = iFirst; i < iFirst + cnt; ++i)
      cntAgree += (static_cast<uint32_t>(piEntry[i]) & ~maskPosition) == tagP;
    const uint64_t cntCost = uint64_t{watch} + cntAgree;
    // (A cost that would reach the watch's flag bit sorts the bucket too.)
    if (cntAgree <= cntHeavy && cntCost <= uint64_t{cntScanFactor} * cnt &&
        cntCost < fSortedWatch) {
      watch = static_cast<uint32_t>(cntCost);
      return nullptr;
    }
  }

  // Entries in folded stretches stay scanned, ascending, behind the others.
  int32_t* const pi = &piEntry[iFirst];
  const uint32_t maskPosition = tagsS(cbOld, cntStride).maskPosition;
  for (uint32_t i = 0; i < cnt; ++i) pi[i] &= maskPosition;
  auto fOutsideF = [this](int32_t j) { return !stretchAtF(j); };
  const uint32_t cntInOrder =
      std::all_of(pi, pi + cnt, fOutsideF)
          ? cnt
          : static_cast<uint32_t>(std::stable_partition(pi, pi + cnt, fOutsideF) - pi);
  auto pSorted = std::make_unique<sortedS>();
  pSorted->cntSorted = cntInOrder;
  if (cntInOrder) {
    // One room for the keys serves every sort: a fresh block per bucket would be paged in anew
    // each time.
    if (cntInOrder > cntSortKeys) {
      cntSortKeys = std::max({cntInOrder, 2 * cntSortKeys, cbOld / cntOldPerSortKey});
      aSortKey.reset();
      aSortKey = arrayF<unsigned __int128>(2 * uint64_t{cntSortKeys});
      aSortPosition.reset();
      aSortPosition = arrayF<int32_t>(cntSortKeys);
    }
    sortSuffixesF(pbOld, cbOld, pi, cntInOrder,
                  {aSortKey.get(), aSortKey.get() + cntSortKeys, aSortPosition.get()});
    pSorted->rangeMin.buildF(pi, cntInOrder, cntBucketShift, &arena);
    // By the byte before, keeping suffix order within each byte.
    uint32_t aiStart[258] = {};
    for (uint32_t i = 0; i < cntInOrder; ++i) ++aiStart[prevF(pi[i]) + 1];
    for (uint32_t g = 1; g < 258; ++g) aiStart[g] += aiStart[g - 1];
    if (cntInOrder >= cntPrevStartMin) {
      pSorted->piPrevStart = arena.takeF<uint32_t>(258);
      std::copy_n(aiStart, 258, pSorted->piPrevStart);
    }
    pSorted->piByPrev = arena.takeF<int32_t>(cntInOrder);
    for (uint32_t i = 0; i < cntInOrder; ++i) pSorted->piByPrev[aiStart[prevF(pi[i])]++] = pi[i];
    pSorted->rangeMinByPrev.buildF(pSorted->piByPrev, cntInOrder, cntBucketShift, &arena);
  }
  ++cntSorted;
  watch = fSortedWatch | static_cast<uint32_t>(aSorted.size());
  aSorted.push_back(std::move(pSorted));
  return aSorted.back().get();
}

bool oldIndexC::findInTableF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                             ULONG cbRemainP) {
  const uint64_t uHead = load64F(pbNewAtP);
  uint64_t cbBest = 0;
  uint64_t jBest = 0;
  auto takeF = [&](uint64_t jP, uint64_t cbP) {
    if (cbP > cbBest || (cbP == cbBest && jP < jBest)) {
      cbBest = cbP;
      jBest = jP;
    }
  };
  // A candidate run from j: verified, measured, and in a stretch, the stretch's second
  // candidate too.
  auto candidateF = [&](uint64_t j) {
    if (j + cbGram > cbOld) return;
    const byteT* pbAt = pbOld + j;
    if (load64F(pbAt) != uHead || pbAt[8] != pbNewAtP[8]) return;
    const uint64_t cbLimit = std::min<uint64_t>(cbOld - j, cbRemainP);
    const uint64_t k = cbGram + agreeF(pbAt + cbGram, pbNewAtP + cbGram, cbLimit - cbGram);
    takeF(j, k);
    // In a periodic stretch, the positions of j's phase above it agree with NEW for k bytes
    // too, or for fewer when the stretch ends first; only the one k bytes before the end can
    // go on past it.
    if (k == cbRemainP || aStretch.empty()) return;
    const stretchS* pStretch = stretchAtF(j);
    if (!pStretch || pStretch->ibEnd - k <= j || (pStretch->ibEnd - k - j) % pStretch->cbPeriod)
      return;
    const uint64_t jAtEnd = pStretch->ibEnd - k;
    const uint64_t cbLimitEnd = std::min<uint64_t>(cbOld - jAtEnd, cbRemainP);
    takeF(jAtEnd, k + agreeF(pbOld + pStretch->ibEnd, pbNewAtP + k, cbLimitEnd - k));
  };

  // A run from j holds the entry at j + d, the next multiple of the stride: it is found in
  // the bucket of the NEW bytes d on. With a stride of 2: runs from even j at d = 0, from odd j
  // at d = 1.
  const uint32_t cbKey = cbGram + 1 - cntStride;
  const tagsS tags(cbOld, cntStride);
  // Every lookup's bucket, then its entries, then the OLD bytes of its candidates are asked
  // for before any is waited for: the cache misses of a search overlap instead of following
  // one another.
  uint32_t ab[4], atag[4], ai[4], aiEnd[4];
  for (uint32_t d = 0; d < cntStride; ++d) {
    const uint64_t uHash = hashF(pbNewAtP + d, cbKey);
    ab[d] = static_cast<uint32_t>(uHash >> (64 - cntBucketBits));
    atag[d] = tags.tagF(uHash, cntBucketBits);
    __builtin_prefetch(&piBucket[ab[d]]);
  }
  for (uint32_t d = 0; d < cntStride; ++d) {
    ai[d] = piBucket[ab[d]];
    aiEnd[d] = piBucket[ab[d] + 1];
    if (mode == modeT::sparseTable && aiEnd[d] - ai[d] > cntSparseMax) return false;
    __builtin_prefetch(&piEntry[ai[d]]);
  }
  for (uint32_t d = 0; d < cntStride; ++d) {
    if (aiEnd[d] - ai[d] > cntPrefetchMax) continue;
    for (uint32_t i = ai[d]; i < aiEnd[d]; ++i) {
      const uint32_t entry = static_cast<uint32_t>(piEntry[i]);
      if ((entry & ~tags.maskPosition) == atag[d])
        __builtin_prefetch(pbOld + (entry & tags.maskPosition) - d);
    }
  }
  for (uint32_t d = 0; d < cntStride; ++d) {
    const uint32_t b = ab[d];
    uint32_t tag = atag[d];
    uint32_t i = ai[d];
    const uint32_t iEnd = aiEnd[d];
    if (const sortedS* pSorted = mode == modeT::sparseTable ? nullptr : sortedBucketF(b, tag)) {
      if (pSorted->cntSorted) {
        if (d == 0) {
          const hitS hit = searchSortedF(pbOld, cbOld, &piEntry[i], 0, pSorted->cntSorted, 0,
                                         pbNewAtP, cbRemainP, cbGram);
          if (hit.cb) takeF(pSorted->rangeMin.lowestF(hit.iFirst, hit.iEnd), hit.cb);
        } else {
          const int32_t* const pi = pSorted->piByPrev;
          const uint32_t uPrev = pbNewAtP[0];
          const int32_t* piFirst;
          const int32_t* piEnd;
          if (pSorted->piPrevStart) {
            piFirst = pi + pSorted->piPrevStart[uPrev];
            piEnd = pi + pSorted->piPrevStart[uPrev + 1];
          } else {
            piFirst = std::lower_bound(pi, pi + pSorted->cntSorted, uPrev,
                                       [this](int32_t jP, uint32_t uP) { return prevF(jP) < uP; });
            piEnd = std::upper_bound(piFirst, pi + pSorted->cntSorted, uPrev,
                                     [this](uint32_t uP, int32_t jP) { return uP < prevF(jP); });
          }
          const hitS hit = searchSortedF(pbOld, cbOld, pi, static_cast<uint32_t>(piFirst - pi),
                                         static_cast<uint32_t>(piEnd - pi), 0, pbNewAtP + 1,
                                         cbRemainP - 1, cbGram - 1);
          if (hit.cb)
            takeF(pSorted->rangeMinByPrev.lowestF(hit.iFirst, hit.iEnd) - 1, hit.cb + 1);
        }
      }
      i += pSorted->cntSorted;
      tag = 0;   // a sorted bucket's entries are plain positions
    }

    // A long bucket's candidates are asked for a few entries ahead of their verification.
    const bool fAhead = iEnd - i > cntPrefetchMax;
    for (; i < iEnd; ++i) {
      if (fAhead && i + cntScanAhead < iEnd) {
        const uint32_t entryAhead = static_cast<uint32_t>(piEntry[i + cntScanAhead]);
        if ((entryAhead & ~tags.maskPosition) == tag)
          __builtin_prefetch(pbOld + (entryAhead & tags.maskPosition) - d);
      }
      const uint32_t entry = static_cast<uint32_t>(piEntry[i]);
      if ((entry & ~tags.maskPosition) != tag) continue;
      const uint64_t j = entry & tags.maskPosition;
      if (j >= d) candidateF(j - d);
    }
  }
  if (cbBest) {
    pbAtP = pbOld + jBest;
    cbAtP = static_cast<ULONG>(cbBest);
  }
  return true;
}

void oldIndexC::buildSuffixArrayF() {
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

void oldIndexC::findInSuffixArrayF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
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

void oldIndexC::findF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                      ULONG cbRemainP) {
  checkNullF(pbAtP, "pbAtP", "OLDIDX01", 3);
  checkF(cbAtP != 0, "cbAtP", "OLDIDX01", 4);
  // Shorter runs never become copy records, so they are not looked for.
  if (cbRemainP < cbGram || cbOld < cbGram || !pbNewAtP) return;
  if (!fBuilt) {
    fBuilt = true;
    if (mode != modeT::suffixArray) findStretchesF();
    if (mode == modeT::automatic) mode = chooseF();
    if (mode == modeT::suffixArray)
      buildSuffixArrayF();
    else
      buildTableF();
  }
  if (mode == modeT::suffixArray) {
    findInSuffixArrayF(pbAtP, cbAtP, pbNewAtP, cbRemainP);
  } else if (!findInTableF(pbAtP, cbAtP, pbNewAtP, cbRemainP)) {
    // A long bucket in a sparse table: OLD is less varied than its samples said. The table
    // (every 2nd position, long buckets sorted) takes over.
    releaseF();
    mode = modeT::table;
    findF(pbAtP, cbAtP, pbNewAtP, cbRemainP);
    return;
  }

  // The builder's last search: the rest of NEW matched whole, or nothing matched and the rest
  // goes into one literal chunk. The index is given back now, before the builder copies its
  // literals behind its records, so that the two never hold memory at once; a later search
  // builds it again, in the mode chosen before.
  if (cbAtP == cbRemainP || (cbAtP < cbGram && cbRemainP <= cbLiteralChunk)) releaseF();
}

void oldIndexC::releaseF() {
  fBuilt = false;
  aStretch.clear();
  aStretchBlock.clear();
  piBucket.reset();
  piEntry.reset();
  piWatch.reset();
  aSorted.clear();
  aSortKey.reset();
  aSortPosition.reset();
  cntSortKeys = 0;
  arena = arenaS();
  piSuffix.reset();
  piPairStart.reset();
  piPairSlot.reset();
  piTripleStart.reset();
  rangeMin = rangeMinS();
}
