// The reader of the format: each refusal with its reason and check, the header judged alone as
// it is judged within the whole delta, and the writer's deltas read back as written.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "delta/damaged.h"
#include "delta/helpers.h"

namespace df = deltaFormat;

namespace {

df::draftS soundF() { return soundDraftF(); }

struct damageS {
  const char* pbName;
  bytesT abDelta;
  df::refusalT refusal;
  df::checkT check;
};

// The shared damaged deltas, and the refusals that come before damage.
std::vector<damageS> damagesF() {
  auto cut = [](uint32_t cbP) {
    bytesT ab = soundF().bytesF();
    ab.resize(cbP);
    return ab;
  };
  df::draftS v4 = soundF();
  v4.version = 4;
  std::vector<damageS> a = {
      {"empty", {}, df::refusalT::notDelta, df::checkT::none},
      {"magic alone", cut(df::cbMagic), df::refusalT::notDelta, df::checkT::none},
      {"magic and a byte", cut(df::cbMagic + 1), df::refusalT::damaged, df::checkT::headerCut},
      {"version 4", v4.bytesF(), df::refusalT::unknownVersion, df::checkT::none},
  };
  for (damagedS& d : damagedDeltasF())
    a.push_back({d.pbName, std::move(d.abDelta), df::refusalT::damaged, d.check});
  return a;
}

TEST(FormatTest, RefusesWithTheReasonAndTheCheck) {
  for (const damageS& row : damagesF()) {
    SCOPED_TRACE(row.pbName);
    const df::readingS r = df::readF(row.abDelta.data(), row.abDelta.size());
    EXPECT_EQ(r.refusal, row.refusal);
    EXPECT_EQ(r.check, row.check);
  }
  const bytesT ab = soundF().bytesF();
  const df::readingS r = df::readF(ab.data(), ab.size());
  ASSERT_EQ(r.refusal, df::refusalT::none);
  EXPECT_EQ(r.view.version, 3u);
  EXPECT_EQ(r.view.authorId, 77u);
  EXPECT_EQ(r.view.cbOld, 100u);
  EXPECT_EQ(r.view.cbNew, 30u);
  EXPECT_EQ(r.view.cntRecords, 2u);
  EXPECT_EQ(r.view.pbStatus, ab.data() + df::offStatus);
  EXPECT_EQ(r.view.pbPool, ab.data() + df::offRecordsV3 + 2 * df::cbRecord);
  EXPECT_EQ(r.view.cbPool, 20u);
  EXPECT_EQ(r.view.recordF(1), (df::recordS{-1, 20}));
}

// What the header shows is judged the same from the header alone, before the rest is read.
TEST(FormatTest, HeaderAloneAgreesWithTheWhole) {
  for (const damageS& row : damagesF()) {
    SCOPED_TRACE(row.pbName);
    const uint64_t cbHead = std::min<uint64_t>(row.abDelta.size(), df::offRecordsV3);
    const df::readingS head = df::readHeaderF(row.abDelta.data(), cbHead, row.abDelta.size());
    const df::readingS whole = df::readF(row.abDelta.data(), row.abDelta.size());
    if (head.refusal != df::refusalT::none) {
      EXPECT_EQ(head.refusal, whole.refusal);
      EXPECT_EQ(head.check, whole.check);
    } else {
      EXPECT_EQ(head.view.pbPool, nullptr) << "only bytes in hand are pointed at";
    }
  }
}

// The records are judged without the pool's bytes as they are within the whole delta (the
// rebuild hands the pool to the system unread); records not all in hand are not judged sound.
TEST(FormatTest, RecordsWithoutThePoolAgreeWithTheWhole) {
  std::vector<damageS> rows = damagesF();
  rows.push_back({"sound", soundF().bytesF(), df::refusalT::none, df::checkT::none});
  for (const damageS& row : rows) {
    SCOPED_TRACE(row.pbName);
    const uint64_t cb = row.abDelta.size();
    const df::readingS head = df::readHeaderF(row.abDelta.data(), cb, cb);
    if (head.refusal != df::refusalT::none) continue;   // judged by the header alone
    const uint64_t cbRecords = cb - head.view.cbPool;
    const df::readingS whole = df::readF(row.abDelta.data(), cb);
    const df::readingS records = df::readF(row.abDelta.data(), cbRecords, cb);
    EXPECT_EQ(records.refusal, whole.refusal);
    EXPECT_EQ(records.check, whole.check);
    EXPECT_EQ(records.iRecord, whole.iRecord);
    if (head.view.cbPool) {
      EXPECT_EQ(records.view.pbPool, nullptr);
    }
    if (cbRecords > df::offRecordsF(head.view.version)) {
      const df::readingS cut = df::readF(row.abDelta.data(), cbRecords - 1, cb);
      EXPECT_EQ(cut.check, df::checkT::recordsBeyondEnd);
    }
  }
}

TEST(FormatTest, VersionTwoHasNoStatusAndRecordsAt43) {
  df::draftS d = soundF();
  d.version = 2;
  const bytesT ab = d.bytesF();
  ASSERT_EQ(ab.size(), df::offRecordsV2 + 2 * df::cbRecord + 20);
  const df::readingS r = df::readF(ab.data(), ab.size());
  ASSERT_EQ(r.refusal, df::refusalT::none);
  EXPECT_EQ(r.view.pbStatus, nullptr);
  EXPECT_EQ(r.view.pbRecords, ab.data() + df::offRecordsV2);
}

TEST(FormatTest, WriterRewritesWhatItReadsByteForByte) {
  std::mt19937 rng(3);
  const bytesT abOld = randomBytesF(rng, 2000);
  bytesT abNew(abOld.begin() + 300, abOld.begin() + 1500);
  abNew.insert(abNew.begin() + 200, 300, 0xEE);
  const bytesT abDelta = buildF(abNew, abOld);
  const df::readingS r = df::readF(abDelta.data(), abDelta.size());
  ASSERT_EQ(r.refusal, df::refusalT::none);
  EXPECT_EQ(df::draftS::fromF(r.view).bytesF(), abDelta);
}

// Every failed check has words of its own, which name the record or the count that failed.
TEST(FormatTest, CheckTextSaysWhichCheckFailed) {
  const df::checkT aCheck[] = {df::checkT::headerCut,        df::checkT::newSizeZero,
                               df::checkT::newTooLarge,      df::checkT::recordsBeyondEnd,
                               df::checkT::copyOutsideOld,   df::checkT::literalOutsidePool,
                               df::checkT::beyondNew,        df::checkT::shortOfNew};
  std::set<std::string> texts;
  for (df::checkT check : aCheck) texts.insert(df::checkTextF(check, 4000000000u, 77).pbF());
  EXPECT_EQ(texts.size(), std::size(aCheck));
  EXPECT_EQ(std::string(df::checkTextF(df::checkT::copyOutsideOld, 4000000000u, 77).pbF()),
            "record 4000000000 reaches beyond the OLD file");
  EXPECT_EQ(std::string(df::checkTextF(df::checkT::recordsBeyondEnd, 3, 4294967295u).pbF()),
            "4294967295 records do not fit in it");
}

}  // namespace
