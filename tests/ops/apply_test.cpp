// The applier's outcomes as the rebuild operation tells them: each refusal's message, in the
// applier's order, at most one per call, and nothing when quiet.
#include <gtest/gtest.h>

#include "delta/damaged.h"
#include "delta/helpers.h"
#include "ops/apply.h"

namespace df = deltaFormat;

namespace {

struct toldS {
  ULONG flags = 0;
  appliedS applied;
};

// The engine's outcome as the rebuild notes it: the flag word and the messages.
toldS applyF(const bytesT& abDeltaP, const bytesT& abOldP, ULONG fQuietP = 1) {
  toldS r;
  r.applied = rebuiltF(abDeltaP, abOldP);
  noteAppliedF(r.flags, 0, fQuietP, r.applied.outcome, reinterpret_cast<const byteT*>("d.dlt"),
               static_cast<ULONG>(abOldP.size()));
  return r;
}

class OpsApplyTest : public ::testing::Test {
 protected:
  // One refusal, told: bit 0 set, nothing handed to the sink, and exactly the message.
  void expectToldF(const bytesT& abDeltaP, const bytesT& abOldP, const std::string& messageP) {
    seam::captureConsoleF(true);
    const toldS r = applyF(abDeltaP, abOldP, 0);
    EXPECT_EQ(r.flags, 1u);
    EXPECT_FALSE(r.applied.fBegun);
    EXPECT_EQ(seam::consoleF(), messageP);
    seam::resetF();
  }

  quietConsoleS quiet;
};

TEST_F(OpsApplyTest, RefusalsInTheirOrderWithTheirMessages) {
  const bytesT abOld = oldF(999);
  df::draftS d = draftF(1000, 10, {{0, 10}});
  d.version = 4;
  const bytesT abGood = draftF(999, 10, {{0, 10}}).bytesF();
  const std::string notDelta = "\r\nFile \"d.dlt\" does not appear to be a delta file.";
  const std::string unknown =
      "\r\nDelta file \"d.dlt\" is in a format that\r\nI don't know how to read.";
  bytesT abWrongFirst = abGood;
  abWrongFirst[1] = 0xDC;
  df::draftS v1 = d;
  v1.cbOld = 999;
  v1.version = 1;
  df::draftS vTop = v1;
  vTop.version = 0x80000003;
  struct rowS {
    const char* pbName;
    bytesT abDelta;
    std::string message;
  } aRows[] = {
      {"empty", bytesT{}, notDelta},
      {"magic only", bytesT(df::abMagic, df::abMagic + df::cbMagic), notDelta},
      {"wrong second byte", abWrongFirst, notDelta},
      {"wrong old size before version",
       d.bytesF(),
       "\r\nDelta file \"d.dlt\" is derived from\r\nan OLD file that is 1000 bytes.  You have "
       "attempted\r\nto apply it to another file, which is 999 bytes."},
      {"version 1", v1.bytesF(), unknown},
      {"version top bit", vTop.bytesF(), unknown},
      {"version 4", [&] { df::draftS v = v1; v.version = 4; return v.bytesF(); }(), unknown},
  };
  for (const rowS& row : aRows) {
    SCOPED_TRACE(row.pbName);
    expectToldF(row.abDelta, abOld, row.message);
  }
  seam::captureConsoleF(true);
  EXPECT_EQ(applyF(abGood, abOld, 0).flags, 0u);
  EXPECT_EQ(seam::consoleF(), "");
}

TEST_F(OpsApplyTest, QuietRefusalSetsTheBitSilently) {
  seam::captureConsoleF(true);
  const toldS r = applyF(bytesT(30, 1), oldF(10), 1);
  EXPECT_EQ(r.flags, 1u);
  EXPECT_EQ(seam::consoleF(), "");
}

// Deltas that pass the magic, OLD size and version but would read or write outside a block.
TEST_F(OpsApplyTest, DamagedDeltasAreRefused) {
  const bytesT abOld = oldF(100);
  for (const damagedS& row : damagedDeltasF()) {
    SCOPED_TRACE(row.pbName);
    expectToldF(row.abDelta, abOld, "\r\nDelta file \"d.dlt\" is damaged.");
  }
  // The same shape undamaged is accepted: the rows above fail for their one change.
  const toldS r = applyF(soundDraftF().bytesF(), abOld);
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(r.applied.abNew.size(), 30u);
}

TEST_F(OpsApplyTest, NoteAppliedTellsTheStoredAndTheGivenOldSizeAndNothingElse) {
  seam::captureConsoleF(true);
  ULONG flags = 0;
  noteAppliedF(flags, 3, 0, {appliedT::wrongOld, 4000000000u}, reinterpret_cast<const byteT*>("x"), 7);
  EXPECT_EQ(flags, 8u);
  EXPECT_EQ(seam::consoleF(),
            "\r\nDelta file \"x\" is derived from\r\nan OLD file that is 4000000000 bytes.  You "
            "have attempted\r\nto apply it to another file, which is 7 bytes.");
  for (appliedT outcome : {appliedT::done, appliedT::stopped})
    noteAppliedF(flags, 3, 0, {outcome}, reinterpret_cast<const byteT*>("x"), 7);
  EXPECT_EQ(flags, 8u);
  EXPECT_EQ(seam::consoleF(),
            "\r\nDelta file \"x\" is derived from\r\nan OLD file that is 4000000000 bytes.  You "
            "have attempted\r\nto apply it to another file, which is 7 bytes.");
}

}  // namespace
