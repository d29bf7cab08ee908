// The index over OLD, inside: what its strategies share. index.cpp holds the front (the look at
// OLD that chooses, the periodic stretches, the searches' dispatch), index_table.cpp the hash
// tables, index_suffix.cpp the suffix array, index_sorted.cpp the suffix sorting, the sorted
// searches and the range minima that the table's sorted buckets and the suffix array share.
//
// Only runs of builderPolicy::cbCopyMin (9) bytes or more matter to the builder. The table holds
// the 8 bytes at every 2nd OLD position (an entry), hashed into buckets of a few entries each,
// positions ascending per bucket. A run of 9 bytes or more from j holds the entry at j (j even)
// or at j + 1 (j odd), so a search looks up the buckets of the NEW bytes at the cursor and one
// byte on, and every candidate is verified and measured byte-exactly. Every 2nd position makes
// the table twice as fast to fill and half the size of one of every position.
//
// A short bucket is scanned. Machine code repeats small sequences (padding, zeros, unwind
// idioms) thousands of times, and their buckets get long: such a bucket is scanned until its
// scans have cost 8 times its length (cntScanFactor), then its entries are sorted once into
// suffix order, and from then on a binary search finds the longest run and a range-minimum
// structure its lowest position. For the entries at j + 1 the same entries are ordered by the
// byte before them as well. Most buckets are never sorted, so OLD is never sorted whole.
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
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "delta/finder.h"
#include "delta/policy.h"

namespace oldIndex {

inline constexpr uint32_t cbGram = builderPolicy::cbCopyMin;   // the shortest run looked for
inline constexpr uint32_t cntSparseMax = 64;    // a longer bucket turns a sparse table into a table
// Buckets: a power of two, cntEntries / cntBucketLoad or a little more. Fewer buckets than
// entries keep the table small; most entries of machine code share their bucket with copies of
// the same string anyway.
inline constexpr uint32_t cntBucketLoad = 16;
inline constexpr uint32_t cntShortMax = 16;     // buckets of up to this many entries are only scanned
inline constexpr uint32_t cntPrefetchMax = 64;  // buckets whose candidates are asked for at once
inline constexpr uint32_t cntScanFactor = 8;    // scans of a bucket cost this times its length: sorted
inline constexpr uint32_t cntHeavy = 1024;  // a scan of a bucket reading OLD this often sorts it
inline constexpr uint32_t cntScanAhead = 16;    // a long bucket's candidates, asked for ahead
inline constexpr uint32_t cntSampleMax = 1 << 14;
inline constexpr uint32_t cntSparseShare = 256;  // samples per repeated one up to which OLD is varied
inline constexpr uint64_t cbSuffixArrayMin = 1 << 20;   // smaller OLD is never given the suffix array
inline constexpr uint32_t cntSuffixShift = 8;   // suffix-array entries per block of the range minima
inline constexpr uint32_t cntBucketShift = 5;   // sorted-bucket entries per block of the range minima
inline constexpr uint32_t cntTripleMin = 2048;  // pairs beginning more suffixes are split by a 3rd byte
inline constexpr uint32_t cntPairMin = 1 << 16; // OLD sizes from which searches start from a pair
inline constexpr uint32_t cbPeriodMax = 32;     // periods of the stretches the table folds
inline constexpr uint32_t cbStretchMin = 512;   // shorter periodic stretches stay in the table
inline constexpr uint32_t cbStretchStep = 128;  // how far apart stretches are looked for
inline constexpr uint32_t cbStretchBlockShift = 8;   // blocks of OLD marked where stretches lie
inline constexpr uint32_t cntSortSmall = 16;    // groups this small are sorted by insertion
inline constexpr uint32_t cntRadixMin = 64;     // groups larger than this are split by bytes
inline constexpr uint32_t cntPrevStartMin = 64;  // sorted buckets from which a byte's group is looked up
inline constexpr uint32_t cntPartEntries = 1 << 15;   // entries of one partition of the table's sort
inline constexpr uint64_t cntThreadEntriesMin = 1 << 18;   // entries worth a thread of the table's build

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

inline constexpr uint64_t cbArenaFirst = 64u << 10;   // the first chunk for sorted buckets' arrays
inline constexpr uint64_t cbArenaMax = 8u << 20;      // the largest chunk, unless one array is larger

// The index's arrays: sized by OLD (up to 4 bytes per OLD byte, more than tracked allocation's
// 32-bit count can describe) and never leaving the index. Large ones start on a huge-page
// boundary, so that each first touch fills 2 MiB rather than 4 KiB.
struct freeS {
  void operator()(void* pvP) const { DosFreeMem(pvP); }
};
template <typename T>
using arrayT = std::unique_ptr<T[], freeS>;

// Not value-initialised: the builders fill every entry. A heap that cannot hold it is the
// builder's to report, as every other allocation of the index reports it (std::bad_alloc).
// Through the platform layer, so that tests can make any one of them fail.
template <typename T>
arrayT<T> arrayF(uint64_t cntP, bool fZeroP = false) {
  const uint64_t cb = std::max<uint64_t>(cntP, 1) * sizeof(T);
  void* pv = nullptr;
  if (DosAllocMemLF(&pv, cb, fZeroP)) throw std::bad_alloc();
  // Only its whole huge pages are advised: a last partial one would count in full. (A zeroed
  // block was advised before it was written.)
  if (!fZeroP && cb >= cbHugePage) DosAdviseBigBlockF(pv, cb & ~(cbHugePage - 1));
  return arrayT<T>(static_cast<T*>(pv));
}

// An array its builder fills whole at once: its small pages are mapped in one call.
template <typename T>
arrayT<T> filledArrayF(uint64_t cntP) {
  arrayT<T> a = arrayF<T>(cntP);
  DosPopulateF(a.get(), std::max<uint64_t>(cntP, 1) * sizeof(T));
  return a;
}

// Zeroed. A small array is left to the system to zero (pages nobody writes cost nothing); a
// large one is zeroed on huge pages, a few faults instead of one for each page written.
template <typename T>
arrayT<T> zeroArrayF(uint64_t cntP) {
  return arrayF<T>(cntP, true);
}

// Room for sorting a bucket: a key per position, and as much again for the radix passes.
struct sortRoomS {
  unsigned __int128* aKey;
  unsigned __int128* aKeyOut;
  int32_t* piOut;
};

// Sorts OLD positions piP[0, cntP) by their suffixes (index_sorted.cpp).
void sortSuffixesF(const byteT* pbOldP, uint64_t cbOldP, int32_t* piP, uint32_t cntP,
                   const sortRoomS& roomP);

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
                   uint64_t cbMinP);

// A periodic stretch of OLD: OLD[ibStart, ibEnd) repeats with period cbPeriod, and the byte at
// ibEnd (if any) breaks it.
struct stretchS {
  uint32_t ibStart;
  uint32_t ibEnd;
  uint32_t cbPeriod;
};

// Room for the small arrays of sorted buckets, taken in growing chunks and given back with the
// index: a block of its own for each would be paged in anew each time. With pMtx, takes from
// several threads are one at a time.
struct arenaS {
  std::mutex* pMtx = nullptr;
  std::vector<arrayT<std::byte>> aChunk;
  std::byte* pbNext = nullptr;
  uint64_t cbLeft = 0;
  uint64_t cbChunkLast = 0;
  template <typename T>
  T* takeF(uint64_t cntP) {
    return static_cast<T*>(takeBytesF(cntP * sizeof(T)));
  }
  void* takeBytesF(uint64_t cbP);
};

// OLD positions in suffix order (all of OLD, or a sorted bucket) with the minima of their
// blocks, for the lowest position in an interval.
struct rangeMinS {
  const int32_t* pi = nullptr;
  uint32_t cnt = 0;
  uint32_t cntShift = 0;   // entries per block: 2^cntShift
  uint32_t cntBlocks = 0;
  int32_t* piBlockMin = nullptr;   // level l: minimum of 2^l blocks from each block
  arrayT<int32_t> aBlockMin;       // where piBlockMin is, unless it is in an arena
  // The minima go into pArenaP if given, else into a block of their own.
  void buildF(const int32_t* piP, uint32_t cntP, uint32_t cntShiftP, arenaS* pArenaP = nullptr);
  int32_t lowestF(uint32_t iFirstP, uint32_t iEndP) const;
};

// A sorted bucket: its entries other than those in folded stretches, in suffix order (in place
// in the table), the same entries ordered by the byte before them and then by suffix, and the
// lowest-position structures of both orders.
struct sortedS {
  // The bucket's entries: in place in the table, or a copy of them when several threads search
  // (the table's entries then never change while they are read).
  int32_t* pi = nullptr;
  uint32_t cntSorted = 0;   // the bucket's first entries, in suffix order; then its stretches'
  rangeMinS rangeMin;
  // The same positions ordered by the byte before them (position 0, which has none, last),
  // then by suffix; in a large bucket, where each byte's group begins (in a small one, a
  // binary search finds it).
  int32_t* piByPrev = nullptr;
  uint32_t* piPrevStart = nullptr;
  rangeMinS rangeMinByPrev;
};

}  // namespace oldIndex

// The index as built for one mode; oldIndexC makes it at the first search and drops it whole
// at doneF or when a sparse table gives way.
class oldIndexC::stateC {
 public:
  // modeP: the owner's mode, which the look at OLD settles; cntSortedP: the owner's count of
  // sorted buckets, kept past the state; cntThreadsP: threads that may build it.
  stateC(const byteT* pbOldP, ULONG cbOldP, modeT& modeP, uint64_t cbRehashMaxP,
         uint32_t& cntSortedP, ULONG cntThreadsP);
  // False: a sparse table met a long bucket, and the table must take over.
  bool findF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP, ULONG cbRemainP);
  // Searches from several threads at once from now on. False: this is a sparse table with a
  // long bucket, which a search could meet; the table must take over first.
  bool shareF();

 private:
  template <typename T>
  using arrayT = oldIndex::arrayT<T>;
  using stretchS = oldIndex::stretchS;
  using sortedS = oldIndex::sortedS;

  void findStretchesF();
  modeT chooseF() const;
  void buildTableF(ULONG cntThreadsP);
  void buildSuffixArrayF();
  void buildPairsF();
  bool findInTableF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP, ULONG cbRemainP);
  void findInSuffixArrayF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                          ULONG cbRemainP);
  sortedS* sortedBucketF(uint32_t bP, uint32_t tagP);
  const stretchS* stretchAtF(uint64_t jP) const;
  // The byte before OLD position jP, 256 for position 0.
  uint32_t prevF(int32_t jP) const { return jP ? pbOld[jP - 1] : 256u; }

  const byteT* pbOld;
  ULONG cbOld;
  modeT& mode;
  uint64_t cbRehashMax;
  uint32_t& cntSorted;
  // Searched from several threads: buckets are sorted into copies, each by the thread that
  // claimed it in piWatch (a search that finds it claimed scans it instead, or waits for it
  // when one scan would be long), several at once in rooms of their own, and published
  // through piWatch. mtxSort guards the rooms' use, the arena and aSorted's growth.
  bool fShared = false;
  std::mutex mtxSort;

  // Table: where each bucket's entries begin (one more for the end), and the entries, OLD
  // positions, ascending per bucket until the bucket is sorted.
  arrayT<uint32_t> piBucket;
  arrayT<int32_t> piEntry;
  uint32_t cntBucketBits = 0;
  uint32_t cntStride = 2;   // entries at every 2nd or every 4th OLD position
  std::vector<stretchS> aStretch;   // ascending, not overlapping
  std::vector<uint64_t> aStretchBlock;   // a bit per block of OLD that a stretch touches
  // Per bucket, what scanning it has cost so far (OLD positions read), or once it is sorted,
  // fSortedWatch and where its order is in aSorted.
  static constexpr uint32_t fSortedWatch = 0x80000000u;
  static constexpr uint32_t sortingWatch = fSortedWatch - 1;   // claimed, being sorted
  arrayT<uint32_t> piWatch;
  std::vector<std::unique_ptr<sortedS>> aSorted;
  oldIndex::arenaS arena;   // the sorted buckets' arrays
  // What sorting a bucket takes: room for its keys, twice, and its positions. One room serves
  // one sort at a time.
  struct roomS {
    bool fBusy = false;
    arrayT<unsigned __int128> aSortKey;
    arrayT<int32_t> aSortPosition;
    uint32_t cntSortKeys = 0;
    uint32_t cntTouched = 0;   // keys (of each half) and positions that a sort has used
  };
  std::vector<std::unique_ptr<roomS>> aRoom;
  // Suffix array, where suffixes start by their first two bytes, and its range minima.
  arrayT<int32_t> piSuffix;
  arrayT<uint32_t> piPairStart;
  // Pairs that begin many suffixes are split once more, by the third byte: per such pair (its
  // slot, 1 up, in piPairSlot), 258 starts: the two-byte suffix, then each third byte, then
  // the end.
  arrayT<uint32_t> piPairSlot;
  arrayT<uint32_t> piTripleStart;
  oldIndex::rangeMinS rangeMin;
};
