// How the builder finds a run at the cursor, behind one small contract so that the fast index
// and the exhaustive reference (longestMatchF) are interchangeable and can be compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/newdel.h"
#include "os2/os2.h"

// The contract: for the NEW bytes at pbNewAtP with cbRemainP bytes left, report what
// longestMatchF reports whenever that run is 9 bytes or longer (the longest run from OLD
// start positions 0 to OLD size - 2, each capped at the OLD bytes left and at cbRemainP; among
// equal runs the lowest position). A run shorter than 9 bytes may be reported as no run.
// pbAtP must be null and cbAtP 0 on entry.
class matchFinderC {
 public:
  virtual ~matchFinderC() = default;
  virtual void findF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                     ULONG cbRemainP) = 0;
};

// The exhaustive search; quadratic, for tests and as the standard the index is held to.
class referenceFinderC : public matchFinderC {
 public:
  referenceFinderC(const byteT* pbOldP, ULONG cbOldP) : pbOld(pbOldP), cbOld(cbOldP) {}
  void findF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP, ULONG cbRemainP) override;

 private:
  const byteT* pbOld;
  ULONG cbOld;
};

// The index over OLD. Built on the first search, given back after the builder's last. A hash
// table of the 8-byte strings at every 2nd OLD position, with long periodic stretches folded;
// a bucket with many entries is scanned until that grows costly, then sorted once into suffix
// order. On varied OLD, a sparser table
// of the 6-byte strings at every 4th position, which gives way to the first when it meets a
// long bucket. On OLD that repeats itself all over, a suffix array of all of OLD with a
// range-minimum structure. A cheap look at OLD chooses; every one answers exactly, so the
// choice only changes the time taken.
class oldIndexC : public matchFinderC {
 public:
  // The index's arrays: sized by OLD (up to 4 bytes per OLD byte, more than tracked
  // allocation's 32-bit count can describe) and never leaving this object. Large ones start on
  // a huge-page boundary, so that each first touch fills 2 MiB rather than 4 KiB.
  struct freeS {
    void operator()(void* pvP) const;
  };
  template <typename T>
  using arrayT = std::unique_ptr<T[], freeS>;

  // table: 8-byte entries at every 2nd position, long buckets sorted. sparseTable: 6-byte
  // entries at every 4th position, for varied OLD; it turns into the table when it meets a
  // long bucket. tableSorted: the table, with every bucket of two or more entries sorted at its
  // first search (for tests of the sorted buckets on small inputs).
  enum class modeT { automatic, table, suffixArray, tableSorted, sparseTable };

  // Building the table, an OLD of up to cbRehashMax bytes is hashed again for the second round
  // of placing its entries rather than having each entry's bucket kept from the first; tests
  // pass 0 to take the large OLD's way on small inputs.
  static constexpr uint64_t cbRehashMaxDefault = uint64_t{8} << 20;
  oldIndexC(const byteT* pbOldP, ULONG cbOldP, modeT modeP = modeT::automatic,
            uint64_t cbRehashMaxP = cbRehashMaxDefault);
  ~oldIndexC() override;
  void findF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP, ULONG cbRemainP) override;

  // What the index became (automatic until the first search); for tests and the benchmark.
  modeT modeF() const { return mode; }
  // How many buckets of the table were sorted so far; for tests and the benchmark.
  uint32_t cntSortedBucketsF() const;

  // A periodic stretch of OLD: OLD[ibStart, ibEnd) repeats with period cbPeriod, and the byte
  // at ibEnd (if any) breaks it.
  struct stretchS {
    uint32_t ibStart;
    uint32_t ibEnd;
    uint32_t cbPeriod;
  };

  // A sorted bucket: its entries other than those in folded stretches, in suffix order (in
  // place in the table), the same entries ordered by the byte before them and then by suffix,
  // and the lowest-position structures of both orders.
  struct sortedS;

  // Room for the small arrays of sorted buckets, taken in growing chunks and given back with
  // the index: a block of its own for each would be paged in anew each time.
  struct arenaS {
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

 private:
  void findStretchesF();
  modeT chooseF() const;
  void buildTableF();
  void buildSuffixArrayF();
  void buildPairsF();
  bool findInTableF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP, ULONG cbRemainP);
  void findInSuffixArrayF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                          ULONG cbRemainP);
  sortedS* sortedBucketF(uint32_t bP, uint32_t tagP);
  const stretchS* stretchAtF(uint64_t jP) const;
  // The byte before OLD position jP, 256 for position 0.
  uint32_t prevF(int32_t jP) const { return jP ? pbOld[jP - 1] : 256u; }
  void releaseF();

  const byteT* pbOld;
  ULONG cbOld;
  modeT mode;
  uint64_t cbRehashMax;
  bool fBuilt = false;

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
  arrayT<uint32_t> piWatch;
  std::vector<std::unique_ptr<sortedS>> aSorted;
  arenaS arena;
  arrayT<unsigned __int128> aSortKey;   // room for the keys of a bucket being sorted, twice
  arrayT<int32_t> aSortPosition;         // and for its positions
  uint32_t cntSortKeys = 0;
  uint32_t cntSorted = 0;
  // Suffix array, where suffixes start by their first two bytes, and its range minima.
  arrayT<int32_t> piSuffix;
  arrayT<uint32_t> piPairStart;
  // Pairs that begin many suffixes are split once more, by the third byte: per such pair (its
  // slot, 1 up, in piPairSlot), 258 starts: the two-byte suffix, then each third byte, then
  // the end.
  arrayT<uint32_t> piPairSlot;
  arrayT<uint32_t> piTripleStart;
  rangeMinS rangeMin;
};

class progressC;

enum class builtT;

// deltaFromPBF with a chosen finder; deltaFromPBF is this with an oldIndexC over OLD. A finder
// whose memory runs out throws std::bad_alloc, which the build turns into builtT::noMemory.
builtT deltaWithFinderF(byteT*& pbDeltaP, ULONG& cbDeltaP, const byteT* pbNewP, ULONG cbNewP,
                        const FILESTATUS3& infoP, const byteT* pbOldP, ULONG cbOldP,
                        ULONG authorIdP, matchFinderC& finderP, progressC& progressP);
