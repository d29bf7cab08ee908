// The index's memory comes through the platform layer's table: each of its allocations, failed
// in turn, is reported to the builder as no memory, with nothing held; every other build gives
// the delta that an unfailed build gives. Runs under the sanitizers too.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "helpers.h"

namespace {

struct modeCaseS {
  const char* pbName;
  oldIndexC::modeT mode;
};
// A case shows as its name in ctest's list, not as its bytes.
void PrintTo(const modeCaseS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class IndexMemoryTest : public ::testing::TestWithParam<modeCaseS> {
 protected:
  void TearDown() override { seam::resetF(); }
};

// A build of NEW over OLD with the index in the case's mode; nothing held after noMemory.
builtT buildWithIndexF(const bytesT& abNewP, const bytesT& abOldP, oldIndexC::modeT modeP,
                       bytesT& abDeltaP) {
  oldIndexC index(abOldP.data(), static_cast<ULONG>(abOldP.size()), modeP);
  silentProgressC silent;
  byteT* pbDelta = nullptr;
  ULONG cbDelta = 0;
  const builtT built = deltaWithFinderF(pbDelta, cbDelta, abNewP.data(),
                                        static_cast<ULONG>(abNewP.size()),
                                        statusF(static_cast<ULONG>(abNewP.size())), abOldP.data(),
                                        static_cast<ULONG>(abOldP.size()), 0, index, silent);
  abDeltaP.assign(pbDelta, pbDelta + cbDelta);
  if (built == builtT::noMemory) {
    EXPECT_TRUE(pbDelta == nullptr && cbDelta == 0);
  }
  if (pbDelta) deleteF(pbDelta);
  return built;
}

TEST_P(IndexMemoryTest, EachFailedAllocationIsNoMemory) {
  // Large enough for the index's big arrays (huge-page blocks) as well as its small ones.
  std::mt19937 rng(16);
  const bytesT abOld = randomBytesF(rng, 3u << 20);
  bytesT abNew(abOld.begin() + 4321, abOld.begin() + 4321 + (64u << 10));
  abNew[1000] ^= 0xFF;
  seam::resetF();
  bytesT abExpected;
  ASSERT_EQ(buildWithIndexF(abNew, abOld, GetParam().mode, abExpected), builtT::done);
  ULONG cntNoMemory = 0;
  for (const char* pbCall : {"malloc", "calloc"}) {
    seam::resetF();
    bytesT abIgnored;
    buildWithIndexF(abNew, abOld, GetParam().mode, abIgnored);
    const ULONG cntCalls = seam::syscallsF(pbCall);
    if (std::string(pbCall) == "malloc") {
      EXPECT_GT(cntCalls, 0u);
    }
    for (ULONG nth = 1; nth <= cntCalls; ++nth) {
      SCOPED_TRACE(std::string(pbCall) + " #" + std::to_string(nth));
      seam::resetF();
      seam::failCallF(pbCall, ENOMEM, nth);
      bytesT abDelta;
      if (buildWithIndexF(abNew, abOld, GetParam().mode, abDelta) == builtT::done) {
        EXPECT_EQ(abDelta, abExpected);
      } else {
        ++cntNoMemory;
      }
    }
  }
  EXPECT_GT(cntNoMemory, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, IndexMemoryTest,
    ::testing::Values(modeCaseS{"suffixArray", oldIndexC::modeT::suffixArray},
                      modeCaseS{"table", oldIndexC::modeT::table},
                      modeCaseS{"tableSorted", oldIndexC::modeT::tableSorted},
                      modeCaseS{"sparseTable", oldIndexC::modeT::sparseTable}),
    [](const ::testing::TestParamInfo<modeCaseS>& infoP) { return infoP.param.pbName; });

}  // namespace
