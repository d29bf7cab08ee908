// How the builder finds a run at the cursor, behind one small contract so that the fast index
// and the exhaustive reference (longestMatchF) are interchangeable and can be compared.
#pragma once

#include <cstdint>
#include <memory>

#include "base/newdel.h"
#include "os2/os2.h"

// The contract: for the NEW bytes at pbNewAtP with cbRemainP bytes left, report what
// longestMatchF reports whenever that run is builderPolicy::cbCopyMin bytes or longer (the
// longest run from OLD start positions 0 to OLD size - 2, each capped at the OLD bytes left and
// at cbRemainP; among equal runs the lowest position). A shorter run may be reported as no run.
// pbAtP must be null and cbAtP 0 on entry. A finder whose memory runs out throws
// std::bad_alloc (see oldIndexC).
class matchFinderC {
 public:
  virtual ~matchFinderC() = default;
  virtual void findF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                     ULONG cbRemainP) = 0;
  // Before the first search: the finder may build what it needs now, on up to cntThreadsP
  // threads (joined before it returns), and with fSharedP it must answer searches from several
  // threads at once from then on, until doneF. Its memory failures throw as findF's do.
  virtual void prepareF(ULONG /*cntThreadsP*/, bool /*fSharedP*/) {}
  // The builder's searches are over: what the finder holds for them may go.
  virtual void doneF() {}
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

// The index over OLD, built at the first search and given back at doneF (a search after that
// builds it again, in the mode chosen before). A hash table of the 8-byte strings at every 2nd
// OLD position, with long periodic stretches folded; a bucket with many entries is scanned
// until that grows costly, then sorted once into suffix order. On varied OLD, a sparser table
// of the 6-byte strings at every 4th position, which gives way to the first when it meets a
// long bucket. On OLD that repeats itself all over, a suffix array of all of OLD with a
// range-minimum structure. A cheap look at OLD chooses; every one answers exactly, so the
// choice only changes the time taken.
//
// Its memory failures are std::bad_alloc, not a result: the index allocates at its first
// search, deep inside the strategy being built, in its own arrays, in standard containers and
// inside the suffix sorter, all of which report that way; the builder's one catch around the
// search turns it into builtT::noMemory, and every search in between stays free of a result
// that is nearly never anything but done.
class oldIndexC : public matchFinderC {
 public:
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
  void prepareF(ULONG cntThreadsP, bool fSharedP) override;
  void doneF() override;

  // What the index became (automatic until the first search); for tests and the benchmark.
  modeT modeF() const { return mode; }
  // How many buckets of the table were sorted so far; for tests and the benchmark.
  uint32_t cntSortedBucketsF() const { return cntSorted; }

  class stateC;   // the built index: delta/index.h, for the index's own files

 private:
  const byteT* pbOld;
  ULONG cbOld;
  modeT mode;
  uint64_t cbRehashMax;
  uint32_t cntSorted = 0;
  std::unique_ptr<stateC> pState;
};
