// The index's suffix order: sorting OLD positions by their suffixes, searching positions in that
// order, and the range minima that give the lowest position of an interval; the table's sorted
// buckets and the suffix array both use them.
#include <algorithm>
#include <mutex>
#include <vector>

#include "delta/index.h"

namespace oldIndex {

namespace {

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

}  // namespace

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

void* arenaS::takeBytesF(uint64_t cbP) {
  std::unique_lock<std::mutex> lock;
  if (pMtx) lock = std::unique_lock<std::mutex>(*pMtx);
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

void rangeMinS::buildF(const int32_t* piP, uint32_t cntP, uint32_t cntShiftP,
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

int32_t rangeMinS::lowestF(uint32_t iFirstP, uint32_t iEndP) const {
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

}  // namespace oldIndex
