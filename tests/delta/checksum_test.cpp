// The checksum trailer: a delta that ends with it is still one that any reader takes, the
// applier refuses the wrong OLD and the wrong NEW with it, and a trailer whose fields disagree
// makes the delta damaged, naming the field.
#include <gtest/gtest.h>

#include <cstring>

#include "delta/checksum.h"
#include "helpers.h"

namespace {

namespace df = deltaFormat;

class ChecksumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(7);
    abOld = randomBytesF(rng, 30000);
    abNew = abOld;
    for (size_t i = 100; i + 40 < abNew.size(); i += 1500)
      std::memcpy(&abNew[i], randomBytesF(rng, 30).data(), 30);
    abPlain = buildF(abNew, abOld);
    abDelta = withTrailerF(abPlain, abOld, abNew);
  }
  // The builder's delta with the trailer for OLD and NEW after its pool.
  static bytesT withTrailerF(const bytesT& abP, const bytesT& abOldP, const bytesT& abNewP) {
    bytesT ab = abP;
    ab.resize(ab.size() + df::cbTrailer);
    df::writeTrailerF(&ab[abP.size()],
                      trailerOfF(abOldP.data(), static_cast<ULONG>(abOldP.size()), abNewP.data(),
                                 static_cast<ULONG>(abNewP.size())));
    return ab;
  }
  quietConsoleS quiet;
  bytesT abOld, abNew, abPlain, abDelta;
};

// The trailer is read with the records and rebuilds through the applier with its checks, with
// them off (the pieces alone, as a reader that ignores it takes them) and with it cut off.
TEST_F(ChecksumTest, TrailerDeltaRebuildsWithAndWithoutTheCheck) {
  const appliedS checked = rebuiltF(abDelta, abOld);
  ASSERT_TRUE(checked.fDoneF());
  EXPECT_EQ(checked.abNew, abNew);
  ASSERT_TRUE(checked.reading.view.fTrailer);
  EXPECT_EQ(checked.reading.view.trailer.cbNew, abNew.size());
  EXPECT_TRUE(sameHashF(checked.reading.view.trailer.abOldHash,
                        digestOfF(abOld.data(), abOld.size())));

  const df::readingS reading = df::readF(abDelta.data(), abDelta.size());
  ASSERT_EQ(reading.refusal, df::refusalT::none);
  memorySinkC unchecked;
  ASSERT_EQ(applyF(reading.view, abOld.data(), reading.view.pbPool, unchecked), appliedT::done);
  EXPECT_EQ(bytesT(unchecked.pb, unchecked.pb + unchecked.cb), abNew);

  const bytesT abCut(abDelta.begin(), abDelta.end() - df::cbTrailer);
  EXPECT_EQ(abCut, abPlain);
  const appliedS cut = rebuiltF(abCut, abOld);
  ASSERT_TRUE(cut.fDoneF());
  EXPECT_FALSE(cut.reading.view.fTrailer);
  EXPECT_EQ(cut.abNew, abNew);
}

// Large inputs hashed on two threads give the trailer of one thread, OLD's hash in its place.
TEST(ChecksumConcurrencyTest, TwoThreadsGiveTheTrailerOfOne) {
  std::mt19937 rng(11);
  const bytesT abBigOld = randomBytesF(rng, 5u << 20);
  const bytesT abBigNew = randomBytesF(rng, (5u << 20) + 3);
  auto trailerF = [&](ULONG cntThreadsP) {
    return trailerOfF(abBigOld.data(), static_cast<ULONG>(abBigOld.size()), abBigNew.data(),
                      static_cast<ULONG>(abBigNew.size()), cntThreadsP);
  };
  const df::trailerS one = trailerF(1), two = trailerF(2);
  EXPECT_EQ(0, std::memcmp(one.abOldHash, two.abOldHash, sizeof one.abOldHash));
  EXPECT_EQ(0, std::memcmp(one.abNewHash, two.abNewHash, sizeof one.abNewHash));
  EXPECT_EQ(two.cbNew, abBigNew.size());
  EXPECT_TRUE(sameHashF(two.abOldHash, digestOfF(abBigOld.data(), abBigOld.size())));
  EXPECT_TRUE(sameHashF(two.abNewHash, digestOfF(abBigNew.data(), abBigNew.size())));
}

// Another OLD of the same size is refused before NEW's size reaches the sink; a NEW hash that
// is not the rebuilt bytes' is refused after the last piece.
TEST_F(ChecksumTest, OtherOldAndOtherNewAreRefused) {
  bytesT abOtherOld = abOld;
  abOtherOld[4033] ^= 0x40;
  const appliedS wrongOld = rebuiltF(abDelta, abOtherOld);
  EXPECT_EQ(wrongOld.outcome.outcome, appliedT::otherOld);
  EXPECT_FALSE(wrongOld.fBegun);

  bytesT abBadNew = abDelta;
  abBadNew[abBadNew.size() - df::cbTrailer + df::offTrailerNewHash + 3] ^= 1;
  EXPECT_EQ(rebuiltF(abBadNew, abOld).outcome.outcome, appliedT::otherNew);

  // NEW and OLD swapped when the delta was made: same sizes here, so only the hash tells.
  bytesT abSameSize = abNew;
  abSameSize.resize(abOld.size());
  const bytesT abSwapped = withTrailerF(buildF(abOld, abSameSize), abSameSize, abOld);
  EXPECT_EQ(rebuiltF(abSwapped, abOld).outcome.outcome, appliedT::otherOld);
}

struct fieldCaseS {
  const char* pbName;
  uint32_t off;
  uint32_t value;
  df::checkT check;
  const char* pbText;
};

const fieldCaseS aFieldCase[] = {
    {"Length", df::offTrailerLength, 64, df::checkT::trailerLength,
     "its checksum trailer gives a length other than 56"},
    {"Version", df::offTrailerVersion, 2, df::checkT::trailerVersion,
     "its checksum trailer is of an unknown version"},
    {"Algorithm", df::offTrailerAlgorithm, 0, df::checkT::trailerAlgorithm,
     "its checksum trailer names an unknown hash"},
    {"NewSize", df::offTrailerNewSize, 1, df::checkT::trailerNewSize,
     "its checksum trailer gives another NEW size than its header"},
};

class ChecksumFieldTest : public ChecksumTest, public ::testing::WithParamInterface<fieldCaseS> {};

// The whole reading, the applier's steps and the words agree on the field that is wrong.
TEST_P(ChecksumFieldTest, DisagreeingFieldIsDamageNamed) {
  const fieldCaseS& c = GetParam();
  bytesT ab = abDelta;
  df::writeU32F(&ab[ab.size() - df::cbTrailer + c.off], c.value);
  const df::readingS reading = df::readF(ab.data(), ab.size());
  EXPECT_EQ(reading.refusal, df::refusalT::damaged);
  EXPECT_EQ(reading.check, c.check);
  const appliedS applied = rebuiltF(ab, abOld);
  EXPECT_EQ(applied.outcome.outcome, appliedT::damaged);
  EXPECT_EQ(applied.outcome.check, c.check);
  EXPECT_FALSE(applied.fBegun);
  EXPECT_STREQ(df::checkTextF(c.check, 0, 0).pbF(), c.pbText);
}

INSTANTIATE_TEST_SUITE_P(Fields, ChecksumFieldTest, ::testing::ValuesIn(aFieldCase),
                         [](const auto& infoP) { return std::string(infoP.param.pbName); });

// The tag is a trailer's only where no record copies its bytes: a pool that a record reads to
// its end is NEW's, whatever its last bytes are; and a pool shorter than a trailer holds none.
TEST_F(ChecksumTest, TagInsideCopiedPoolIsNoTrailer) {
  bytesT abPool(df::cbTrailer, 0x11);
  std::memcpy(&abPool[df::offTrailerTag], df::abTrailerTag, sizeof df::abTrailerTag);
  const bytesT ab = draftF(10, df::cbTrailer, {{df::literalSourceF(0), df::cbTrailer}}, abPool).bytesF();
  const appliedS applied = rebuiltF(ab, oldF(10));
  ASSERT_TRUE(applied.fDoneF());
  EXPECT_FALSE(applied.reading.view.fTrailer);
  EXPECT_EQ(applied.abNew, abPool);

  const bytesT abShort = draftF(10, 10, {{0, 10}}, bytesT(abPool.end() - 20, abPool.end())).bytesF();
  const appliedS shortPool = rebuiltF(abShort, oldF(10));
  ASSERT_TRUE(shortPool.fDoneF());
  EXPECT_FALSE(shortPool.reading.view.fTrailer);
}

// Bytes hashed as they are read, in blocks, give the hash of the bytes in one piece; the
// hashing sink hands its next sink the same bytes as the pieces, split however they come.
TEST_F(ChecksumTest, HashInBlocksIsTheHashInOnePiece) {
  std::mt19937 rng(3);
  const bytesT ab = randomBytesF(rng, 600000);
  digestS d;
  ASSERT_EQ(digestByReadsF(d, static_cast<ULONG>(ab.size()),
                           [&](byteT* pbP, ULONG cbP, ULONG offP) {
                             std::memcpy(pbP, ab.data() + offP, cbP);
                             return APIRET{NO_ERROR};
                           }),
            NO_ERROR);
  EXPECT_EQ(d, digestOfF(ab.data(), ab.size()));

  memorySinkC sink;
  hashingSinkC hashing(sink);
  ASSERT_TRUE(hashing.beginF(static_cast<ULONG>(ab.size())));
  const PIECE aPiece[] = {{ab.data(), 1}, {ab.data() + 1, 300000}, {ab.data() + 300001, 299999}};
  ASSERT_TRUE(hashing.takeF(aPiece, 3));
  EXPECT_EQ(hashing.digestF(), d);
  EXPECT_EQ(bytesT(sink.pb, sink.pb + sink.cbTaken), ab);
}

}  // namespace
