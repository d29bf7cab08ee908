#include <gtest/gtest.h>

#include "delta/helpers.h"

namespace df = deltaFormat;

namespace {

// A delta written field by field, without the builder.
struct handDeltaS {
  uint32_t version = 3;
  uint32_t authorId = 77;
  uint32_t cbOld = 0;
  uint32_t cbNew = 0;
  std::vector<recordS> aRecords;
  bytesT abPool;
  int64_t cntRecordsOverride = -1;

  bytesT bytesF() const {
    bytesT ab(df::abMagic, df::abMagic + df::cbMagic);
    auto put = [&ab](uint32_t u) {
      ab.resize(ab.size() + 4);
      df::writeU32F(&ab[ab.size() - 4], u);
    };
    put(version);
    put(authorId);
    put(cbOld);
    put(cbNew);
    put(cntRecordsOverride >= 0 ? static_cast<uint32_t>(cntRecordsOverride)
                                : static_cast<uint32_t>(aRecords.size()));
    if (version != 2) {
      const FILESTATUS3 info = statusF(cbNew);
      const byteT* pb = reinterpret_cast<const byteT*>(&info);
      ab.insert(ab.end(), pb, pb + sizeof info);
    }
    for (const recordS& r : aRecords) {
      put(static_cast<uint32_t>(r.source));
      put(r.cb);
    }
    ab.insert(ab.end(), abPool.begin(), abPool.end());
    return ab;
  }
};

bytesT oldF(size_t cbP) {
  bytesT ab(cbP);
  for (size_t i = 0; i < cbP; ++i) ab[i] = static_cast<byteT>(i * 7 + i / 251);
  return ab;
}

class ApplierTest : public ::testing::Test {
 protected:
  quietConsoleS quiet;
};

TEST_F(ApplierTest, WorkedExampleOfTheFormat) {
  const bytesT abOld = oldF(1000);
  handDeltaS d;
  d.cbOld = 1000;
  d.cbNew = 648;
  d.aRecords = {{-1, 128}, {100, 500}, {-129, 20}};
  for (int i = 0; i < 148; ++i) d.abPool.push_back(static_cast<byteT>(200 + i));
  const bytesT abDelta = d.bytesF();
  ASSERT_EQ(abDelta.size(), 239u);
  const appliedS r = applyF(abDelta, abOld);
  ASSERT_EQ(r.flags, 0u);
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
  handDeltaS d;
  d.version = 2;
  d.cbOld = 100;
  d.cbNew = 30;
  d.aRecords = {{0, 10}, {50, 10}, {-1, 10}};
  d.abPool.assign(10, 0xAB);
  const bytesT abDelta = d.bytesF();
  ASSERT_EQ(abDelta.size(), 43u + 24 + 10);
  const appliedS r = applyF(abDelta, abOld);
  ASSERT_EQ(r.flags, 0u);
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
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(r.abNew, abNew);
  EXPECT_EQ(r.authorId, 1234u);
}

// ---- Refusals and their messages ----

TEST_F(ApplierTest, PreviousErrorsStopEverything) {
  const bytesT abOld = oldF(100);
  seam::captureConsoleF(true);
  const appliedS r = applyF(bytesT(3, 0), abOld, 0, 4);
  EXPECT_EQ(r.flags, 5u);
  EXPECT_FALSE(r.fAllocated);
  EXPECT_EQ(seam::consoleF(), "\r\nAddition is not being attempted due to previous errors.");
}

TEST_F(ApplierTest, RefusalsInTheirOrderWithTheirMessages) {
  const bytesT abOld = oldF(999);
  handDeltaS d;
  d.cbOld = 1000;
  d.cbNew = 10;
  d.version = 4;
  d.aRecords = {{0, 10}};
  const bytesT abGood = [] {
    handDeltaS g;
    g.cbOld = 999;
    g.cbNew = 10;
    g.aRecords = {{0, 10}};
    return g.bytesF();
  }();
  const std::string notDelta = "\r\nFile \"d.dlt\" does not appear to be a delta file.";
  const std::string unknown =
      "\r\nDelta file \"d.dlt\" is in a format that\r\nI don't know how to read.";
  bytesT abWrongFirst = abGood;
  abWrongFirst[1] = 0xDC;
  handDeltaS v1 = d;
  v1.cbOld = 999;
  v1.version = 1;
  handDeltaS vTop = v1;
  vTop.version = 0x80000003;
  struct rowS {
    const char* pbName;
    bytesT abDelta;
    std::string message;
  } aRows[] = {
      {"empty", bytesT{}, notDelta},
      {"magic only", bytesT(df::abMagic, df::abMagic + 23), notDelta},
      {"wrong second byte", abWrongFirst, notDelta},
      {"wrong old size before version",
       d.bytesF(),
       "\r\nDelta file \"d.dlt\" is derived from\r\nan OLD file that is 1000 bytes.  You have "
       "attempted\r\nto apply it to another file, which is 999 bytes."},
      {"version 1", v1.bytesF(), unknown},
      {"version top bit", vTop.bytesF(), unknown},
      {"version 4", [&] { handDeltaS v = v1; v.version = 4; return v.bytesF(); }(), unknown},
  };
  for (const rowS& row : aRows) {
    SCOPED_TRACE(row.pbName);
    seam::captureConsoleF(true);
    const appliedS r = applyF(row.abDelta, abOld, 0);
    EXPECT_EQ(r.flags, 1u);
    EXPECT_FALSE(r.fAllocated);
    EXPECT_EQ(r.cbNew, 0u);
    EXPECT_EQ(r.authorId, 0u);
    EXPECT_EQ(r.fOldFormat, 7u);
    EXPECT_EQ(seam::consoleF(), row.message);
    seam::resetF();
  }
  seam::captureConsoleF(true);
  EXPECT_EQ(applyF(abGood, abOld, 0).flags, 0u);
  EXPECT_EQ(seam::consoleF(), "");
}

TEST_F(ApplierTest, QuietRefusalSetsTheBitSilently) {
  seam::captureConsoleF(true);
  const appliedS r = applyF(bytesT(30, 1), oldF(10), 1);
  EXPECT_EQ(r.flags, 1u);
  EXPECT_EQ(seam::consoleF(), "");
}

// Deltas that pass the magic, OLD size and version but would read or write outside a block.
TEST_F(ApplierTest, DamagedDeltasAreRefused) {
  const bytesT abOld = oldF(100);
  auto make = [](auto editP) {
    handDeltaS d;
    d.cbOld = 100;
    d.cbNew = 30;
    d.aRecords = {{0, 10}, {-1, 20}};
    d.abPool.assign(20, 9);
    editP(d);
    return d.bytesF();
  };
  bytesT abCutHeader = make([](handDeltaS&) {});
  abCutHeader.resize(60);   // passes magic, OLD size and version; status record cut short
  bytesT abShortOldSize = make([](handDeltaS&) {});
  abShortOldSize.resize(30);   // holds the version but not the OLD size
  struct rowS {
    const char* pbName;
    bytesT abDelta;
  } aRows[] = {
      {"header cut", abCutHeader},
      {"old size cut", abShortOldSize},
      {"records beyond end", make([](handDeltaS& d) { d.cntRecordsOverride = 50; })},
      {"record count huge", make([](handDeltaS& d) { d.cntRecordsOverride = 0x20000000; })},
      {"copy past old end", make([](handDeltaS& d) { d.aRecords[0] = {91, 10}; })},
      {"copy length huge", make([](handDeltaS& d) { d.aRecords[0] = {0, 0xFFFFFFF0u}; })},
      {"copy source near 2^31", make([](handDeltaS& d) { d.aRecords[0] = {0x7FFFFFFF, 10}; })},
      {"literal past pool", make([](handDeltaS& d) { d.aRecords[1] = {-2, 20}; })},
      {"literal source -2^31", make([](handDeltaS& d) { d.aRecords[1] = {INT32_MIN, 20}; })},
      {"lengths short of new", make([](handDeltaS& d) { d.cbNew = 31; })},
      {"lengths beyond new", make([](handDeltaS& d) { d.cbNew = 29; })},
      {"new size zero",
       make([](handDeltaS& d) {
         d.cbNew = 0;
         d.aRecords.clear();
         d.abPool.clear();
       })},
      {"status size differs",
       [&] {
         bytesT ab = make([](handDeltaS&) {});
         df::writeU32F(&ab[df::offStatus + 12], 31);
         return ab;
       }()},
      {"pool shorter than literal", [&] {
         bytesT ab = make([](handDeltaS&) {});
         ab.pop_back();
         return ab;
       }()},
  };
  for (const rowS& row : aRows) {
    SCOPED_TRACE(row.pbName);
    seam::captureConsoleF(true);
    const appliedS r = applyF(row.abDelta, abOld, 0);
    EXPECT_EQ(r.flags, 1u);
    EXPECT_FALSE(r.fAllocated);
    EXPECT_EQ(r.cbNew, 0u);
    EXPECT_EQ(seam::consoleF(), "\r\nDelta file \"d.dlt\" is damaged.");
    seam::resetF();
  }
  // The same shape undamaged is accepted: the rows above fail for their one change.
  const appliedS r = applyF(make([](handDeltaS&) {}), abOld);
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(r.abNew.size(), 30u);
}

TEST_F(ApplierTest, LiteralAtTheVeryEndOfThePoolAndZeroLengthPieces) {
  const bytesT abOld = oldF(100);
  handDeltaS d;
  d.cbOld = 100;
  d.cbNew = 12;
  d.aRecords = {{-3, 2}, {0, 0}, {90, 10}};
  d.abPool = {1, 2, 3, 4};
  const appliedS r = applyF(d.bytesF(), abOld);
  ASSERT_EQ(r.flags, 0u);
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
      ASSERT_NE(r.flags, 0u) << "truncated to " << cb;
      ASSERT_FALSE(r.fAllocated);
    }
    for (size_t bit = 0; bit < abDelta.size() * 8; ++bit) {
      bytesT ab = abDelta;
      ab[bit / 8] ^= static_cast<byteT>(1u << (bit % 8));
      const appliedS r = applyF(ab, abOld);
      if (r.flags) {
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
          ULONG flags = 0;
          ULONG fOld = 0;
          FILESTATUS3 info{};
          newFromDeltaF(flags, 0, 1, pbNew, cbNew, info, authorId, abOld.data(), 10,
                        abOld.data(), 10, reinterpret_cast<const byteT*>("x"), fOld);
        },
        ::testing::ExitedWithCode(70), row.pbRegex);
  }
}

}  // namespace
