// The index's hash tables: the table of 8-byte strings at every 2nd OLD position with its sorted
// buckets, and the sparse table of 6-byte strings at every 4th.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "delta/index.h"

using namespace oldIndex;

void oldIndexC::stateC::buildTableF(ULONG cntThreadsP) {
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
  piBucket = filledArrayF<uint32_t>(cntBuckets + 1);
  std::fill_n(piBucket.get(), cntBuckets + 1, 0u);
  piEntry = filledArrayF<int32_t>(std::max<uint64_t>(cntEntries, 1));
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
  const size_t cntParts = size_t{1} << cntPartBits;

  // On several threads, each takes a stretch of OLD for the first round (its entries follow
  // the stretches before it in every partition, so each bucket still lists its positions
  // ascending) and a share of the partitions for the second: the table is the same.
  const ULONG cntThreads = static_cast<ULONG>(
      std::clamp<uint64_t>(cntEntries / cntThreadEntriesMin, 1, std::max<ULONG>(cntThreadsP, 1)));
  // The kept positions of thread t's stretch of OLD, ascending.
  auto forEachF = [&](ULONG tP, auto fnP) {
    const uint64_t jLo = roundUpF(jEnd * tP / cntThreads);
    const uint64_t jHi = roundUpF(jEnd * (tP + 1) / cntThreads);
    for (const auto& kept : aKept)
      for (uint64_t j = std::max(kept.first, jLo); j < std::min(kept.second, jHi); j += cntStride)
        fnP(j);
  };
  // Per thread, its entries in each partition, then where it places the next of them.
  std::vector<std::vector<uint32_t>> aaiPart(cntThreads, std::vector<uint32_t>(cntParts, 0));
  DosRunParallelF(cntThreads, [&](ULONG tP) {
    uint32_t* const piCount = aaiPart[tP].data();
    forEachF(tP, [&](uint64_t j) { ++piCount[bucketF(pbOld + j, cntBucketBits, cbKey) >> cntShiftPart]; });
  });
  std::vector<uint32_t> aiPart(cntParts + 1, 0);
  for (size_t p = 0; p < cntParts; ++p) {
    uint32_t i = aiPart[p];
    for (ULONG t = 0; t < cntThreads; ++t) {
      const uint32_t cnt = aaiPart[t][p];
      aaiPart[t][p] = i;
      i += cnt;
    }
    aiPart[p + 1] = i;
  }
  uint32_t cntPartMax = 0;
  for (size_t p = 0; p < cntParts; ++p)
    cntPartMax = std::max(cntPartMax, aiPart[p + 1] - aiPart[p]);

  // Each entry's bucket within its partition, for the second round: on a large OLD kept beside
  // every entry from the first round (OLD read again at random would cost more); on a small one,
  // where OLD stays in the cache and memory peaks while the table is built, found again from OLD
  // a partition at a time.
  const bool fKeepInPart = cbOld > cbRehashMax;
  arrayT<uint16_t> aiInPartAll;
  if (fKeepInPart) aiInPartAll = filledArrayF<uint16_t>(std::max<uint64_t>(cntEntries, 1));
  DosRunParallelF(cntThreads, [&](ULONG tP) {
    uint32_t* const piNext = aaiPart[tP].data();
    forEachF(tP, [&](uint64_t j) {
      const uint64_t uHash = hashF(pbOld + j, cbKey);
      const uint32_t b = static_cast<uint32_t>(uHash >> (64 - cntBucketBits));
      const uint32_t i = piNext[b >> cntShiftPart]++;
      piEntry[i] = static_cast<int32_t>(j | tags.tagF(uHash, cntBucketBits));
      if (fKeepInPart) aiInPartAll[i] = static_cast<uint16_t>(b & maskInPart);
    });
  });
  DosRunParallelF(cntThreads, [&](ULONG tP) {
    std::vector<int32_t> aiPosition(cntPartMax);
    std::vector<uint16_t> aiInPartOne(fKeepInPart ? 0 : cntPartMax);
    for (size_t p = cntParts * tP / cntThreads; p < cntParts * (tP + 1) / cntThreads; ++p) {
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
  });
  piBucket[cntBuckets] = static_cast<uint32_t>(cntEntries);
}

const oldIndex::stretchS* oldIndexC::stateC::stretchAtF(uint64_t jP) const {
  if (aStretch.empty()) return nullptr;
  const uint64_t b = jP >> cbStretchBlockShift;
  if (!(aStretchBlock[b >> 6] >> (b & 63) & 1)) return nullptr;
  auto it = std::upper_bound(aStretch.begin(), aStretch.end(), jP,
                             [](uint64_t j, const stretchS& s) { return j < s.ibStart; });
  if (it == aStretch.begin()) return nullptr;
  --it;
  return jP < it->ibEnd ? &*it : nullptr;
}

bool oldIndexC::stateC::shareF() {
  if (mode == modeT::suffixArray) return true;
  const uint32_t cntLong = mode == modeT::tableSorted ? 1 : cntShortMax;
  uint32_t cntMax = 0;
  size_t cntLongBuckets = 0;
  for (uint64_t b = 0; b < uint64_t{1} << cntBucketBits; ++b) {
    const uint32_t cnt = piBucket[b + 1] - piBucket[b];
    cntMax = std::max(cntMax, cnt);
    cntLongBuckets += cnt > cntLong;
  }
  if (mode == modeT::sparseTable) return cntMax <= cntSparseMax;
  // Room for every bucket that may be sorted: the list never moves while it is read.
  aSorted.reserve(aSorted.size() + cntLongBuckets);
  arena.pMtx = &mtxSort;
  fShared = true;
  return true;
}

oldIndex::sortedS* oldIndexC::stateC::sortedBucketF(uint32_t bP, uint32_t tagP) {
  const uint32_t iFirst = piBucket[bP];
  const uint32_t cnt = piBucket[bP + 1] - iFirst;
  const uint32_t cntLong = mode == modeT::tableSorted ? 1 : cntShortMax;
  if (cnt <= cntLong) return nullptr;
  // Another thread may publish the bucket sorted at any time; the costs are only a guide, and
  // one lost to another thread's is of no matter.
  std::atomic_ref<uint32_t> watch(piWatch[bP]);
  uint32_t uWatch = watch.load(std::memory_order_acquire);
  if (uWatch & fSortedWatch) return aSorted[uWatch & ~fSortedWatch].get();
  uint32_t cntAgree = 0;
  const uint32_t maskPosition = tagsS(cbOld, cntStride).maskPosition;
  if (mode != modeT::tableSorted) {
    // A scan costs a read of OLD per entry whose tag agrees. A bucket is sorted once its scans
    // have cost a few times its length, or at once when a single scan would be long: sorting
    // pays only for buckets searched again and again, or holding one string many times over.
    for (uint32_t i = iFirst; i < iFirst + cnt; ++i)
      cntAgree += (static_cast<uint32_t>(piEntry[i]) & ~maskPosition) == tagP;
    const uint64_t cntCost = uint64_t{uWatch} + cntAgree;
    // (A cost that would reach the claim sorts the bucket too.)
    if (uWatch != sortingWatch && cntAgree <= cntHeavy &&
        cntCost <= uint64_t{cntScanFactor} * cnt && cntCost < sortingWatch) {
      watch.compare_exchange_strong(uWatch, static_cast<uint32_t>(cntCost),
                                    std::memory_order_relaxed);
      return nullptr;
    }
  }
  if (fShared) {
    // The thread that claims the bucket sorts it; another scans it meanwhile, unless one scan
    // of it would be long: then it waits.
    const bool fWait = mode == modeT::tableSorted || cntAgree > cntHeavy;
    for (;;) {
      if (uWatch & fSortedWatch) return aSorted[uWatch & ~fSortedWatch].get();
      if (uWatch == sortingWatch) {
        if (!fWait) return nullptr;
        std::this_thread::yield();
        uWatch = watch.load(std::memory_order_acquire);
      } else if (watch.compare_exchange_weak(uWatch, sortingWatch, std::memory_order_acquire)) {
        break;
      }
    }
  }
  // A free room, or a new one.
  roomS* pRoom = nullptr;
  {
    std::unique_lock<std::mutex> lock(mtxSort, std::defer_lock);
    if (fShared) lock.lock();
    for (const std::unique_ptr<roomS>& p : aRoom)
      if (!p->fBusy) {
        pRoom = p.get();
        break;
      }
    if (!pRoom) {
      try {
        aRoom.push_back(std::make_unique<roomS>());
      } catch (...) {
        if (fShared) watch.store(0, std::memory_order_release);
        throw;
      }
      pRoom = aRoom.back().get();
    }
    pRoom->fBusy = true;
  }
  std::unique_ptr<sortedS> pSorted;
  try {
    // Entries in folded stretches stay scanned, ascending, behind the others.
    int32_t* pi = &piEntry[iFirst];
    if (fShared) {
      pi = arena.takeF<int32_t>(cnt);
      std::copy_n(&piEntry[iFirst], cnt, pi);
    }
    for (uint32_t i = 0; i < cnt; ++i) pi[i] &= maskPosition;
    auto fOutsideF = [this](int32_t j) { return !stretchAtF(j); };
    const uint32_t cntInOrder =
        std::all_of(pi, pi + cnt, fOutsideF)
            ? cnt
            : static_cast<uint32_t>(std::stable_partition(pi, pi + cnt, fOutsideF) - pi);
    pSorted = std::make_unique<sortedS>();
    pSorted->pi = pi;
    pSorted->cntSorted = cntInOrder;
    if (cntInOrder) {
      // A room's keys serve every sort in it: a fresh block per bucket would be paged in anew
      // each time. They grow with the largest bucket sorted in it, no more: a large block on
      // huge pages would be paged in 2 MiB at a time for a small bucket.
      if (cntInOrder > pRoom->cntSortKeys) {
        pRoom->cntSortKeys = std::max(cntInOrder, 2 * pRoom->cntSortKeys);
        pRoom->aSortKey.reset();
        pRoom->aSortKey = arrayF<unsigned __int128>(2 * uint64_t{pRoom->cntSortKeys});
        pRoom->aSortPosition.reset();
        pRoom->aSortPosition = arrayF<int32_t>(pRoom->cntSortKeys);
        pRoom->cntTouched = 0;
      }
      // What this sort uses of the room for the first time is mapped in one call for each
      // part, rather than at a fault a page (thousands of them on a large OLD).
      if (cntInOrder > pRoom->cntTouched) {
        const uint32_t cntNew = cntInOrder - pRoom->cntTouched;
        DosPopulateF(pRoom->aSortKey.get() + pRoom->cntTouched, cntNew * sizeof(unsigned __int128));
        DosPopulateF(pRoom->aSortKey.get() + pRoom->cntSortKeys + pRoom->cntTouched,
                     cntNew * sizeof(unsigned __int128));
        DosPopulateF(pRoom->aSortPosition.get() + pRoom->cntTouched, cntNew * sizeof(int32_t));
        pRoom->cntTouched = cntInOrder;
      }
      sortSuffixesF(pbOld, cbOld, pi, cntInOrder,
                    {pRoom->aSortKey.get(), pRoom->aSortKey.get() + pRoom->cntSortKeys,
                     pRoom->aSortPosition.get()});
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
      for (uint32_t i = 0; i < cntInOrder; ++i)
        pSorted->piByPrev[aiStart[prevF(pi[i])]++] = pi[i];
      pSorted->rangeMinByPrev.buildF(pSorted->piByPrev, cntInOrder, cntBucketShift,
                                     &arena);
    }
  } catch (...) {
    // Unclaimed, so that no thread waits for it.
    std::unique_lock<std::mutex> lock(mtxSort, std::defer_lock);
    if (fShared) lock.lock();
    pRoom->fBusy = false;
    if (fShared) watch.store(0, std::memory_order_release);
    throw;
  }
  uint32_t uSorted;
  sortedS* pSortedNow;
  {
    std::unique_lock<std::mutex> lock(mtxSort, std::defer_lock);
    if (fShared) lock.lock();
    pRoom->fBusy = false;
    ++cntSorted;
    uSorted = fSortedWatch | static_cast<uint32_t>(aSorted.size());
    // (Room for it was reserved when the index was shared: the list never moves.)
    aSorted.push_back(std::move(pSorted));
    pSortedNow = aSorted.back().get();
  }
  watch.store(uSorted, std::memory_order_release);
  return pSortedNow;
}

bool oldIndexC::stateC::findInTableF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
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
    const int32_t* piScan = &piEntry[ai[d]];
    uint32_t i = 0;
    const uint32_t iEnd = aiEnd[d] - ai[d];
    if (const sortedS* pSorted = mode == modeT::sparseTable ? nullptr : sortedBucketF(b, tag)) {
      piScan = pSorted->pi;
      if (pSorted->cntSorted) {
        if (d == 0) {
          const hitS hit = searchSortedF(pbOld, cbOld, pSorted->pi, 0, pSorted->cntSorted, 0,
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
      i = pSorted->cntSorted;
      tag = 0;   // a sorted bucket's entries are plain positions
    }

    // A long bucket's candidates are asked for a few entries ahead of their verification.
    const bool fAhead = iEnd - i > cntPrefetchMax;
    for (; i < iEnd; ++i) {
      if (fAhead && i + cntScanAhead < iEnd) {
        const uint32_t entryAhead = static_cast<uint32_t>(piScan[i + cntScanAhead]);
        if ((entryAhead & ~tags.maskPosition) == tag)
          __builtin_prefetch(pbOld + (entryAhead & tags.maskPosition) - d);
      }
      const uint32_t entry = static_cast<uint32_t>(piScan[i]);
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
