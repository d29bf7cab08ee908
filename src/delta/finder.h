// How the builder finds a run at the cursor, behind one small contract so that the fast index
// and the exhaustive reference (longestMatchF) are interchangeable and can be compared.
#pragma once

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

// The index over OLD. Built on the first search, at most once: a hash table of 6-byte keys at
// every 4th OLD position, with long periodic stretches folded, when OLD looks varied apart from
// such stretches; a suffix array with a range-minimum structure when it is repetitive otherwise
// (or when a search of the table meets too many candidates). Either answers exactly; the
// choice only changes the time taken.
class oldIndexC : public matchFinderC {
 public:
  enum class modeT { automatic, table, suffixArray };

  oldIndexC(const byteT* pbOldP, ULONG cbOldP, modeT modeP = modeT::automatic);
  ~oldIndexC() override;
  void findF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP, ULONG cbRemainP) override;

  // What the index became (automatic until the first search); for tests and the benchmark.
  modeT modeF() const { return mode; }

  // A periodic stretch of OLD: OLD[ibStart, ibEnd) repeats with period cbPeriod, and the byte
  // at ibEnd (if any) breaks it.
  struct stretchS {
    uint32_t ibStart;
    uint32_t ibEnd;
    uint32_t cbPeriod;
  };

 private:
  void findStretchesF();
  void buildTableF();
  void buildSuffixArrayF();
  void buildPairsF();
  bool findInTableF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP, ULONG cbRemainP);
  void findInSuffixArrayF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                          ULONG cbRemainP);
  int32_t lowestPositionF(uint32_t iFirstP, uint32_t iEndP) const;

  const byteT* pbOld;
  ULONG cbOld;
  modeT mode;
  bool fBuilt = false;

  // Index arrays hold up to 4 bytes per OLD byte (more than tracked allocation's 32-bit count
  // can describe for large files) and never leave this object, so they are plain heap arrays.
  // Table: heads of the hash buckets and, per key (entry e: OLD position 4e), the next entry
  // in its bucket; buckets list positions in ascending order.
  std::unique_ptr<int32_t[]> piHead;
  std::unique_ptr<int32_t[]> piNext;
  uint32_t cntHeadBits = 0;
  std::vector<stretchS> aStretch;   // ascending, not overlapping
  // Suffix array, where suffixes start by their first two bytes, and the range minima of the
  // suffix array: minima of blocks, then a sparse table over the block minima.
  std::unique_ptr<int32_t[]> piSuffix;
  std::unique_ptr<uint32_t[]> piPairStart;
  // Pairs that begin many suffixes are split once more, by the third byte: per such pair (its
  // slot, 1 up, in piPairSlot), 258 starts: the two-byte suffix, then each third byte, then
  // the end.
  std::unique_ptr<uint32_t[]> piPairSlot;
  std::unique_ptr<uint32_t[]> piTripleStart;
  std::unique_ptr<int32_t[]> piBlockMin;
  uint32_t cntBlocks = 0;
  uint32_t cntLevels = 0;
};

class progressC;

// deltaFromPBF with a chosen finder; deltaFromPBF is this with an oldIndexC over OLD.
void deltaWithFinderF(byteT*& pbDeltaP, ULONG& cbDeltaP, const byteT* pbNewP, ULONG cbNewP,
                      const FILESTATUS3& infoP, const byteT* pbOldP, ULONG cbOldP,
                      ULONG authorIdP, matchFinderC& finderP, progressC& progressP);
