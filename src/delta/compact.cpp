// The compact parse: a greedy walk that looks for a run at every NEW position instead of only
// after a copy, within what any reader of the format takes (copies and literals of any length,
// the pool in order).
//
// OLD is indexed at every 8th position by its 8 bytes, positions ascending per bucket, with a
// bit per bucket that says whether it holds anything. A run of 15 bytes or more holds an indexed
// position whole, so probing each NEW position once and extending every hit backwards (into the
// pending literals) and forwards finds it. A busy bucket is sorted by the OLD bytes after its
// entries' keys, so that a binary search finds the entries that agree longest with NEW; among
// many that agree as far as it looks, those nearest to where the last copy's offset points are
// tried (edited files mostly keep their order). Right after a copy, and backwards from the
// start of the next one, the last copy offsets are tried too, which finds the short copies
// between small edits that the index cannot see; so is the run that reached furthest among
// those too short to break the literal run, which costs only one record where it reaches the
// next copy. A run found is given up for one that starts a few bytes later and reaches further
// than the bytes skipped.
//
// A copy inside a literal run costs two records (the copy and the literal after it), 16 bytes:
// it must cover more than that. Right after a copy (or at NEW's start) it costs one record: it
// must cover more than 8 bytes.
#include "delta/compact.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "delta/format.h"
#include "delta/index.h"

namespace df = deltaFormat;
using oldIndex::agreeF;
using oldIndex::filledArrayF;
using oldIndex::arrayT;
using oldIndex::cntThreadEntriesMin;
using oldIndex::load64F;

namespace {

constexpr uint32_t cntStride = 8;         // OLD positions indexed: every 8th
constexpr ULONG cbCopyInLiterals = 17;    // the shortest copy that breaks a literal run
constexpr ULONG cbCopyAfterCopy = 9;      // the shortest copy right after a copy
constexpr uint32_t cntRepeats = 12;       // copy offsets remembered
constexpr uint32_t cntNearest = 32;       // a bucket busier than this is sorted
// ... unless it is busier than this (a long run of one byte or pattern in OLD): then it stays in
// position order, and the entries nearest to where the last offset points are tried.
constexpr uint32_t cntSortMax = 1 << 17;
constexpr ULONG cbDepth = 32;             // OLD bytes after the key by which it is sorted
constexpr uint32_t cntNeighbours = 2;     // entries tried on each side of where NEW sorts
constexpr ULONG cbRankMax = 1 << 12;      // bytes each way by which candidates are compared
constexpr ULONG cbProgressStep = 1 << 16;   // NEW bytes between progress reports
// NEW is parsed in chunks of this size, each on its own: the same chunks on any number of
// threads. A chunk's start costs a record or two.
constexpr uint64_t cbChunk = 1 << 20;

constexpr ULONG cbLazy = 8;               // later positions probed when a run is found
// Right after a copy, a later run opens a literal record: it must reach this much further.
constexpr ULONG cbLazyAfterCopy = 4;
constexpr uint32_t cntBucketShift = 2;    // entries per bucket, about: 2^this
constexpr uint32_t cntFilterShift = 5;    // bits of the filter per bucket: 2^this
constexpr ULONG cbAheadFilter = 24;       // probes ahead whose filter bits are asked for
constexpr ULONG cbAheadBucket = 12;       // probes ahead whose bucket starts are asked for
constexpr ULONG cbAheadEntry = 6;         // probes ahead whose first entries are asked for

inline uint64_t hashF(uint64_t uKeyP) { return uKeyP * 0x9E3779B97F4A7C15ull; }

// An indexed OLD position with 16 more bits of its key's hash and the 2 OLD bytes after its key:
// most candidates are turned away without a read of OLD.
struct entryS {
  uint32_t pos;
  uint16_t tag;
  uint16_t next;
};

inline uint16_t load16F(const byteT* pbP) {
  uint16_t u;
  std::memcpy(&u, pbP, 2);
  return u;
}

// The OLD bytes after an entry's key, at most cbDepth of them, against pbP[0, cbP) (at most
// cbDepth bytes, their first 2 as a big-endian uNextP when cbP >= 2): <0, 0 or >0, in byte
// order, a prefix first. The entry's next bytes settle most comparisons without a read of OLD.
inline int compareAfterKeyF(const byteT* pbOldP, ULONG cbOldP, const entryS& entryP,
                            uint16_t uNextP, const byteT* pbP, ULONG cbP) {
  const ULONG cbA = std::min<ULONG>(cbDepth, cbOldP - entryP.pos - 8);
  const ULONG cbBoth = std::min(cbA, cbP);
  ULONG i = 0;
  if (cbBoth >= 2) {
    const uint16_t uA = __builtin_bswap16(entryP.next);
    if (uA != uNextP) return uA < uNextP ? -1 : 1;
    i = 2;
  }
  const byteT* pbA = pbOldP + entryP.pos + 8;
  for (; i + 8 <= cbBoth; i += 8) {
    const uint64_t uA = __builtin_bswap64(load64F(pbA + i)), uB = __builtin_bswap64(load64F(pbP + i));
    if (uA != uB) return uA < uB ? -1 : 1;
  }
  for (; i < cbBoth; ++i)
    if (pbA[i] != pbP[i]) return pbA[i] < pbP[i] ? -1 : 1;
  return cbA < cbP ? -1 : cbA > cbP ? 1 : 0;
}

// The index: bucket starts (one more for the end), entries, and a filter of finer hash bits
// that turns most probes away before the buckets are read. A bucket holds a few entries, one
// cache line; the filter has 8 bits or more per entry.
struct indexS {
  uint32_t cntBits = 0;
  arrayT<uint32_t> piStart;
  arrayT<entryS> aEntry;
  arrayT<uint64_t> auFilter;

  uint16_t tagF(uint64_t uHashP) const {
    return static_cast<uint16_t>(uHashP >> (64 - cntBits - 16));
  }
  uint32_t bucketOfF(uint64_t uHashP) const {
    return static_cast<uint32_t>(uHashP >> (64 - cntBits));
  }
  uint64_t filterBitF(uint64_t uHashP) const { return uHashP >> (64 - cntBits - cntFilterShift); }
  bool fFilterF(uint64_t uHashP) const {
    const uint64_t k = filterBitF(uHashP);
    return auFilter[k >> 6] >> (k & 63) & 1;
  }
  void prefetchFilterF(uint64_t uHashP) const {
    __builtin_prefetch(&auFilter[filterBitF(uHashP) >> 6]);
  }

  // Built on cntThreadsP threads, each over its own range of buckets (whole filter words): each
  // reads all of OLD and writes only its range, so the index is the same on any number.
  void buildF(const byteT* pbOldP, ULONG cbOldP, ULONG cntThreadsP) {
    const uint64_t cntEntries = cbOldP >= 8 ? (uint64_t{cbOldP} - 8) / cntStride + 1 : 0;
    cntBits = 10;
    while (cntBits < 30 && (uint64_t{1} << (cntBits + cntBucketShift)) < cntEntries) ++cntBits;
    const uint64_t cntBuckets = uint64_t{1} << cntBits;
    piStart = filledArrayF<uint32_t>(cntBuckets + 1);
    aEntry = filledArrayF<entryS>(std::max<uint64_t>(cntEntries, 1));
    auFilter = filledArrayF<uint64_t>((cntBuckets << cntFilterShift) / 64);
    // Each thread reads all of OLD: a few of them are enough.
    const ULONG cntThreads =
        cntEntries >= cntThreadEntriesMin ? std::min(cntThreadsP, cntThreadsChosenMax) : 1;
    std::vector<uint32_t> aRangeEnd(cntThreads);   // the entries of each range
    // Busy buckets: by tag, then by the bytes after the key, then by position.
    auto lessF = [pbOldP, cbOldP](const entryS& aP, const entryS& bP) {
      if (aP.tag != bP.tag) return aP.tag < bP.tag;
      const ULONG cbB = std::min<ULONG>(cbDepth, cbOldP - bP.pos - 8);
      const int c = compareAfterKeyF(pbOldP, cbOldP, aP, __builtin_bswap16(bP.next),
                                     pbOldP + bP.pos + 8, cbB);
      return c ? c < 0 : aP.pos < bP.pos;
    };
    // Ranges of whole filter words, 64 buckets or more each.
    auto rangeF = [&](ULONG tP) {
      return std::pair<uint64_t, uint64_t>{
          cntBuckets * tP / cntThreads & ~uint64_t{63},
          tP + 1 == cntThreads ? cntBuckets : cntBuckets * (tP + 1) / cntThreads & ~uint64_t{63}};
    };
    // Counted, then placed from the last down so that each bucket ends ascending. The count is
    // one pass on this thread: on two, each read all of OLD for its half of the counters and
    // the pair took twice as long as one alone.
    std::fill(&piStart[0], &piStart[cntBuckets + 1], 0u);
    std::fill(&auFilter[0], &auFilter[(cntBuckets << cntFilterShift) / 64], 0ull);
    for (uint64_t i = 0; i < cntEntries; ++i) {
      const uint64_t uHash = hashF(load64F(pbOldP + i * cntStride));
      ++piStart[bucketOfF(uHash) + 1];
      const uint64_t k = filterBitF(uHash);
      auFilter[k >> 6] |= uint64_t{1} << (k & 63);
    }
    for (ULONG t = 0; t < cntThreads; ++t) {
      const auto [bLo, bHi] = rangeF(t);
      uint32_t cnt = 0;
      for (uint64_t b = bLo; b < bHi; ++b) cnt = piStart[b + 1] += cnt;
      aRangeEnd[t] = cnt;
    }
    DosRunParallelF(cntThreads, [&](ULONG tP) {
      const auto [bLo, bHi] = rangeF(tP);
      // The range's ends move behind the ranges before it.
      uint32_t cntBefore = 0;
      for (ULONG t = 0; t < tP; ++t) cntBefore += aRangeEnd[t];
      for (uint64_t b = bLo; b < bHi; ++b) piStart[b + 1] += cntBefore;
      // piStart[b + 1] ends bucket b; placing from the last entry down leaves it at b's start.
      for (uint64_t i = cntEntries; i-- > 0;) {
        const uint64_t j = i * cntStride;
        const uint64_t uHash = hashF(load64F(pbOldP + j));
        const uint32_t b = bucketOfF(uHash);
        if (b < bLo || b >= bHi) continue;
        aEntry[--piStart[b + 1]] = {
            static_cast<uint32_t>(j), tagF(uHash),
            static_cast<uint16_t>(j + 10 <= cbOldP ? load16F(pbOldP + j + 8) : 0)};
      }
    });
    // Bucket b is [piStart[b + 1], piStart[b + 2]) after the placing; move down by one.
    for (uint64_t b = 0; b < cntBuckets; ++b) piStart[b] = piStart[b + 1];
    piStart[cntBuckets] = static_cast<uint32_t>(cntEntries);
    DosRunParallelF(cntThreads, [&](ULONG tP) {
      const auto [bLo, bHi] = rangeF(tP);
      for (uint64_t b = bLo; b < bHi; ++b)
        if (piStart[b + 1] - piStart[b] > cntNearest && piStart[b + 1] - piStart[b] <= cntSortMax) {
          // A bucket of one string repeated (a pattern) is in order but for its last entries,
          // whose strings OLD's end cuts short: those are sorted apart and merged in.
          entryS* const peFirst = &aEntry[piStart[b]];
          entryS* const peEnd = &aEntry[piStart[b + 1]];
          entryS* const peOut = std::is_sorted_until(peFirst, peEnd, lessF);
          std::sort(peOut, peEnd, lessF);
          std::inplace_merge(peFirst, peOut, peEnd, lessF);
        }
    });
  }
};

// The parse of one chunk of NEW, [pBeginP, pEndP): it starts afresh (no pending literals, no
// remembered offsets) and its runs end at the chunk's end, so that chunks can be parsed apart,
// on any thread, and give the same records. Its literal records count the pool from 0.
// reportP(cbDone) is told the chunk's bytes parsed now and then; false from it stops the parse.
class parserC {
 public:
  parserC(std::vector<byteT>& abRecordsP, const byteT* pbNewP, ULONG pBeginP, ULONG pEndP,
          const byteT* pbOldP, ULONG cbOldP, const indexS& indexP)
      : abRecords(abRecordsP), pbNew(pbNewP), cbNew(pEndP), pbOld(pbOldP), cbOld(cbOldP),
        index(indexP), pBegin(pBeginP), ibLiteral(pBeginP) {}

  template <typename ReportF>
  void runF(ReportF reportP) {
    ULONG p = pBegin;
    ULONG cbReported = p;
    while (p < cbNew) {
      if (p - cbReported >= cbProgressStep) {
        if (!reportP(p - cbReported)) return;
        cbReported = p;
      }
      // The filter bits and bucket starts of the probes to come are asked for ahead: the
      // probes' cache misses overlap instead of following one another.
      if (index.cntBits && p + cbAheadFilter + 8 <= cbNew) {
        index.prefetchFilterF(hashF(load64F(pbNew + p + cbAheadFilter)));
        uint64_t uHash = hashF(load64F(pbNew + p + cbAheadBucket));
        if (index.fFilterF(uHash)) __builtin_prefetch(&index.piStart[index.bucketOfF(uHash)]);
        uHash = hashF(load64F(pbNew + p + cbAheadEntry));
        if (index.fFilterF(uHash))
          __builtin_prefetch(&index.aEntry[index.piStart[index.bucketOfF(uHash)]]);
      }
      ULONG jStart = 0, pStart = 0, cb = 0;
      if (p == ibLiteral) repeatF(p, pStart, jStart, cb);
      if (!cb && index.cntBits && cbNew - p >= 8) probeF(p, pStart, jStart, cb);
      if (!cb) {
        ++p;
        continue;
      }
      // A run that starts a little later but reaches further is worth the literals between.
      for (ULONG d = 1; d <= cbLazy && p + d + 8 <= cbNew; ++d) {
        ULONG jLater = 0, pLater = 0, cbLater = 0;
        probeF(p + d, pLater, jLater, cbLater);
        const ULONG cbMore =
            pLater - pStart + (pStart == ibLiteral && pLater > pStart ? cbLazyAfterCopy : 0);
        if (cbLater && pLater + cbLater > pStart + cb + cbMore) {
          pStart = pLater;
          jStart = jLater;
          cb = cbLater;
        }
      }
      copyF(pStart, jStart, cb);
      p = pStart + cb;
    }
    if (ibLiteral < cbNew) literalF(cbNew);
    reportP(cbNew - cbReported);
  }

 private:
  // The longest run at p by a remembered offset, if long enough to follow a copy.
  void repeatF(ULONG pP, ULONG& pStartP, ULONG& jStartP, ULONG& cbP) {
    ULONG cbBest = 0;
    for (uint32_t r = 0; r < cntRepeats; ++r) {
      const int64_t j = int64_t{pP} + aOffset[r];
      if (j < 0 || j >= int64_t{cbOld}) continue;
      const ULONG cbMax = std::min<ULONG>(cbNew - pP, cbOld - static_cast<ULONG>(j));
      const ULONG k = static_cast<ULONG>(agreeF(pbNew + pP, pbOld + j, cbMax));
      if (k > cbBest) {
        cbBest = k;
        jStartP = static_cast<ULONG>(j);
      }
    }
    if (cbBest >= cbCopyAfterCopy) {
      pStartP = pP;
      cbP = cbBest;
    }
  }

  // The entries of a busy (sorted) bucket [iLoP, iHiP) worth trying at pP: those of the tag
  // that agree longest with NEW after the key, or among many that agree as far as the order
  // looks, the ones nearest to where the last offset points.
  void nearestF(ULONG pP, uint16_t tagP, uint32_t& iLoP, uint32_t& iHiP) const {
    const entryS* const pe = &index.aEntry[0];
    iLoP = static_cast<uint32_t>(
        std::lower_bound(pe + iLoP, pe + iHiP, tagP,
                         [](const entryS& eP, uint16_t tP) { return eP.tag < tP; }) - pe);
    iHiP = static_cast<uint32_t>(
        std::upper_bound(pe + iLoP, pe + iHiP, tagP,
                         [](uint16_t tP, const entryS& eP) { return tP < eP.tag; }) - pe);
    if (iHiP - iLoP <= cntNearest) return;
    const byteT* const pbAfter = pbNew + pP + 8;
    const ULONG cbAfter = std::min<ULONG>(cbDepth, cbNew - pP - 8);
    const uint16_t uNext = cbAfter >= 2 ? __builtin_bswap16(load16F(pbAfter)) : 0;
    auto compareF = [&](const entryS& eP) {
      return compareAfterKeyF(pbOld, cbOld, eP, uNext, pbAfter, cbAfter);
    };
    const uint32_t k = static_cast<uint32_t>(
        std::lower_bound(pe + iLoP, pe + iHiP, 0,
                         [&](const entryS& eP, int) { return compareF(eP) < 0; }) - pe);
    if (k == iHiP || compareF(pe[k]) != 0) {
      // None agrees that far: the longest agreements are next to where NEW sorts.
      iLoP = std::max(k, iLoP + cntNeighbours) - cntNeighbours;
      iHiP = std::min(k + cntNeighbours, iHiP);
      return;
    }
    // Those that agree that far are in position order.
    const uint32_t kEnd = static_cast<uint32_t>(
        std::upper_bound(pe + k, pe + iHiP, 0,
                         [&](int, const entryS& eP) { return compareF(eP) > 0; }) - pe);
    iLoP = k;
    iHiP = kEnd;
    if (kEnd - k > cntNearest) nearTargetF(pP, iLoP, iHiP);
  }

  // The cntNearest entries of [iLoP, iHiP), which are in position order, nearest to where the
  // last offset points.
  void nearTargetF(ULONG pP, uint32_t& iLoP, uint32_t& iHiP) const {
    const entryS* const pe = &index.aEntry[0];
    const int64_t target = int64_t{pP} + aOffset[0];
    const uint32_t t = static_cast<uint32_t>(std::clamp<int64_t>(target, 0, cbOld));
    const uint32_t m = static_cast<uint32_t>(
        std::lower_bound(pe + iLoP, pe + iHiP, t,
                         [](const entryS& eP, uint32_t tP) { return eP.pos < tP; }) - pe);
    iLoP = std::min(m >= iLoP + cntNearest / 2 ? m - cntNearest / 2 : iLoP, iHiP - cntNearest);
    iHiP = iLoP + cntNearest;
  }

  // A run through the index at p, extended backwards into the pending literals. One too short
  // to be a copy here is remembered if it reaches further than the last one remembered.
  void probeF(ULONG pP, ULONG& pStartP, ULONG& jStartP, ULONG& cbP) {
    const uint64_t uKey = load64F(pbNew + pP);
    const uint64_t uHash = hashF(uKey);
    if (!index.fFilterF(uHash)) return;
    const uint32_t b = index.bucketOfF(uHash);
    const uint16_t tag = index.tagF(uHash);
    // Inside a literal run a copy must reach cbCopyInLiterals bytes; one that holds an indexed
    // position whole goes on 2 bytes past the first such position's key, where the probe meets
    // it (the entries' next bytes). At the run's start a shorter copy will do.
    const bool fLong = pP > ibLiteral && pP + 10 <= cbNew;
    const uint16_t uNext = fLong ? load16F(pbNew + pP + 8) : 0;
    uint32_t iLo = index.piStart[b], iHi = index.piStart[b + 1];
    if (iHi - iLo > cntSortMax) {
      nearTargetF(pP, iLo, iHi);
    } else if (iHi - iLo > cntNearest) {
      nearestF(pP, tag, iLo, iHi);
    }
    ULONG cbBest = 0, cbBestFwd = 0;
    for (uint32_t i = iLo; i < iHi; ++i) {
      const entryS& entry = index.aEntry[i];
      if (entry.tag != tag || (fLong && entry.next != uNext)) continue;
      const ULONG j = entry.pos;
      if (load64F(pbOld + j) != uKey) continue;
      // Candidates are measured up to a cap each way, the best one in full: in a long
      // stretch that OLD repeats (zeros, a pattern) each would otherwise be read to its end.
      const ULONG cbFwd =
          8 + static_cast<ULONG>(agreeF(pbNew + pP + 8, pbOld + j + 8,
                                        std::min({cbNew - pP, cbOld - j, cbRankMax}) - 8));
      ULONG cbBack = 0;
      const ULONG cbBackMax = std::min({pP - ibLiteral, j, cbRankMax});
      while (cbBack < cbBackMax && pbNew[pP - cbBack - 1] == pbOld[j - cbBack - 1]) ++cbBack;
      if (cbFwd + cbBack > cbBest) {
        cbBest = cbFwd + cbBack;
        cbBestFwd = cbFwd;
        pStartP = pP - cbBack;
        jStartP = j - cbBack;
      }
    }
    if (cbBest) {
      const ULONG j = jStartP + (pP - pStartP);
      if (cbBestFwd == cbRankMax)
        cbBest += static_cast<ULONG>(agreeF(pbNew + pP + cbRankMax, pbOld + j + cbRankMax,
                                            std::min(cbNew - pP, cbOld - j) - cbRankMax));
      if (pP - pStartP == cbRankMax) {
        const ULONG cbBackMax = std::min(pStartP - ibLiteral, jStartP);
        ULONG cbMore = 0;
        while (cbMore < cbBackMax && pbNew[pStartP - cbMore - 1] == pbOld[jStartP - cbMore - 1])
          ++cbMore;
        cbBest += cbMore;
        pStartP -= cbMore;
        jStartP -= cbMore;
      }
    }
    if (cbBest >= (pStartP == ibLiteral ? cbCopyAfterCopy : cbCopyInLiterals)) {
      cbP = cbBest;
    } else if (cbBest && pStartP + cbBest > pShortEnd) {
      pShortStart = pStartP;
      jShortStart = jStartP;
      pShortEnd = pStartP + cbBest;
    }
  }

  void recordF(int32_t sourceP, ULONG cbP) {
    byteT ab[df::cbRecord];
    df::writeI32F(ab + df::offRecordSource, sourceP);
    df::writeU32F(ab + df::offRecordLength, cbP);
    abRecords.insert(abRecords.end(), ab, ab + df::cbRecord);
  }

  void literalF(ULONG pEndP) {
    recordF(df::literalSourceF(cbPool), pEndP - ibLiteral);
    cbPool += pEndP - ibLiteral;
    ibLiteral = pEndP;
  }

  void copyF(ULONG pStartP, ULONG jStartP, ULONG cbP) {
    if (pStartP > ibLiteral) {
      // The literals just before the copy may end with a run at a remembered offset, or with
      // the short run remembered: worth a record of its own when it saves more than the
      // record, or when it takes them all.
      ULONG cbTail = 0, jTail = 0;
      if (pShortEnd >= pStartP && pShortStart < pStartP) {
        const ULONG pFrom = std::max(pShortStart, ibLiteral);
        cbTail = pStartP - pFrom;
        jTail = jShortStart + (pFrom - pShortStart);
      }
      for (uint32_t r = 0; r < cntRepeats; ++r) {
        const int64_t jEnd = int64_t{pStartP} + aOffset[r];
        if (jEnd <= 0 || jEnd > int64_t{cbOld}) continue;
        const ULONG cbMax = std::min<ULONG>(pStartP - ibLiteral, static_cast<ULONG>(jEnd));
        ULONG k = 0;
        while (k < cbMax && pbNew[pStartP - k - 1] == pbOld[jEnd - k - 1]) ++k;
        if (k > cbTail) {
          cbTail = k;
          jTail = static_cast<ULONG>(jEnd) - k;
        }
      }
      if (cbTail == pStartP - ibLiteral || cbTail > df::cbRecord) {
        if (pStartP - cbTail > ibLiteral) literalF(pStartP - cbTail);
        recordF(static_cast<int32_t>(jTail), cbTail);
        ibLiteral = pStartP;
      } else {
        literalF(pStartP);
      }
    }
    recordF(static_cast<int32_t>(jStartP), cbP);
    const int64_t offset = int64_t{jStartP} - pStartP;
    // The offset goes to the front of the remembered ones.
    uint32_t r = 0;
    while (r + 1 < cntRepeats && aOffset[r] != offset) ++r;
    for (; r > 0; --r) aOffset[r] = aOffset[r - 1];
    aOffset[0] = offset;
    ibLiteral = pStartP + cbP;
  }

  std::vector<byteT>& abRecords;
  const byteT* pbNew;
  ULONG cbNew;   // the chunk's end: no run goes past it
  const byteT* pbOld;
  ULONG cbOld;
  const indexS& index;
  ULONG pBegin;
  int64_t aOffset[cntRepeats] = {};
  // The run too short for a copy that reached furthest: NEW [pShortStart, pShortEnd) is OLD
  // from jShortStart.
  ULONG pShortStart = 0, jShortStart = 0, pShortEnd = 0;
  ULONG ibLiteral;   // where the pending literals begin: the end of the last record
  ULONG cbPool = 0;
};

}  // namespace

void compactRecordsF(std::vector<byteT>& abRecordsP, const byteT* pbNewP, ULONG cbNewP,
                     const byteT* pbOldP, ULONG cbOldP, progressC& progressP,
                     ULONG cntThreadsP) {
  indexS index;
  if (cbOldP >= 8 && cbNewP >= cbCopyAfterCopy) index.buildF(pbOldP, cbOldP, cntThreadsP);
  const size_t cntChunks = (uint64_t{cbNewP} + cbChunk - 1) / cbChunk;
  std::vector<std::vector<byteT>> aabChunk(cntChunks);
  std::atomic<size_t> iNext{0};
  std::atomic<ULONG> cbParsed{0};
  std::atomic<bool> fStop{false};
  // Chunks are taken in turn by whichever thread is free; this one reports the progress.
  auto parseF = [&](bool fReportP) {
    for (size_t i; !fStop.load(std::memory_order_relaxed) && (i = iNext.fetch_add(1)) < cntChunks;) {
      const ULONG pBegin = static_cast<ULONG>(i * cbChunk);
      const ULONG pEnd = static_cast<ULONG>(std::min<uint64_t>(uint64_t{pBegin} + cbChunk, cbNewP));
      parserC parser(aabChunk[i], pbNewP, pBegin, pEnd, pbOldP, cbOldP, index);
      parser.runF([&](ULONG cbP) {
        const ULONG cbNow = cbParsed.fetch_add(cbP, std::memory_order_relaxed) + cbP;
        if (!fReportP) return !fStop.load(std::memory_order_relaxed);
        progressP.remainF(cbNewP - cbNow);
        if (!progressP.stopF()) return true;
        fStop.store(true);
        return false;
      });
    }
  };
  progressP.remainF(cbNewP);
  const ULONG cntThreads =
      static_cast<ULONG>(std::clamp<uint64_t>(cntChunks, 1, std::max<ULONG>(cntThreadsP, 1)));
  DosRunParallelF(cntThreads, [&](ULONG tP) { parseF(tP == 0); });
  // A cancel takes effect in the caller, which asks stopF again.
  if (fStop.load()) return;
  // The chunks' records one after the other, their pool offsets moved behind the chunks'
  // before them; a literal run across a chunk's start is one record.
  uint32_t cbPool = 0;
  for (const std::vector<byteT>& abChunk : aabChunk) {
    for (size_t ib = 0; ib < abChunk.size(); ib += df::cbRecord) {
      const int32_t source = df::readI32F(&abChunk[ib] + df::offRecordSource);
      const ULONG cb = df::readU32F(&abChunk[ib] + df::offRecordLength);
      if (source >= 0) {
        abRecordsP.insert(abRecordsP.end(), &abChunk[ib], &abChunk[ib] + df::cbRecord);
        continue;
      }
      const size_t cbHave = abRecordsP.size();
      if (ib == 0 && cbHave &&
          df::readI32F(&abRecordsP[cbHave - df::cbRecord] + df::offRecordSource) < 0) {
        byteT* const pbLength = &abRecordsP[cbHave - df::cbRecord] + df::offRecordLength;
        df::writeU32F(pbLength, df::readU32F(pbLength) + cb);
      } else {
        byteT ab[df::cbRecord];
        df::writeI32F(ab + df::offRecordSource, df::literalSourceF(cbPool));
        df::writeU32F(ab + df::offRecordLength, cb);
        abRecordsP.insert(abRecordsP.end(), ab, ab + df::cbRecord);
      }
      cbPool += cb;
    }
  }
}
