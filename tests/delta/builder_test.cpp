#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "base/fixture.h"
#include "delta/helpers.h"

namespace df = deltaFormat;

// The index modes by name, for the table's test names and for GoogleTest's printer, which
// argument-dependent lookup finds only in oldIndexC's own (the global) namespace.
static const char* modeTextF(oldIndexC::modeT modeP) {
  switch (modeP) {
    case oldIndexC::modeT::table: return "Table";
    case oldIndexC::modeT::suffixArray: return "SuffixArray";
    case oldIndexC::modeT::tableSorted: return "TableSorted";
    case oldIndexC::modeT::sparseTable: return "SparseTable";
    default: return "Automatic";
  }
}
static void PrintTo(oldIndexC::modeT modeP, std::ostream* pOsP) { *pOsP << modeTextF(modeP); }

namespace {

class BuilderTest : public ::testing::Test {
 protected:
  quietConsoleS quiet;
};

// OLD of cbP random bytes: no 9-byte string occurs twice (as good as certain), and the byte
// 0xFF never occurs.
bytesT distinctOldF(size_t cbP) {
  std::mt19937 rng(42);
  return randomBytesF(rng, cbP, 255);
}

TEST_F(BuilderTest, HeaderCarriesVersionAuthorSizesAndStatus) {
  const bytesT abOld = distinctOldF(1000);
  const bytesT abNew(abOld.begin() + 10, abOld.begin() + 500);
  const bytesT abDelta = buildF(abNew, abOld, nullptr, 0xA1B2C3D4);
  ASSERT_GE(abDelta.size(), df::offRecordsV3);
  EXPECT_TRUE(df::hasMagicF(abDelta.data(), abDelta.size()));
  EXPECT_EQ(df::readU32F(&abDelta[df::offVersion]), 3u);
  EXPECT_EQ(df::readU32F(&abDelta[df::offAuthorId]), 0xA1B2C3D4u);
  EXPECT_EQ(df::readU32F(&abDelta[df::offOldSize]), 1000u);
  EXPECT_EQ(df::readU32F(&abDelta[df::offNewSize]), 490u);
  const FILESTATUS3 info = statusF(490);
  EXPECT_EQ(std::memcmp(&abDelta[df::offStatus], &info, df::cbStatus), 0);
  EXPECT_EQ(recordsF(abDelta), (std::vector<recordS>{{10, 490}}));
  EXPECT_EQ(abDelta.size(), 75u);
}

TEST_F(BuilderTest, ThreeHundredLiteralBytesFormOneRun) {
  const bytesT abOld = distinctOldF(1000);
  const bytesT abNew(300, 0xFF);   // a byte OLD lacks
  const bytesT abDelta = buildF(abNew, abOld);
  EXPECT_EQ(recordsF(abDelta), (std::vector<recordS>{{-1, 300}}));
  EXPECT_EQ(abDelta.size(), 375u);
  EXPECT_TRUE(std::equal(abNew.begin(), abNew.end(), abDelta.begin() + 75));
}

TEST_F(BuilderTest, RunStartingInsideALiteralChunkIsNotSeen) {
  const bytesT abOld = distinctOldF(1000);
  bytesT abNew{0xFF};
  abNew.insert(abNew.end(), abOld.begin(), abOld.begin() + 999);
  const bytesT abDelta = buildF(abNew, abOld);
  EXPECT_EQ(recordsF(abDelta), (std::vector<recordS>{{-1, 128}, {127, 872}}));
  EXPECT_EQ(abDelta.size(), 211u);
}

TEST_F(BuilderTest, NewAPrefixOfOldIsOneCopy) {
  const bytesT abOld = distinctOldF(1000);
  const bytesT abNew(abOld.begin(), abOld.begin() + 9);
  const bytesT abDelta = buildF(abNew, abOld);
  EXPECT_EQ(recordsF(abDelta), (std::vector<recordS>{{0, 9}}));
  EXPECT_EQ(abDelta.size(), 75u);
}

TEST_F(BuilderTest, NineByteRunIsCopiedEightByteRunIsNot) {
  const bytesT abOld = distinctOldF(1000);
  for (size_t cbRun : {8u, 9u}) {
    bytesT abNew(abOld.begin() + 300, abOld.begin() + 300 + cbRun);
    abNew.insert(abNew.end(), 200, 0xFF);
    const bytesT abDelta = buildF(abNew, abOld);
    if (cbRun == 9)
      EXPECT_EQ(recordsF(abDelta), (std::vector<recordS>{{300, 9}, {-1, 200}}));
    else
      EXPECT_EQ(recordsF(abDelta), (std::vector<recordS>{{-1, 208}}));
  }
}

TEST_F(BuilderTest, TieGoesToTheLowestOldPosition) {
  std::mt19937 rng(3);
  const bytesT abBlock = randomBytesF(rng, 64, 255);
  bytesT abOld = randomBytesF(rng, 500, 255);
  for (size_t off : {400u, 100u, 250u})
    std::copy(abBlock.begin(), abBlock.end(), abOld.begin() + off);
  const bytesT abDelta = buildF(abBlock, abOld);
  EXPECT_EQ(recordsF(abDelta), (std::vector<recordS>{{100, 64}}));
}

TEST_F(BuilderTest, NewUnderNineBytesIsOneLiteral) {
  const bytesT abOld = distinctOldF(100);
  for (size_t cb = 1; cb < 9; ++cb) {
    const bytesT abNew(abOld.begin(), abOld.begin() + cb);
    const bytesT abDelta = buildF(abNew, abOld);
    EXPECT_EQ(abDelta.size(), 75 + cb);
    EXPECT_EQ(recordsF(abDelta), (std::vector<recordS>{{-1, static_cast<uint32_t>(cb)}}));
  }
}

TEST_F(BuilderTest, OldOfOneByteGivesOneLiteral) {
  const bytesT abOld{7};
  const bytesT abNew(1000, 7);
  EXPECT_EQ(recordsF(buildF(abNew, abOld)), (std::vector<recordS>{{-1, 1000}}));
}

// Records what the builder reports: each remaining count, then -1 for the closing call.
struct recordedProgressC final : progressC {
  void remainF(ULONG cbRemainP) override { aCalls.push_back(cbRemainP); }
  void closeF() override { aCalls.push_back(-1); }
  std::vector<int64_t> aCalls;
};

TEST_F(BuilderTest, ProgressShowsRemainingBytesThenCloses) {
  const bytesT abOld = distinctOldF(1000);
  bytesT abNew(300, 0xFF);
  abNew.insert(abNew.end(), abOld.begin(), abOld.begin() + 50);
  seam::captureConsoleF(true);
  recordedProgressC progress;
  buildF(abNew, abOld, nullptr, 0, &progress);
  // Every search starts on 0xFF, which OLD lacks: chunks of 128, 128 and the last 94 bytes.
  EXPECT_EQ(progress.aCalls, (std::vector<int64_t>{350, 222, 94, -1}));
  EXPECT_EQ(seam::consoleF(), "") << "the engine writes nothing itself";
}

TEST_F(BuilderTest, ProgressBeforeEverySearch) {
  const bytesT abOld = distinctOldF(1000);
  bytesT abNew(abOld.begin(), abOld.begin() + 100);
  abNew.push_back(0xFF);
  abNew.insert(abNew.end(), abOld.begin() + 500, abOld.begin() + 600);
  recordedProgressC progress;
  const bytesT abDelta = buildF(abNew, abOld, nullptr, 0, &progress);
  EXPECT_EQ(recordsF(abDelta), (std::vector<recordS>{{0, 100}, {-1, 101}}));
  EXPECT_EQ(progress.aCalls, (std::vector<int64_t>{201, 101, -1}));
}

// A build whose progress asks it to stop at the k-th step ends there, holding nothing, its
// progress closed; asked after the last step, it stops all the same.
TEST_F(BuilderTest, ProgressThatStopsCancelsTheBuild) {
  struct stoppingProgressC final : progressC {
    void remainF(ULONG) override { ++cntSteps; }
    void closeF() override { fClosed = true; }
    bool stopF() override { return cntSteps >= cntStop; }
    unsigned cntSteps = 0, cntStop = 0;
    bool fClosed = false;
  };
  const bytesT abOld = distinctOldF(1000);
  const bytesT abNew(300, 0xFF);   // three searches
  const FILESTATUS3 info = statusF(300);
  for (unsigned cntStop : {1u, 2u, 3u}) {
    stoppingProgressC progress;
    progress.cntStop = cntStop;
    byteT* pbDelta = nullptr;
    ULONG cbDelta = 0;
    EXPECT_EQ(deltaFromPBF(pbDelta, cbDelta, abNew.data(), 300, info, abOld.data(), 1000, 0,
                           progress),
              builtT::cancelled);
    EXPECT_EQ(pbDelta, nullptr);
    EXPECT_EQ(cbDelta, 0u);
    EXPECT_EQ(progress.cntSteps, cntStop);
    EXPECT_TRUE(progress.fClosed);
  }
}

// A compact build heard the stop after its parse, or during its check against the exact
// delta, on one thread or two (NEW large enough for the check's walk to split): cancelled, with
// nothing made.
TEST_F(BuilderTest, ProgressThatStopsCancelsTheCompactBuild) {
  struct stoppingProgressC final : progressC {
    void closeF() override { fClosed = true; }
    bool stopF() override { return ++cntAsked >= cntStop; }
    unsigned cntAsked = 0, cntStop = 0;
    bool fClosed = false;
  };
  std::mt19937 rng(9);
  const bytesT abOld = randomBytesF(rng, 1 << 20);
  bytesT abNew = abOld;
  for (size_t at = 500; at < abNew.size(); at += 700) abNew[at] ^= 0x33;
  const FILESTATUS3 info = statusF(static_cast<ULONG>(abNew.size()));
  for (ULONG cntThreads : {1u, 2u}) {
    for (unsigned cntStop : {1u, 2u, 3u, 200u}) {
      SCOPED_TRACE(std::to_string(cntThreads) + " threads, stop at " + std::to_string(cntStop));
      stoppingProgressC progress;
      // The parse asks now and then, and once at its end; the 200th ask is the check's.
      progress.cntStop = cntStop;
      buildOptionsS options;
      options.fCompact = true;
      options.cntThreads = cntThreads;
      options.cbPartMin = splitWalk::cbPartMinDefault;   // threads even on this small input
      byteT* pbDelta = nullptr;
      ULONG cbDelta = 0;
      EXPECT_EQ(deltaFromPBF(pbDelta, cbDelta, abNew.data(), static_cast<ULONG>(abNew.size()),
                             info, abOld.data(), static_cast<ULONG>(abOld.size()), 0, progress,
                             options),
                builtT::cancelled);
      EXPECT_EQ(pbDelta, nullptr);
      EXPECT_EQ(cbDelta, 0u);
      EXPECT_TRUE(progress.fClosed);
    }
  }
}

// ---- Byte-identity of the index with the exhaustive search ----

struct caseS {
  const char* pbName;
  bytesT abNew;
  bytesT abOld;
};

void editF(std::mt19937& rngP, bytesT& abP, unsigned cntEditsP, unsigned cntSymbolsP = 256) {
  for (unsigned e = 0; e < cntEditsP && !abP.empty(); ++e) {
    const size_t at = rngP() % abP.size();
    const size_t cb = 1 + rngP() % 40;
    switch (rngP() % 3) {
      case 0: {
        const bytesT ab = randomBytesF(rngP, cb, cntSymbolsP);
        abP.insert(abP.begin() + at, ab.begin(), ab.end());
        break;
      }
      case 1:
        abP.erase(abP.begin() + at, abP.begin() + std::min(abP.size(), at + cb));
        break;
      default:
        for (size_t i = at; i < std::min(abP.size(), at + cb); ++i)
          abP[i] = static_cast<byteT>(rngP() % cntSymbolsP);
    }
  }
  if (abP.empty()) abP.push_back(1);
}

std::vector<caseS> casesF() {
  std::vector<caseS> a;
  std::mt19937 rng(20240601);
  for (int i = 0; i < 6; ++i) {
    const size_t cbOld = 1 + rng() % 3000;
    a.push_back({"random", randomBytesF(rng, 1 + rng() % 3000), randomBytesF(rng, cbOld)});
  }
  for (unsigned sym = 1; sym <= 4; ++sym)
    for (int i = 0; i < 3; ++i) {
      bytesT abOld = randomBytesF(rng, 200 + rng() % 2000, sym);
      bytesT abNew = randomBytesF(rng, 200 + rng() % 2000, sym);
      a.push_back({"alphabet", abNew, abOld});
      bytesT abEdited = abOld;
      editF(rng, abEdited, 10, sym);
      a.push_back({"alphabet-edited", abEdited, abOld});
    }
  for (size_t cb : {9u, 100u, 1000u, 2000u}) {
    bytesT abZero(cb, 0);
    bytesT abNew(cb + rng() % 500, 0);
    a.push_back({"zeros", abNew, abZero});
    editF(rng, abNew, 6);
    a.push_back({"zeros-edited", abNew, abZero});
    a.push_back({"zeros-longer-old", bytesT(cb / 2 + 1, 0), abZero});
  }
  for (unsigned sym : {2u, 3u, 40u, 256u}) {
    // Long enough for the suffix array's tables of byte pairs and of third bytes.
    const bytesT abOld = randomBytesF(rng, 70000, sym);
    bytesT abNew = abOld;
    editF(rng, abNew, 30, sym);
    a.push_back({"alphabet-large", abNew, abOld});
  }
  for (size_t cbPeriod : {2u, 3u, 7u, 16u, 100u}) {
    const bytesT abPattern = randomBytesF(rng, cbPeriod);
    bytesT abOld;
    while (abOld.size() < 1500) abOld.insert(abOld.end(), abPattern.begin(), abPattern.end());
    bytesT abNew = abOld;
    editF(rng, abNew, 8);
    a.push_back({"pattern", abNew, abOld});
  }
  {
    // Long repeats: OLD holds one block many times over, with a few changes between copies.
    const bytesT abBlock = randomBytesF(rng, 300);
    bytesT abOld;
    for (int k = 0; k < 10; ++k) {
      bytesT ab = abBlock;
      ab[rng() % ab.size()] ^= 1;
      abOld.insert(abOld.end(), ab.begin(), ab.end());
    }
    bytesT abNew(abBlock);
    abNew.insert(abNew.end(), abOld.begin() + 1000, abOld.end());
    a.push_back({"repeats", abNew, abOld});
  }
  for (int i = 0; i < 4; ++i) {
    const bytesT abOld = randomBytesF(rng, 50 + rng() % 1000);
    // Runs that reach OLD's end, with more NEW behind them.
    const size_t at = rng() % abOld.size();
    bytesT abNew(abOld.begin() + at, abOld.end());
    abNew.insert(abNew.end(), abOld.begin(), abOld.end());
    a.push_back({"to-old-end", abNew, abOld});
    a.push_back({"prefix", bytesT(abOld.begin(), abOld.begin() + 1 + rng() % abOld.size()), abOld});
    bytesT abEdited = abOld;
    editF(rng, abEdited, 5);
    a.push_back({"edited", abEdited, abOld});
  }
  for (size_t cbOld : {1u, 2u})
    for (unsigned sym : {1u, 2u}) {
      const bytesT abOld = randomBytesF(rng, cbOld, sym);
      a.push_back({"tiny-old", randomBytesF(rng, 300, sym), abOld});
    }
  for (size_t cbOld = 9; cbOld <= 16; ++cbOld) {
    // Runs that end exactly at OLD's end, found through every offset of the table's keys.
    const bytesT abOld = randomBytesF(rng, cbOld, 3);
    for (size_t at = 0; at + 9 <= cbOld; ++at) {
      bytesT abNew(abOld.begin() + at, abOld.end());
      abNew.insert(abNew.end(), abOld.begin(), abOld.end());
      a.push_back({"small-old", abNew, abOld});
    }
  }
  for (size_t cbPeriod : {1u, 2u, 5u, 13u, 32u, 33u}) {
    // Periodic stretches between other bytes; NEW takes runs of the pattern of many lengths,
    // some of which go on past a stretch's end into what follows it.
    const bytesT abPattern = randomBytesF(rng, cbPeriod);
    auto periodicF = [&](size_t cbP, size_t phaseP) {
      bytesT ab(cbP);
      for (size_t i = 0; i < cbP; ++i) ab[i] = abPattern[(i + phaseP) % cbPeriod];
      return ab;
    };
    bytesT abOld = randomBytesF(rng, 100);
    const size_t ibFirst = abOld.size();
    bytesT ab = periodicF(700 + rng() % 300, 0);
    abOld.insert(abOld.end(), ab.begin(), ab.end());
    const size_t ibFirstEnd = abOld.size();
    ab = randomBytesF(rng, 60);
    abOld.insert(abOld.end(), ab.begin(), ab.end());
    ab = periodicF(600 + rng() % 300, 1);
    abOld.insert(abOld.end(), ab.begin(), ab.end());
    const size_t ibSecondEnd = abOld.size();
    if (rng() % 2) {
      ab = randomBytesF(rng, 40);
      abOld.insert(abOld.end(), ab.begin(), ab.end());
    }
    bytesT abNew;
    for (int k = 0; k < 12; ++k) {
      ab = periodicF(5 + rng() % 900, rng() % cbPeriod);
      abNew.insert(abNew.end(), ab.begin(), ab.end());
      const size_t ibFrom = rng() % 3 == 0 ? ibFirstEnd : rng() % 2 ? ibSecondEnd : ibFirst;
      const size_t cbFrom = std::min<size_t>(rng() % 50, abOld.size() - ibFrom);
      abNew.insert(abNew.end(), abOld.begin() + ibFrom, abOld.begin() + ibFrom + cbFrom);
    }
    // A period above the table's longest is not folded, and its search falls back.
    a.push_back({cbPeriod <= 32 ? "stretches" : "stretches-wide", abNew, abOld});
  }
  for (size_t cbNew = 1; cbNew < 9; ++cbNew) {
    const bytesT abOld = randomBytesF(rng, 20, 2);
    a.push_back({"tiny-new", bytesT(abOld.begin(), abOld.begin() + cbNew), abOld});
  }
  {
    // Ties everywhere: every 16 bytes of OLD repeat one 16-byte block, NEW asks for it.
    const bytesT abBlock = randomBytesF(rng, 16);
    bytesT abOld;
    for (int k = 0; k < 200; ++k) {
      abOld.insert(abOld.end(), abBlock.begin(), abBlock.end());
      abOld.push_back(static_cast<byteT>(k));
    }
    bytesT abNew;
    for (int k = 0; k < 50; ++k) {
      abNew.insert(abNew.end(), abBlock.begin(), abBlock.end());
      abNew.push_back(static_cast<byteT>(rng()));
    }
    a.push_back({"ties", abNew, abOld});
  }
  return a;
}

std::string modeNameF(const ::testing::TestParamInfo<oldIndexC::modeT>& infoP) {
  return modeTextF(infoP.param);
}

class DifferentialTest : public ::testing::TestWithParam<oldIndexC::modeT> {
 protected:
  quietConsoleS quiet;
};

TEST_P(DifferentialTest, IndexFindsWhatTheExhaustiveSearchFinds) {
  for (const caseS& c : casesF()) {
    SCOPED_TRACE(std::string(c.pbName) + " new " + std::to_string(c.abNew.size()) + " old " +
                 std::to_string(c.abOld.size()));
    oldIndexC index(c.abOld.data(), static_cast<ULONG>(c.abOld.size()), GetParam());
    // At every NEW position, not only where the builder searches.
    const size_t cbStep = 1 + c.abNew.size() / 120;
    for (size_t at = 0; at < c.abNew.size(); at += cbStep - (at % 2 ? 0 : cbStep / 2)) {
      const ULONG cbRemain = static_cast<ULONG>(c.abNew.size() - at);
      const byteT* pbRef = nullptr;
      ULONG cbRef = 0;
      longestMatchF(pbRef, cbRef, c.abOld.data(), static_cast<ULONG>(c.abOld.size()),
                    c.abNew.data() + at, cbRemain);
      const byteT* pbIdx = nullptr;
      ULONG cbIdx = 0;
      index.findF(pbIdx, cbIdx, c.abNew.data() + at, cbRemain);
      if (cbRef >= 9) {
        ASSERT_EQ(cbIdx, cbRef) << "at " << at;
        ASSERT_EQ(pbIdx - c.abOld.data(), pbRef - c.abOld.data()) << "at " << at;
      } else {
        ASSERT_LT(cbIdx, 9u) << "at " << at;
      }
    }
    oldIndexC indexForBuild(c.abOld.data(), static_cast<ULONG>(c.abOld.size()), GetParam());
    const bytesT abDelta = buildF(c.abNew, c.abOld, &indexForBuild);
    ASSERT_EQ(abDelta, buildReferenceF(c.abNew, c.abOld));
    const appliedS r = rebuiltF(abDelta, c.abOld);
    ASSERT_TRUE(r.fDoneF());
    ASSERT_EQ(r.abNew, c.abNew);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DifferentialTest,
                         ::testing::Values(oldIndexC::modeT::automatic, oldIndexC::modeT::table,
                                           oldIndexC::modeT::suffixArray,
                                           oldIndexC::modeT::tableSorted,
                                           oldIndexC::modeT::sparseTable),
                         modeNameF);

// The table's entries placed the way a large OLD has them placed (each entry's bucket kept
// from the first round) answer as the reference does too.
TEST_F(BuilderTest, TablePlacedAsForALargeOldAgreesWithTheReference) {
  for (const caseS& c : casesF()) {
    SCOPED_TRACE(std::string(c.pbName) + " new " + std::to_string(c.abNew.size()) + " old " +
                 std::to_string(c.abOld.size()));
    oldIndexC index(c.abOld.data(), static_cast<ULONG>(c.abOld.size()), oldIndexC::modeT::table,
                    0);
    ASSERT_EQ(buildF(c.abNew, c.abOld, &index), buildReferenceF(c.abNew, c.abOld));
  }
}

TEST_F(BuilderTest, RandomPairsAgreeWithTheReference) {
  std::mt19937 rng(99);
  for (int i = 0; i < 40; ++i) {
    const unsigned sym = 1 + rng() % 6;
    const bytesT abOld = randomBytesF(rng, 1 + rng() % 1500, sym);
    bytesT abNew = rng() % 2 ? abOld : randomBytesF(rng, 1 + rng() % 1500, sym);
    editF(rng, abNew, rng() % 10, sym);
    ASSERT_EQ(buildF(abNew, abOld), buildReferenceF(abNew, abOld)) << "pair " << i;
  }
}

// Compact deltas: NEW back from every case of the corpus and from edited random pairs, the same
// bytes every time, and never larger than the exact delta.
TEST_F(BuilderTest, CompactDeltaRebuildsNewAndIsNoLargerThanTheExact) {
  std::vector<caseS> aCase = casesF();
  std::mt19937 rng(77);
  for (int i = 0; i < 40; ++i) {
    const unsigned sym = 1 + rng() % 6;
    const bytesT abOld = randomBytesF(rng, 1 + rng() % 5000, i % 2 ? sym : 256);
    bytesT abNew = rng() % 2 ? abOld : randomBytesF(rng, 1 + rng() % 5000, sym);
    editF(rng, abNew, rng() % 40, sym);
    aCase.push_back({"random-pair", abNew, abOld});
  }
  // Runs of one byte and of a short pattern long enough that their keys fill buckets past
  // what is sorted, and runs longer than candidates are compared by.
  for (const size_t cbPeriod : {size_t{1}, size_t{13}}) {
    const bytesT abUnit = randomBytesF(rng, cbPeriod);
    bytesT abOld;
    while (abOld.size() < (1200u << 10)) abOld.insert(abOld.end(), abUnit.begin(), abUnit.end());
    bytesT abNew = abOld;
    for (size_t at = 1000; at < abNew.size(); at += 50000 + rng() % 50000) abNew[at] ^= 0x5A;
    aCase.push_back({cbPeriod == 1 ? "one-byte-run" : "pattern-run", abNew, abOld});
  }
  for (const caseS& c : aCase) {
    SCOPED_TRACE(std::string(c.pbName) + " new " + std::to_string(c.abNew.size()) + " old " +
                 std::to_string(c.abOld.size()));
    const bytesT abCompact = buildCompactF(c.abNew, c.abOld);
    const appliedS r = rebuiltF(abCompact, c.abOld);
    ASSERT_TRUE(r.fDoneF());
    ASSERT_EQ(r.abNew, c.abNew);
    EXPECT_EQ(buildCompactF(c.abNew, c.abOld), abCompact);
    EXPECT_LE(abCompact.size(), buildF(c.abNew, c.abOld).size());
  }
}

// Where NEW is OLD with small edits spread all over, the exact builder loses a 128-byte chunk
// at each edit and the compact one only the edited bytes: a fraction of the size. The header
// is the exact delta's, version 3, author and status included.
TEST_F(BuilderTest, CompactDeltaOfScatteredEditsIsAFractionOfTheExact) {
  std::mt19937 rng(5);
  const bytesT abOld = randomBytesF(rng, 200000);
  bytesT abNew = abOld;
  for (size_t at = 100; at < abNew.size(); at += 300 + rng() % 200) abNew[at] ^= 0x55;
  const bytesT abExact = buildF(abNew, abOld);
  const bytesT abCompact = buildCompactF(abNew, abOld);
  EXPECT_LT(abCompact.size() * 4, abExact.size());
  EXPECT_TRUE(std::equal(abCompact.begin(), abCompact.begin() + df::offRecordCount,
                         abExact.begin()));
  EXPECT_TRUE(std::equal(abCompact.begin() + df::offStatus,
                         abCompact.begin() + df::offRecordsV3, abExact.begin() + df::offStatus));
  ASSERT_EQ(rebuiltF(abCompact, abOld).abNew, abNew);
}

// NEW made of pieces of OLD too short for the compact index to see whole (9 to 14 bytes, at
// positions the index does not hold), each of which the exact builder copies.
TEST_F(BuilderTest, CompactDeltaOfShortPiecesIsNoLargerThanTheExact) {
  std::mt19937 rng(8);
  const bytesT abOld = randomBytesF(rng, 20000);
  bytesT abNew;
  while (abNew.size() < 20000) {
    const size_t cb = 9 + rng() % 6;
    const size_t at = rng() % (abOld.size() - cb);
    abNew.insert(abNew.end(), abOld.begin() + at, abOld.begin() + at + cb);
  }
  const bytesT abCompact = buildCompactF(abNew, abOld);
  EXPECT_LE(abCompact.size(), buildF(abNew, abOld).size());
  ASSERT_EQ(rebuiltF(abCompact, abOld).abNew, abNew);
}

// OLD of records made of 8 words from a vocabulary of 4, so that every key the compact index
// holds is in a busy bucket; NEW the same records in another order, 3 new bytes between them.
// Each record is found whole: a copy and a short literal each, where the exact builder loses a
// 128-byte chunk at every gap.
TEST_F(BuilderTest, CompactDeltaFindsRecordsInBusyBuckets) {
  std::mt19937 rng(21);
  constexpr size_t cntRecords = 3000, cbWord = 8, cntWords = 8, cbRecord = cbWord * cntWords;
  std::vector<bytesT> aabWord;
  for (int i = 0; i < 4; ++i) aabWord.push_back(randomBytesF(rng, cbWord));
  bytesT abOld;
  for (size_t i = 0; i < cntRecords * cntWords; ++i) {
    const bytesT& abWord = aabWord[rng() % aabWord.size()];
    abOld.insert(abOld.end(), abWord.begin(), abWord.end());
  }
  std::vector<size_t> aOrder(cntRecords);
  std::iota(aOrder.begin(), aOrder.end(), size_t{0});
  std::shuffle(aOrder.begin(), aOrder.end(), rng);
  bytesT abNew;
  for (size_t i : aOrder) {
    const bytesT abGap = randomBytesF(rng, 3);
    abNew.insert(abNew.end(), abGap.begin(), abGap.end());
    abNew.insert(abNew.end(), abOld.begin() + i * cbRecord, abOld.begin() + (i + 1) * cbRecord);
  }
  const bytesT abCompact = buildCompactF(abNew, abOld);
  EXPECT_LE(abCompact.size(), df::offRecordsV3 + cntRecords * (2 * df::cbRecord + 3) * 11 / 10);
  EXPECT_LT(abCompact.size() * 2, buildF(abNew, abOld).size());
  ASSERT_EQ(rebuiltF(abCompact, abOld).abNew, abNew);
}

TEST_F(BuilderTest, IndexChoosesByALookAtOld) {
  std::mt19937 rng(5);
  // Words from a small vocabulary: keys repeat everywhere, with no period to fold.
  std::vector<bytesT> aabWord;
  for (int i = 0; i < 50; ++i) aabWord.push_back(randomBytesF(rng, 5 + rng() % 20));
  bytesT abWords;
  while (abWords.size() < (1u << 20) + 1000) {
    const bytesT& abWord = aabWord[rng() % aabWord.size()];
    abWords.insert(abWords.end(), abWord.begin(), abWord.end());
  }
  // Under 1 MiB the table costs less, sorted buckets and all.
  const bytesT abFewWords(abWords.begin(), abWords.begin() + 100000);
  const bytesT abZero(100000, 0);
  const bytesT abRandom = randomBytesF(rng, 100000);
  // Varied, but with an idiom at many places, as machine code has.
  bytesT abIdioms = abRandom;
  const bytesT abIdiom = randomBytesF(rng, 20);
  for (size_t ib = 0; ib + 20 <= abIdioms.size(); ib += 300)
    std::copy(abIdiom.begin(), abIdiom.end(), abIdioms.begin() + ib);
  struct rowS {
    const bytesT* pabOld;
    oldIndexC::modeT mode;
  } aRows[] = {{&abWords, oldIndexC::modeT::suffixArray},
               {&abFewWords, oldIndexC::modeT::table},
               {&abZero, oldIndexC::modeT::table},   // one folded stretch
               {&abRandom, oldIndexC::modeT::sparseTable},
               {&abIdioms, oldIndexC::modeT::table}};
  for (const rowS& row : aRows) {
    const bytesT& abOld = *row.pabOld;
    oldIndexC index(abOld.data(), static_cast<ULONG>(abOld.size()));
    const byteT* pbAt = nullptr;
    ULONG cbAt = 0;
    index.findF(pbAt, cbAt, abOld.data() + 777, 1000);
    EXPECT_EQ(index.modeF(), row.mode);
    const byteT* pbRef = nullptr;
    ULONG cbRef = 0;
    longestMatchF(pbRef, cbRef, abOld.data(), static_cast<ULONG>(abOld.size()),
                  abOld.data() + 777, 1000);
    EXPECT_EQ(pbAt, pbRef);
    EXPECT_EQ(cbAt, cbRef);
  }
}

// A string at hundreds of places makes one long bucket: scanned at first, then sorted, and
// exact either way, for runs from even and from odd positions, with ties to the lowest. A
// sparse table meeting it turns into the table.
TEST_F(BuilderTest, LongBucketIsSortedOnceSearchedOftenAndStaysExact) {
  std::mt19937 rng(11);
  bytesT abOld = randomBytesF(rng, 200000);
  const bytesT abNeedle = randomBytesF(rng, 24);
  for (int k = 0; k < 300; ++k) {
    const size_t ib = 600 * k + 301 + k % 2;
    std::copy(abNeedle.begin(), abNeedle.end(), abOld.begin() + ib);
    // No copy runs on into NEW's last byte: a search that matched NEW whole would end the
    // build and give the index back, and the bucket's scans would start again from nothing.
    if (abOld[ib + 24] == 0x33) abOld[ib + 24] = 0x34;
  }
  // Copies that run on further than the others (at an even position, then at odd ones), two
  // of them equally far.
  const size_t ibEven = 600 * 151 + 302, ibOdd = 600 * 200 + 301, ibTie = 600 * 250 + 301;
  for (size_t ib : {ibEven, ibOdd, ibTie}) abOld[ib + 24] = 0xA5;
  abOld[ibOdd + 25] = abOld[ibTie + 25] = 0x5A;
  std::vector<bytesT> aabNew;
  for (const bytesT& abTail : {bytesT{}, bytesT{0xA5}, bytesT{0xA5, 0x5A}, bytesT{0xA5, 0x5A, 1}}) {
    for (size_t cbFrom : {0u, 1u, 7u}) {
      bytesT abNew(abNeedle.begin() + cbFrom, abNeedle.end());
      abNew.insert(abNew.end(), abTail.begin(), abTail.end());
      abNew.push_back(0x33);
      aabNew.push_back(abNew);
    }
  }
  // The sparse table gives way to the table at once.
  for (oldIndexC::modeT mode : {oldIndexC::modeT::table, oldIndexC::modeT::sparseTable}) {
    oldIndexC index(abOld.data(), static_cast<ULONG>(abOld.size()), mode);
    for (int round = 0; round < 4; ++round)
      for (const bytesT& abNew : aabNew) {
        SCOPED_TRACE("round " + std::to_string(round) + ", NEW of " +
                     std::to_string(abNew.size()) + " bytes");
        const byteT* pbAt = nullptr;
        ULONG cbAt = 0;
        index.findF(pbAt, cbAt, abNew.data(), static_cast<ULONG>(abNew.size()));
        const byteT* pbRef = nullptr;
        ULONG cbRef = 0;
        longestMatchF(pbRef, cbRef, abOld.data(), static_cast<ULONG>(abOld.size()), abNew.data(),
                      static_cast<ULONG>(abNew.size()));
        ASSERT_EQ(cbAt, cbRef);
        ASSERT_EQ(pbAt, pbRef);
      }
    EXPECT_EQ(index.modeF(), oldIndexC::modeT::table);
    EXPECT_GE(index.cntSortedBucketsF(), 1u);
  }
}

// A string that OLD holds thousands of times is sorted at its first search: scanning it even
// once would cost more than sorting it.
TEST_F(BuilderTest, StringHeldThousandsOfTimesIsSortedAtOnce) {
  std::mt19937 rng(13);
  bytesT abOld = randomBytesF(rng, 3000 * 40);
  const bytesT abNeedle = randomBytesF(rng, 20);
  for (size_t k = 0; k < 3000; ++k) {
    const size_t ib = 40 * k + k % 2;
    std::copy(abNeedle.begin(), abNeedle.end(), abOld.begin() + ib);
    abOld[ib + 20] = static_cast<byteT>(k % 7);   // runs of 21 bytes, the lowest of each wins
  }
  for (const byteT bAfter : {byteT{0}, byteT{3}, byteT{6}, byteT{7}}) {
    oldIndexC index(abOld.data(), static_cast<ULONG>(abOld.size()), oldIndexC::modeT::table);
    bytesT abNew = abNeedle;
    abNew.push_back(bAfter);
    abNew.push_back(0x33);
    const byteT* pbAt = nullptr;
    ULONG cbAt = 0;
    index.findF(pbAt, cbAt, abNew.data(), static_cast<ULONG>(abNew.size()));
    EXPECT_GE(index.cntSortedBucketsF(), 1u) << int{bAfter};
    const byteT* pbRef = nullptr;
    ULONG cbRef = 0;
    longestMatchF(pbRef, cbRef, abOld.data(), static_cast<ULONG>(abOld.size()), abNew.data(),
                  static_cast<ULONG>(abNew.size()));
    EXPECT_EQ(cbAt, cbRef) << int{bAfter};
    EXPECT_EQ(pbAt, pbRef) << int{bAfter};
  }
}

// The search that ends a build gives the index back; a later search builds it again and
// answers the same.
TEST_F(BuilderTest, IndexAnswersAgainAfterItWasGivenBack) {
  std::mt19937 rng(12);
  const bytesT abOld = randomBytesF(rng, 5000, 4);
  for (oldIndexC::modeT mode : {oldIndexC::modeT::table, oldIndexC::modeT::suffixArray,
                                oldIndexC::modeT::sparseTable}) {
    oldIndexC index(abOld.data(), static_cast<ULONG>(abOld.size()), mode);
    for (int k = 0; k < 2; ++k) {
      // The whole rest matches: a last search.
      const byteT* pbAt = nullptr;
      ULONG cbAt = 0;
      index.findF(pbAt, cbAt, abOld.data() + 1000, 300);
      const byteT* pbRef = nullptr;
      ULONG cbRef = 0;
      longestMatchF(pbRef, cbRef, abOld.data(), 5000, abOld.data() + 1000, 300);
      EXPECT_EQ(cbAt, 300u);
      EXPECT_EQ(pbAt, pbRef);
      EXPECT_EQ(index.modeF(), mode);
      index.doneF();
    }
  }
}

TEST(LongestMatchTest, ExhaustiveSearchRules) {
  const bytesT abOld{1, 2, 3, 1, 2, 3, 4, 1, 2};
  struct rowS {
    bytesT abNew;
    ULONG cb;
    long at;   // -1: no position
  } aRows[] = {
      {{1, 2, 3, 4}, 4, 3},       // the longer run wins over the earlier one
      {{1, 2, 3}, 3, 0},          // stops at the first full match
      {{1, 2, 9}, 2, 0},          // ties: the lowest position
      {{2, 9}, 1, 1},             // position 8 (the last byte) is never a start
      {{9}, 0, -1},
  };
  for (const rowS& row : aRows) {
    const byteT* pbAt = nullptr;
    ULONG cbAt = 0;
    longestMatchF(pbAt, cbAt, abOld.data(), static_cast<ULONG>(abOld.size()), row.abNew.data(),
                  static_cast<ULONG>(row.abNew.size()));
    EXPECT_EQ(cbAt, row.cb);
    EXPECT_EQ(pbAt ? pbAt - abOld.data() : -1, row.at);
  }
  const byteT* pbAt = nullptr;
  ULONG cbAt = 0;
  longestMatchF(pbAt, cbAt, nullptr, 5, abOld.data(), 3);
  EXPECT_EQ(pbAt, nullptr);
  EXPECT_EQ(cbAt, 0u);
}

// Builds keep all their state in their own blocks: deltas made on two threads at once are the
// deltas made one after the other.
TEST(BuilderConcurrencyTest, TwoThreadsBuildTheirOwnDeltas) {
  quietConsoleS quiet;
  std::mt19937 rng(21);
  bytesT aabOld[2] = {randomBytesF(rng, 20000), bytesT(20000, 0)};
  bytesT aabNew[2];
  for (int i = 0; i < 2; ++i) {
    aabNew[i] = aabOld[i];
    editF(rng, aabNew[i], 30);
  }
  const bytesT aabAlone[2] = {buildF(aabNew[0], aabOld[0]), buildF(aabNew[1], aabOld[1])};
  bytesT aabTogether[2][3];
  std::thread aThread[2];
  for (int i = 0; i < 2; ++i)
    aThread[i] = std::thread([&, i] {
      for (int r = 0; r < 3; ++r) aabTogether[i][r] = buildF(aabNew[i], aabOld[i]);
    });
  for (std::thread& thread : aThread) thread.join();
  for (int i = 0; i < 2; ++i)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(aabTogether[i][r], aabAlone[i]);
}

// ---- Threads ----

// Options for a build on cntThreadsP threads whose walk splits even small inputs.
buildOptionsS threadsF(ULONG cntThreadsP) {
  buildOptionsS options;
  options.cntThreads = cntThreadsP;
  options.cbPartMin = 16;
  return options;
}

// The walk split among threads is the one-thread walk: every case of the corpus, and larger
// pairs where the parts' walks meet late or never (NEW that OLD lacks: literal chunks from
// each part's start), give the same bytes on 2, 3 and 7 threads as on one, through every
// mode of the index (the sorted table sorts buckets from several threads at once) and the
// exhaustive search.
TEST(BuilderConcurrencyTest, EveryThreadCountGivesTheSameDelta) {
  quietConsoleS quiet;
  std::vector<caseS> aCase = casesF();
  std::mt19937 rng(31);
  {
    const bytesT abOld = randomBytesF(rng, 60000, 4);
    bytesT abNew = abOld;
    editF(rng, abNew, 200, 4);
    aCase.push_back({"edited-large", abNew, abOld});
    aCase.push_back({"absent", distinctOldF(5000), randomBytesF(rng, 3000, 200)});
    bytesT abMixed = randomBytesF(rng, 4000, 3);
    const bytesT abZeros(3000, 0);
    abMixed.insert(abMixed.begin() + 1000, abZeros.begin(), abZeros.end());
    aCase.push_back({"zeros-inside", abMixed, bytesT(5000, 0)});
    // OLD large enough for its table to be built on several threads.
    const bytesT abLargeOld = randomBytesF(rng, 1500000);
    bytesT abLargeNew(abLargeOld.begin() + 700000, abLargeOld.begin() + 760000);
    editF(rng, abLargeNew, 100);
    aCase.push_back({"large-old", abLargeNew, abLargeOld});
  }
  for (const caseS& c : aCase) {
    SCOPED_TRACE(std::string(c.pbName) + " new " + std::to_string(c.abNew.size()) + " old " +
                 std::to_string(c.abOld.size()));
    const bytesT abOne = buildF(c.abNew, c.abOld);
    for (ULONG cntThreads : {2u, 3u, 7u}) {
      SCOPED_TRACE("threads " + std::to_string(cntThreads));
      ASSERT_EQ(buildF(c.abNew, c.abOld, nullptr, 0, nullptr, threadsF(cntThreads)), abOne);
      for (oldIndexC::modeT mode :
           {oldIndexC::modeT::table, oldIndexC::modeT::suffixArray,
            oldIndexC::modeT::tableSorted, oldIndexC::modeT::sparseTable}) {
        oldIndexC index(c.abOld.data(), static_cast<ULONG>(c.abOld.size()), mode);
        ASSERT_EQ(buildF(c.abNew, c.abOld, &index, 0, nullptr, threadsF(cntThreads)), abOne)
            << modeTextF(mode);
      }
      if (c.abNew.size() * c.abOld.size() <= (1u << 22)) {
        referenceFinderC reference(c.abOld.data(), static_cast<ULONG>(c.abOld.size()));
        ASSERT_EQ(buildF(c.abNew, c.abOld, &reference, 0, nullptr, threadsF(cntThreads)), abOne);
      }
    }
  }
}

// The compact build parses NEW's chunks on several threads, and builds its index and the exact
// index of its check on them, and splits the check's walk: the same bytes on every thread
// count, never larger than the exact delta, where the exact delta is smaller too (NEW of short
// pieces of OLD, which the compact index cannot see).
TEST(BuilderConcurrencyTest, CompactDeltaIsTheSameOnEveryThreadCount) {
  quietConsoleS quiet;
  std::vector<caseS> aCase = casesF();
  std::mt19937 rng(33);
  const bytesT abOld = randomBytesF(rng, 20000);
  bytesT abPieces;
  while (abPieces.size() < 20000) {
    const size_t cb = 9 + rng() % 6;
    const size_t at = rng() % (abOld.size() - cb);
    abPieces.insert(abPieces.end(), abOld.begin() + at, abOld.begin() + at + cb);
  }
  aCase.push_back({"short-pieces", abPieces, abOld});
  // Large enough for the check's walk to split: the exact delta is the smaller one.
  bytesT abManyPieces;
  while (abManyPieces.size() < (1u << 20)) {
    const size_t cb = 9 + rng() % 6;
    const size_t at = rng() % (abOld.size() - cb);
    abManyPieces.insert(abManyPieces.end(), abOld.begin() + at, abOld.begin() + at + cb);
  }
  aCase.push_back({"many-short-pieces", abManyPieces, abOld});
  // NEW of several chunks of the parse, with literals across a chunk's start.
  const bytesT abLargeOld = randomBytesF(rng, 3500000);
  bytesT abLargeNew = abLargeOld;
  for (size_t at = 5000; at < abLargeNew.size(); at += 20000 + rng() % 20000) abLargeNew[at] ^= 1;
  const bytesT abNoise = randomBytesF(rng, 3000);
  std::copy(abNoise.begin(), abNoise.end(), abLargeNew.begin() + (1 << 20) - 1000);
  aCase.push_back({"chunks", abLargeNew, abLargeOld});
  for (const caseS& c : aCase) {
    SCOPED_TRACE(std::string(c.pbName) + " new " + std::to_string(c.abNew.size()) + " old " +
                 std::to_string(c.abOld.size()));
    const bytesT abOne = buildCompactF(c.abNew, c.abOld, 1);
    for (ULONG cntThreads : {2u, 3u, 7u})
      ASSERT_EQ(buildCompactF(c.abNew, c.abOld, cntThreads), abOne) << cntThreads;
    EXPECT_LE(abOne.size(), buildF(c.abNew, c.abOld).size());
  }
  const bytesT abCompact = buildCompactF(abLargeNew, abLargeOld, 2);
  EXPECT_LT(abCompact.size() * 2, buildF(abLargeNew, abLargeOld).size());
  ASSERT_EQ(rebuiltF(abCompact, abLargeOld).abNew, abLargeNew);
}

// A system that gives no thread leaves the work to the calling thread: the same bytes.
TEST(BuilderConcurrencyTest, NoThreadFromTheSystemGivesTheSameDelta) {
  quietConsoleS quiet;
  std::mt19937 rng(32);
  const bytesT abOld = randomBytesF(rng, 20000, 4);
  bytesT abNew = abOld;
  editF(rng, abNew, 60, 4);
  const bytesT abOne = buildF(abNew, abOld);
  for (ULONG nth : {1u, 2u, 3u}) {
    seam::resetF();
    seam::failF("DosStartThreadF", ERROR_NOT_ENOUGH_MEMORY, nth, 0);
    EXPECT_EQ(buildF(abNew, abOld, nullptr, 0, nullptr, threadsF(4)), abOne) << nth;
  }
  seam::resetF();
}

// On several threads the progress still counts down to the end and closes once, from the
// calling thread; a stop it asks for cancels the build, which holds nothing.
TEST(BuilderConcurrencyTest, ProgressCountsDownAndCancels) {
  quietConsoleS quiet;
  struct threadProgressC final : progressC {
    void remainF(ULONG cbP) override {
      fOtherThread |= std::this_thread::get_id() != idCaller;
      aRemain.push_back(cbP);
    }
    void closeF() override { ++cntClosed; }
    bool stopF() override { return aRemain.size() >= cntStop; }
    std::thread::id idCaller = std::this_thread::get_id();
    std::vector<ULONG> aRemain;
    size_t cntStop = SIZE_MAX;
    unsigned cntClosed = 0;
    bool fOtherThread = false;
  };
  const bytesT abOld = distinctOldF(4000);
  const bytesT abNew(20000, 0xFF);   // literal chunks only: many steps in every part
  threadProgressC progress;
  buildF(abNew, abOld, nullptr, 0, &progress, threadsF(3));
  ASSERT_FALSE(progress.aRemain.empty());
  EXPECT_EQ(progress.aRemain.front(), 20000u);
  EXPECT_TRUE(std::is_sorted(progress.aRemain.rbegin(), progress.aRemain.rend()));
  EXPECT_EQ(progress.cntClosed, 1u);
  EXPECT_FALSE(progress.fOtherThread);
  for (size_t cntStop : {1u, 5u}) {
    threadProgressC stopping;
    stopping.cntStop = cntStop;
    byteT* pbDelta = nullptr;
    ULONG cbDelta = 0;
    const FILESTATUS3 info = statusF(20000);
    EXPECT_EQ(deltaFromPBF(pbDelta, cbDelta, abNew.data(), 20000, info, abOld.data(), 4000, 0,
                           stopping, threadsF(3)),
              builtT::cancelled);
    EXPECT_EQ(pbDelta, nullptr);
    EXPECT_EQ(stopping.aRemain.size(), cntStop);
    EXPECT_EQ(stopping.cntClosed, 1u);
  }
}

// ---- Memory ----

// A build of 1 MiB of NEW over 16 MiB of OLD with the index in modeP, in an address space
// capped a little above what the process holds: enough for the delta and its literals, not for
// the index. Whether the builder reported the memory as run out, holding nothing, its progress
// closed.
bool indexOutOfMemoryIsReportedF(oldIndexC::modeT modeP) {
  constexpr ULONG cbOld = 16u << 20, cbNew = 1u << 20;
  const bytesT abOld = oldF(cbOld);
  const bytesT abNew(abOld.begin() + 12345, abOld.begin() + 12345 + cbNew);
  const FILESTATUS3 info = statusF(cbNew);
  recordedProgressC progress;
  progress.aCalls.reserve(4);
  oldIndexC index(abOld.data(), cbOld, modeP);
  std::ifstream statm("/proc/self/statm");
  rlim_t cntPages = 0;
  statm >> cntPages;
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = cntPages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (8u << 20);
  setrlimit(RLIMIT_AS, &limit);
  byteT* pbDelta = nullptr;
  ULONG cbDelta = 0;
  const builtT built = deltaWithFinderF(pbDelta, cbDelta, abNew.data(), cbNew, info,
                                        abOld.data(), cbOld, 0, index, progress);
  return built == builtT::noMemory && !pbDelta && cbDelta == 0 &&
         progress.aCalls == std::vector<int64_t>{cbNew, -1};
}

// The index is sized by OLD: in every mode, an index that does not fit is reported to the
// builder, which gives back what it holds. Each child starts afresh ("threadsafe"), so that no
// heap freed by earlier tests lends the index its room. Sanitizers keep their own heaps and are
// left out.
TEST(BuilderMemoryTest, IndexThatDoesNotFitIsNotEnoughMemory) {
  if (VLM_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer's allocator does not return null";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const oldIndexC::modeT mode : {oldIndexC::modeT::suffixArray, oldIndexC::modeT::table,
                                      oldIndexC::modeT::sparseTable}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EXIT(std::_Exit(indexOutOfMemoryIsReportedF(mode) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
  }
}

// ---- Checks ----

struct checkCaseS {
  const char* pbName;
  bool fDeltaFull, fCbDelta, fNewNull, fOldZero, fNewZero, fOldHuge, fNewHuge;
  const char* pbRegex;
};
void PrintTo(const checkCaseS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class BuilderDeathTest : public ::testing::TestWithParam<checkCaseS> {};

TEST_P(BuilderDeathTest, PreconditionEndsTheProcess) {
  const checkCaseS& c = GetParam();
  EXPECT_EXIT(
      {
        static byteT abHeld[1];
        static const byteT abData[16] = {};
        byteT* pbDelta = c.fDeltaFull ? abHeld : nullptr;
        ULONG cbDelta = c.fCbDelta ? 5 : 0;
        const FILESTATUS3 info = statusF(16);
        // Huge sizes are claimed, never read: the check comes first.
        const ULONG cbNew = c.fNewZero ? 0 : c.fNewHuge ? 0x80000000u : 16;
        const ULONG cbOld = c.fOldZero ? 0 : c.fOldHuge ? 0xFFFFFFFFu : 16;
        silentProgressC silent;
        deltaFromPBF(pbDelta, cbDelta, c.fNewNull ? nullptr : abData, cbNew, info, abData, cbOld,
                     0, silent);
      },
      ::testing::ExitedWithCode(70), c.pbRegex);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, BuilderDeathTest,
    ::testing::Values(
        checkCaseS{"DeltaHeld", true, true, true, true, true, false, false,
                   "0180\\(7\\)(.|\\n|\\r)*== pbDeltaP"},
        checkCaseS{"CbDelta", false, true, true, true, true, false, false,
                   "0180\\(8\\)(.|\\n|\\r)*1\\(0x1\\) == cbDeltaP"},
        checkCaseS{"NewNull", false, false, true, true, true, false, false,
                   "0180\\(9\\)(.|\\n|\\r)*== !pbNewP"},
        checkCaseS{"OldZero", false, false, false, true, true, false, false,
                   "0180\\(10\\)(.|\\n|\\r)*== !cbOldP"},
        checkCaseS{"NewZero", false, false, false, false, true, false, false,
                   "0180\\(11\\)(.|\\n|\\r)*== !cbNewP"},
        checkCaseS{"OldHuge", false, false, false, false, false, true, true,
                   "0180\\(12\\)(.|\\n|\\r)*== cbOldP > 0x7FFFFFFF"},
        checkCaseS{"NewHuge", false, false, false, false, false, false, true,
                   "0180\\(13\\)(.|\\n|\\r)*== cbNewP > 0x7FFFFFFF"}),
    [](const auto& infoP) { return std::string(infoP.param.pbName); });

TEST(LongestMatchDeathTest, OutArgumentsMustBeEmpty) {
  const bytesT abOld(20, 1);
  EXPECT_EXIT(
      {
        const byteT* pbAt = abOld.data();
        ULONG cbAt = 0;
        longestMatchF(pbAt, cbAt, abOld.data(), 20, abOld.data(), 5);
      },
      ::testing::ExitedWithCode(70), "0155\\(23\\)(.|\\n|\\r)*== pbAtP");
  EXPECT_EXIT(
      {
        const byteT* pbAt = nullptr;
        ULONG cbAt = 3;
        longestMatchF(pbAt, cbAt, abOld.data(), 20, abOld.data(), 5);
      },
      ::testing::ExitedWithCode(70), "0155\\(24\\)(.|\\n|\\r)*== cbAtP");
}

TEST(IndexDeathTest, OutArgumentsMustBeEmpty) {
  const bytesT abOld(20, 1);
  EXPECT_EXIT(
      {
        oldIndexC index(abOld.data(), 20);
        const byteT* pbAt = abOld.data();
        ULONG cbAt = 0;
        index.findF(pbAt, cbAt, abOld.data(), 10);
      },
      ::testing::ExitedWithCode(70), "OLDIDX01\\(3\\)(.|\\n|\\r)*== pbAtP");
  EXPECT_EXIT(
      {
        oldIndexC index(abOld.data(), 20);
        const byteT* pbAt = nullptr;
        ULONG cbAt = 3;
        index.findF(pbAt, cbAt, abOld.data(), 10);
      },
      ::testing::ExitedWithCode(70), "OLDIDX01\\(4\\)(.|\\n|\\r)*== cbAtP");
}

}  // namespace
