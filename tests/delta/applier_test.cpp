/*
 * Rebuilds NEW from an OLD and a delta, and compares the bytes, the outcome and whether output was
 * begun. Deltas are either drafted record by record, which allows exact edge cases and damage, or
 * built from real data. Most tests run the whole path through rebuiltF; the later ones call the
 * steps under it, where the header and records are judged first and the pieces then go to a sink
 * in batches. In a record, a first number of 0 or more is an offset in OLD, while a negative one,
 * n, means offset -1 - n in the pool of literal bytes. Refusals found while reading must come
 * before the sink is begun.
 */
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
  // The records take pool bytes 0 to 127, OLD bytes 100 to 599, and pool bytes 128 to 147, since
  // -1 - (-129) = 128. Their lengths, 128 + 500 + 20, make the 648 bytes of NEW.
  df::draftS d = draftF(1000, 648, {{-1, 128}, {100, 500}, {-129, 20}});
  // The pool needs 128 + 20 = 148 bytes. The values wrap in a byte: i = 56 gives 256, stored as 0.
  for (int i = 0; i < 148; ++i) d.abPool.push_back(static_cast<byteT>(200 + i));
  const bytesT abDelta = d.bytesF();
  // 148 of these bytes are the pool, which leaves 91 for the header and the three records.
  ASSERT_EQ(abDelta.size(), 239u);
  const appliedS r = rebuiltF(abDelta, abOld);
  ASSERT_TRUE(r.fDoneF());
  bytesT abExpect(d.abPool.begin(), d.abPool.begin() + 128);
  abExpect.insert(abExpect.end(), abOld.begin() + 100, abOld.begin() + 600);
  abExpect.insert(abExpect.end(), d.abPool.begin() + 128, d.abPool.end());
  EXPECT_EQ(r.abNew, abExpect);
  EXPECT_EQ(r.reading.view.cbNew, 648u);
  EXPECT_EQ(r.reading.view.authorId, 77u);
  const FILESTATUS3 info = statusF(648);
  ASSERT_NE(r.reading.view.pbStatus, nullptr);
  EXPECT_EQ(std::memcmp(r.reading.view.pbStatus, &info, sizeof info), 0);
}

TEST_F(ApplierTest, VersionTwoReadsRecordsAt43AndHasNoStatus) {
  const bytesT abOld = oldF(100);
  df::draftS d = draftF(100, 30, {{0, 10}, {50, 10}, {-1, 10}}, bytesT(10, 0xAB));
  d.version = 2;
  const bytesT abDelta = d.bytesF();
  // The sum has no room for a status between header and records, which is why the view's pbStatus
  // must be null below.
  ASSERT_EQ(abDelta.size(), df::offRecordsV2 + 3 * df::cbRecord + 10);
  const appliedS r = rebuiltF(abDelta, abOld);
  ASSERT_TRUE(r.fDoneF());
  bytesT abExpect(abOld.begin(), abOld.begin() + 10);
  abExpect.insert(abExpect.end(), abOld.begin() + 50, abOld.begin() + 60);
  abExpect.insert(abExpect.end(), 10, 0xAB);
  EXPECT_EQ(r.abNew, abExpect);
  EXPECT_EQ(r.reading.view.pbStatus, nullptr);
}

TEST_F(ApplierTest, RoundTripsBuiltDeltas) {
  std::mt19937 rng(1);
  bytesT abOld = randomBytesF(rng, 5000);
  // NEW is 2900 bytes from inside OLD with 700 unrelated ones put in at 1000, so the delta has to
  // join copies and literals. The fixed seed makes a failure repeatable.
  bytesT abNew(abOld.begin() + 100, abOld.begin() + 3000);
  const bytesT abMid = randomBytesF(rng, 700);
  abNew.insert(abNew.begin() + 1000, abMid.begin(), abMid.end());
  const appliedS r = rebuiltF(buildF(abNew, abOld, nullptr, 1234), abOld);
  EXPECT_TRUE(r.fDoneF());
  EXPECT_EQ(r.abNew, abNew);
  EXPECT_EQ(r.reading.view.authorId, 1234u);
}

// ---- Refusals: each with its outcome; the messages are the operations' (tests/ops) ----

TEST_F(ApplierTest, RefusalsInTheirOrder) {
  const bytesT abOld = oldF(999);
  const bytesT abGood = draftF(999, 10, {{0, 10}}).bytesF();
  bytesT abWrongFirst = abGood;
  abWrongFirst[1] = 0xDC;
  // Makes deltas that are well formed apart from the old size or version asked for.
  auto versioned = [](uint32_t cbOldP, uint32_t versionP) {
    df::draftS d = draftF(cbOldP, 10, {{0, 10}});
    d.version = versionP;
    return d.bytesF();
  };
  bytesT abOldSizeOnly = abGood;
  // Ends right after the old size, the shortest delta here from which that size can still be read.
  abOldSizeOnly.resize(df::cbThroughOldSize);
  // Rows with two faults at once fix the order of the checks: the old size is judged before the
  // version, and the version before damage. For example, old size 1000 with version 4 must give
  // wrongOld, because OLD has 999 bytes. cbOldStored is filled only for wrongOld.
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
    const appliedS r = rebuiltF(row.abDelta, abOld);
    EXPECT_EQ(r.outcome.outcome, row.outcome);
    EXPECT_EQ(r.outcome.cbOldStored, row.cbOldStored);
    EXPECT_FALSE(r.fBegun);
  }
  // The unaltered delta passes, so the refusals above come from the changes made to it.
  EXPECT_TRUE(rebuiltF(abGood, abOld).fDoneF());
}

// A damaged delta is refused with the reader's check; the reader's own cases are in format_test.
TEST_F(ApplierTest, DamagedDeltaNamesItsCheck) {
  const bytesT abOld = oldF(100);
  df::draftS d = draftF(100, 30, {{0, 10}, {-1, 20}}, bytesT(20, 9));
  ASSERT_TRUE(rebuiltF(d.bytesF(), abOld).fDoneF());
  // 91 + 10 = 101, one byte past the end of OLD. The length is unchanged, so the records still add
  // up to 30 and only the copy's range is wrong.
  d.aRecords[0] = {91, 10};
  const appliedS r = rebuiltF(d.bytesF(), abOld);
  EXPECT_EQ(r.outcome.outcome, appliedT::damaged);
  EXPECT_EQ(r.outcome.check, df::checkT::copyOutsideOld);
  EXPECT_FALSE(r.fBegun);
}

TEST_F(ApplierTest, LiteralAtTheVeryEndOfThePoolAndZeroLengthPieces) {
  const bytesT abOld = oldF(100);
  // {-3, 2} starts at pool offset 2 and takes the last two bytes, 3 and 4; {0, 0} adds nothing;
  // {90, 10} ends exactly at the end of OLD. Together they make 2 + 0 + 10 = 12 bytes.
  const appliedS r = rebuiltF(draftF(100, 12, {{-3, 2}, {0, 0}, {90, 10}}, {1, 2, 3, 4}).bytesF(), abOld);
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
  // The first delta mixes copies and literals for a NEW of 350 + 150 = 500 bytes; the second is a
  // small one for a NEW of 5 equal bytes.
  for (const bytesT& abDelta : {buildF(abNew, abOld), buildF(bytesT(5, 3), abOld)}) {
    size_t cntAccepted = 0;
    // The full size is left out, as that delta is valid; each shorter prefix must be refused
    // before any output begins.
    for (size_t cb = 0; cb < abDelta.size(); ++cb) {
      const appliedS r = rebuiltF(bytesT(abDelta.begin(), abDelta.begin() + cb), abOld);
      ASSERT_FALSE(r.fDoneF()) << "truncated to " << cb;
      ASSERT_FALSE(r.fBegun);
    }
    for (size_t bit = 0; bit < abDelta.size() * 8; ++bit) {
      bytesT ab = abDelta;
      // bit / 8 picks the byte and bit % 8 the bit in it: bit 19 flips mask 8 in byte 2.
      ab[bit / 8] ^= static_cast<byteT>(1u << (bit % 8));
      const appliedS r = rebuiltF(ab, abOld);
      // The reader and the applier agree on every flip.
      const df::readingS reading = df::readF(ab.data(), ab.size());
      // The reader isn't given OLD, so a flip in the stored old size can pass it and be refused
      // only by the applier. The size comparison is added here to make the two verdicts
      // comparable.
      ASSERT_EQ(reading.refusal == df::refusalT::none && reading.view.cbOld == abOld.size(),
                r.fDoneF())
          << "bit " << bit;
      if (!r.fDoneF()) {
        ASSERT_FALSE(r.fBegun);
        continue;
      }
      ++cntAccepted;
      // The delta's size tells which of the two is being swept: over 80 bytes means the 500-byte
      // NEW. An accepted flip may change bytes of NEW but never their number.
      ASSERT_EQ(r.abNew.size(), abDelta.size() > 80 ? abNew.size() : 5u) << "bit " << bit;
    }
    // Flips in the author identifier, the status dates, the pool and copy sources still decode.
    EXPECT_GT(cntAccepted, 0u);
  }
}

// ---- The steps and the sinks ----

// A sink that records what it was given and can refuse to begin or stop after some batches.
struct recordingSinkS final : pieceSinkC {
  bool fBegin = true;
  size_t cntBatchesTaken = 0;
  size_t cntBatchesMost = SIZE_MAX;
  std::vector<ULONG> acntBatch;
  bytesT ab;

  bool beginF(ULONG) override { return fBegin; }
  // Copies the bytes out at once, and keeps a batch even when its answer is to stop.
  bool takeF(const PIECE* aPieceP, ULONG cntP) override {
    acntBatch.push_back(cntP);
    for (ULONG i = 0; i < cntP; ++i) {
      const byteT* pb = static_cast<const byteT*>(aPieceP[i].pb);
      ab.insert(ab.end(), pb, pb + aPieceP[i].cb);
    }
    // False comes with batch number cntBatchesMost itself, so a limit of 1 takes one batch and
    // then stops. SIZE_MAX is never reached here.
    return ++cntBatchesTaken < cntBatchesMost;
  }
};

// 2500 one-byte copies: three batches, in order, that make NEW; a sink may refuse to begin or
// stop the pieces, and is then given nothing more.
TEST_F(ApplierTest, PiecesGoInBatchesUntilTheSinkStops) {
  const bytesT abOld = oldF(3000);
  std::vector<recordS> aRecords;
  bytesT abNew;
  for (int32_t i = 0; i < 2500; ++i) {
    // Sources run backwards from offset 2999 to 500, so no copy carries on where the one before it
    // ended in OLD.
    aRecords.push_back({2999 - i, 1});
    abNew.push_back(abOld[2999 - i]);
  }
  const bytesT abDelta = draftF(3000, 2500, aRecords).bytesF();
  // A full batch is 1024 pieces, and 1024 + 1024 + 452 = 2500. Stopping at the third batch still
  // counts as stopped, although no pieces remain: the sink's last answer matters too. A sink that
  // refuses to begin gives noMemory and gets no batch.
  struct rowS {
    const char* pbName;
    bool fBegin;
    size_t cntBatchesMost;
    appliedT outcome;
    std::vector<ULONG> acntBatch;
  } aRows[] = {{"whole", true, SIZE_MAX, appliedT::done, {1024, 1024, 452}},
               {"stopped after one batch", true, 1, appliedT::stopped, {1024}},
               {"stopped at the last", true, 3, appliedT::stopped, {1024, 1024, 452}},
               {"refused to begin", false, SIZE_MAX, appliedT::noMemory, {}}};
  for (const rowS& row : aRows) {
    SCOPED_TRACE(row.pbName);
    recordingSinkS sink;
    sink.fBegin = row.fBegin;
    sink.cntBatchesMost = row.cntBatchesMost;
    df::readingS reading;
    EXPECT_EQ(applyFromMemoryF(reading, abOld.data(), 3000, abDelta.data(),
                               static_cast<ULONG>(abDelta.size()), sink).outcome,
              row.outcome);
    EXPECT_EQ(sink.acntBatch, row.acntBatch);
    if (row.outcome != appliedT::noMemory) {
      // Whatever a stopped sink holds must be a true beginning of NEW.
      EXPECT_EQ(sink.ab, bytesT(abNew.begin(), abNew.begin() + sink.ab.size()));
    }
  }
}

// The rebuild's steps: the header read names the lead (header and records); the lead alone is
// judged whole, and less than it is refused; the pool is read from wherever the caller has it.
TEST_F(ApplierTest, StepsTakeWhatARebuildHasInHand) {
  const bytesT abOld = oldF(100);
  // The records start at a different offset in each version, so the lead differs in size too.
  for (uint32_t version : {2u, 3u}) {
    SCOPED_TRACE(version);
    df::draftS d = draftF(100, 30, {{0, 10}, {-1, 20}}, bytesT(20, 9));
    d.version = version;
    const bytesT abDelta = d.bytesF();
    const ULONG cbDelta = static_cast<ULONG>(abDelta.size());
    ULONG cbLead = 0;
    // Only the first cbHeadRead bytes are offered, along with the size of the whole delta.
    ASSERT_EQ(headOutcomeF(abDelta.data(), cbHeadRead, cbDelta, 100, cbLead).outcome,
              appliedT::done);
    EXPECT_EQ(cbLead, df::offRecordsF(version) + 2 * df::cbRecord);
    // A separate copy without the pool, so that a read past the lead would leave the block and
    // show in the sanitizer build.
    const bytesT abLead(abDelta.begin(), abDelta.begin() + cbLead);
    df::readingS reading;
    // One byte less cuts the second record short.
    EXPECT_EQ(leadOutcomeF(reading, abLead.data(), cbLead - 1, cbDelta, 100).check,
              df::checkT::recordsBeyondEnd);
    ASSERT_EQ(leadOutcomeF(reading, abLead.data(), cbLead, cbDelta, 100).outcome, appliedT::done);
    // The lead holds no pool to point at, so applyF is handed the pool as a separate argument.
    EXPECT_EQ(reading.view.pbPool, nullptr);
    const bytesT abPool(abDelta.begin() + cbLead, abDelta.end());
    memorySinkC sink;
    ASSERT_EQ(applyF(reading.view, abOld.data(), abPool.data(), sink), appliedT::done);
    bytesT abExpect(abOld.begin(), abOld.begin() + 10);
    abExpect.insert(abExpect.end(), 20, 9);
    EXPECT_EQ(bytesT(sink.pb, sink.pb + sink.cb), abExpect);
  }
}

// A memory sink holds exactly the size it began with: a piece beyond it ends the process
// before anything is written outside the block.
TEST(ApplierDeathTest, MemorySinkTakesNoMoreThanItBegan) {
  // The sink begins with 4 bytes. The first piece takes 3, and the second would need 3 + 2 = 5.
  static const byteT ab[3] = {};
  static const PIECE aPiece[2] = {{ab, 3}, {ab, 2}};
  // The statement runs in a child process, so the exit doesn't end the test program. Both the exit
  // code and the text on standard error must match; the backslashes make the parentheses literal
  // in the pattern.
  EXPECT_EXIT(
      {
        memorySinkC sink;
        sink.beginF(4);
        sink.takeF(aPiece, 2);
      },
      ::testing::ExitedWithCode(70), "0179\\(8\\)");
}

}  // namespace
