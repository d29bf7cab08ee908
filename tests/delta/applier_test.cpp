#include <gtest/gtest.h>

#include "delta/helpers.h"

namespace df = deltaFormat;

namespace {

class ApplierTest : public ::testing::Test {
 protected:
  quietConsoleS quiet;
};

TEST_F(ApplierTest, WorkedExampleOfTheFormat) {
  const bytesT abOld = oldF(1000);
  df::draftS d = draftF(1000, 648, {{-1, 128}, {100, 500}, {-129, 20}});
  for (int i = 0; i < 148; ++i) d.abPool.push_back(static_cast<byteT>(200 + i));
  const bytesT abDelta = d.bytesF();
  ASSERT_EQ(abDelta.size(), 239u);
  const appliedS r = applyF(abDelta, abOld);
  ASSERT_TRUE(r.fDoneF());
  bytesT abExpect(d.abPool.begin(), d.abPool.begin() + 128);
  abExpect.insert(abExpect.end(), abOld.begin() + 100, abOld.begin() + 600);
  abExpect.insert(abExpect.end(), d.abPool.begin() + 128, d.abPool.end());
  EXPECT_EQ(r.abNew, abExpect);
  EXPECT_EQ(r.cbNew, 648u);
  EXPECT_EQ(r.authorId, 77u);
  EXPECT_EQ(r.fOldFormat, 0u);
  const FILESTATUS3 info = statusF(648);
  EXPECT_EQ(std::memcmp(&r.info, &info, sizeof info), 0);
}

TEST_F(ApplierTest, VersionTwoReadsRecordsAt43AndLeavesStatus) {
  const bytesT abOld = oldF(100);
  df::draftS d = draftF(100, 30, {{0, 10}, {50, 10}, {-1, 10}}, bytesT(10, 0xAB));
  d.version = 2;
  const bytesT abDelta = d.bytesF();
  ASSERT_EQ(abDelta.size(), df::offRecordsV2 + 3 * df::cbRecord + 10);
  const appliedS r = applyF(abDelta, abOld);
  ASSERT_TRUE(r.fDoneF());
  bytesT abExpect(abOld.begin(), abOld.begin() + 10);
  abExpect.insert(abExpect.end(), abOld.begin() + 50, abOld.begin() + 60);
  abExpect.insert(abExpect.end(), 10, 0xAB);
  EXPECT_EQ(r.abNew, abExpect);
  EXPECT_EQ(r.fOldFormat, 1u);
  FILESTATUS3 untouched;
  std::memset(&untouched, 0xEE, sizeof untouched);
  EXPECT_EQ(std::memcmp(&r.info, &untouched, sizeof untouched), 0);
}

TEST_F(ApplierTest, RoundTripsBuiltDeltas) {
  std::mt19937 rng(1);
  bytesT abOld = randomBytesF(rng, 5000);
  bytesT abNew(abOld.begin() + 100, abOld.begin() + 3000);
  const bytesT abMid = randomBytesF(rng, 700);
  abNew.insert(abNew.begin() + 1000, abMid.begin(), abMid.end());
  const appliedS r = applyF(buildF(abNew, abOld, nullptr, 1234), abOld);
  EXPECT_TRUE(r.fDoneF());
  EXPECT_EQ(r.abNew, abNew);
  EXPECT_EQ(r.authorId, 1234u);
}

// ---- Refusals: each with its outcome; the messages are the operations' (tests/ops) ----

TEST_F(ApplierTest, RefusalsInTheirOrder) {
  const bytesT abOld = oldF(999);
  const bytesT abGood = draftF(999, 10, {{0, 10}}).bytesF();
  bytesT abWrongFirst = abGood;
  abWrongFirst[1] = 0xDC;
  auto versioned = [](uint32_t cbOldP, uint32_t versionP) {
    df::draftS d = draftF(cbOldP, 10, {{0, 10}});
    d.version = versionP;
    return d.bytesF();
  };
  bytesT abOldSizeOnly = abGood;
  abOldSizeOnly.resize(df::cbThroughOldSize);
  struct rowS {
    const char* pbName;
    bytesT abDelta;
    appliedT outcome;
    ULONG cbOldStored;
  } aRows[] = {
      {"empty", bytesT{}, appliedT::notDelta, 0},
      {"magic only", bytesT(df::abMagic, df::abMagic + df::cbMagic), appliedT::notDelta, 0},
      {"wrong second byte", abWrongFirst, appliedT::notDelta, 0},
      {"wrong old size before version", versioned(1000, 4), appliedT::wrongOld, 1000},
      {"wrong old size before damage", [&] { bytesT ab = abOldSizeOnly;
         df::writeU32F(&ab[df::offOldSize], 5); return ab; }(), appliedT::wrongOld, 5},
      {"version 1", versioned(999, 1), appliedT::unknownVersion, 0},
      {"version top bit", versioned(999, 0x80000003), appliedT::unknownVersion, 0},
      {"version 4", versioned(999, 4), appliedT::unknownVersion, 0},
      {"version before a cut header", [&] { bytesT ab = versioned(999, 4);
         ab.resize(df::cbThroughOldSize); return ab; }(), appliedT::unknownVersion, 0},
      {"header cut after the old size", abOldSizeOnly, appliedT::damaged, 0},
  };
  for (const rowS& row : aRows) {
    SCOPED_TRACE(row.pbName);
    const appliedS r = applyF(row.abDelta, abOld);
    EXPECT_EQ(r.outcome.outcome, row.outcome);
    EXPECT_EQ(r.outcome.cbOldStored, row.cbOldStored);
    EXPECT_FALSE(r.fAllocated);
    EXPECT_EQ(r.cbNew, 0u);
    EXPECT_EQ(r.authorId, 0u);
    EXPECT_EQ(r.fOldFormat, 7u);
  }
  EXPECT_TRUE(applyF(abGood, abOld).fDoneF());
}

// A damaged delta is refused with the reader's check; the reader's own cases are in format_test.
TEST_F(ApplierTest, DamagedDeltaNamesItsCheck) {
  const bytesT abOld = oldF(100);
  df::draftS d = draftF(100, 30, {{0, 10}, {-1, 20}}, bytesT(20, 9));
  ASSERT_TRUE(applyF(d.bytesF(), abOld).fDoneF());
  d.aRecords[0] = {91, 10};
  const appliedS r = applyF(d.bytesF(), abOld);
  EXPECT_EQ(r.outcome.outcome, appliedT::damaged);
  EXPECT_EQ(r.outcome.check, df::checkT::copyOutsideOld);
  EXPECT_FALSE(r.fAllocated);
}

TEST_F(ApplierTest, LiteralAtTheVeryEndOfThePoolAndZeroLengthPieces) {
  const bytesT abOld = oldF(100);
  const appliedS r = applyF(draftF(100, 12, {{-3, 2}, {0, 0}, {90, 10}}, {1, 2, 3, 4}).bytesF(), abOld);
  ASSERT_TRUE(r.fDoneF());
  bytesT abExpect{3, 4};
  abExpect.insert(abExpect.end(), abOld.begin() + 90, abOld.end());
  EXPECT_EQ(r.abNew, abExpect);
}

// Every truncation and every single-bit flip of real deltas: refused, or exactly NEW-size
// bytes; never a crash (the sanitizer build watches the reads and writes).
TEST_F(ApplierTest, CorruptionSweep) {
  std::mt19937 rng(8);
  const bytesT abOld = randomBytesF(rng, 600);
  bytesT abNew(abOld.begin() + 50, abOld.begin() + 400);
  const bytesT abMid = randomBytesF(rng, 150);
  abNew.insert(abNew.begin() + 100, abMid.begin(), abMid.end());
  for (const bytesT& abDelta : {buildF(abNew, abOld), buildF(bytesT(5, 3), abOld)}) {
    size_t cntAccepted = 0;
    for (size_t cb = 0; cb < abDelta.size(); ++cb) {
      const appliedS r = applyF(bytesT(abDelta.begin(), abDelta.begin() + cb), abOld);
      ASSERT_FALSE(r.fDoneF()) << "truncated to " << cb;
      ASSERT_FALSE(r.fAllocated);
    }
    for (size_t bit = 0; bit < abDelta.size() * 8; ++bit) {
      bytesT ab = abDelta;
      ab[bit / 8] ^= static_cast<byteT>(1u << (bit % 8));
      const appliedS r = applyF(ab, abOld);
      // The reader and the applier agree on every flip.
      const df::readingS reading = df::readF(ab.data(), ab.size());
      ASSERT_EQ(reading.refusal == df::refusalT::none && reading.view.cbOld == abOld.size(),
                r.fDoneF())
          << "bit " << bit;
      if (!r.fDoneF()) {
        ASSERT_FALSE(r.fAllocated);
        continue;
      }
      ++cntAccepted;
      ASSERT_EQ(r.cbNew, abDelta.size() > 80 ? abNew.size() : 5u) << "bit " << bit;
      ASSERT_EQ(r.abNew.size(), r.cbNew);
    }
    // Flips in the author identifier, the status dates, the pool and copy sources still decode.
    EXPECT_GT(cntAccepted, 0u);
  }
}

// ---- Checks on the out-arguments ----

TEST(ApplierDeathTest, OutArgumentsMustBeEmpty) {
  const bytesT abOld = oldF(10);
  struct rowS {
    int which;
    const char* pbRegex;
  } aRows[] = {{0, "0179\\(7\\)(.|\\n|\\r)*== pbNewP"},
               {1, "0179\\(8\\)(.|\\n|\\r)*1\\(0x1\\) == cbNewP"},
               {2, "0179\\(9\\)(.|\\n|\\r)*1\\(0x1\\) == authorIdP"}};
  for (const rowS& row : aRows) {
    EXPECT_EXIT(
        {
          static byteT abHeld[1];
          byteT* pbNew = row.which == 0 ? abHeld : nullptr;
          ULONG cbNew = row.which == 1 ? 4 : 0;
          ULONG authorId = row.which == 2 ? 4 : 0;
          ULONG fOld = 0;
          FILESTATUS3 info{};
          applyDeltaF(pbNew, cbNew, info, authorId, abOld.data(), 10, abOld.data(), 10, fOld);
        },
        ::testing::ExitedWithCode(70), row.pbRegex);
  }
}

}  // namespace
