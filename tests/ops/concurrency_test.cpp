// Several threads make and rebuild different files at once.
#include <thread>
#include <vector>

#include "ops/fixture.h"

namespace opsTest {
namespace {

class OpsConcurrencyTest : public opsFixtureC {
 protected:
  // Thread t's files are t<t>.old, .new, .d<r>, .r<r>. Appended, not `"t" + std::string`,
  // on which GCC 12 -Wrestrict misfires.
  std::string baseF(int tP) const { return pathF(std::string("t").append(std::to_string(tP))); }
};

TEST_F(OpsConcurrencyTest, ThreadsMakeAndRebuildTheirOwnFiles) {
  constexpr int cntThread = 4;
  constexpr int cntRound = 3;
  std::vector<bytesT> aNew;
  for (int t = 0; t < cntThread; ++t) {
    const std::string base = baseF(t);
    bytesT oldBytes = randomBytesF(20000 + 1000 * t, 100 + t);
    bytesT newBytes = oldBytes.substr(0, 5000) + randomBytesF(300, 200 + t) + oldBytes.substr(6000);
    writeFileF(base + ".old", oldBytes);
    writeFileF(base + ".new", newBytes);
    aNew.push_back(newBytes);
  }
  std::vector<uint32_t> aFailures(cntThread, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < cntThread; ++t) {
    threads.emplace_back([&, t] {
      const std::string base = baseF(t);
      for (int r = 0; r < cntRound; ++r) {
        const std::string delta = base + ".d" + std::to_string(r);
        const std::string rebuilt = base + ".r" + std::to_string(r);
        aFailures[t] += vlmGetDeltaF((base + ".new").c_str(), (base + ".old").c_str(),
                                     delta.c_str(), static_cast<uint32_t>(t), 1);
        aFailures[t] += vlmGetNewF(rebuilt.c_str(), (base + ".old").c_str(), delta.c_str(), 1);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < cntThread; ++t) {
    EXPECT_EQ(aFailures[t], 0u) << "thread " << t;
    for (int r = 0; r < cntRound; ++r) {
      const std::string base = baseF(t);
      EXPECT_EQ(readFileF(base + ".r" + std::to_string(r)), aNew[t]);
      EXPECT_EQ(le32F(readFileF(base + ".d" + std::to_string(r)), deltaFormat::offAuthorId), static_cast<uint32_t>(t));
    }
  }
}

// Threads racing for one output name: exactly one delta file appears, and it is whole.
TEST_F(OpsConcurrencyTest, OneOutputNameGoesToExactlyOneThread) {
  constexpr int cntThread = 4;
  const std::string pbOld = pathF("old"), pbDelta = pathF("delta");
  writeFileF(pbOld, randomBytesF(30000, 1));
  for (int t = 0; t < cntThread; ++t)
    writeFileF(pathF("new" + std::to_string(t)), readFileF(pbOld) + std::string(t + 1, 'n'));
  std::vector<uint32_t> aFlags(cntThread, 9);
  std::vector<std::thread> threads;
  for (int t = 0; t < cntThread; ++t)
    threads.emplace_back([&, t] {
      aFlags[t] = vlmGetDeltaF(pathF("new" + std::to_string(t)).c_str(), pbOld.c_str(),
                               pbDelta.c_str(), static_cast<uint32_t>(t), 1);
    });
  for (auto& th : threads) th.join();
  int cntDone = 0, winner = -1;
  for (int t = 0; t < cntThread; ++t) {
    EXPECT_LE(aFlags[t], 1u);
    if (aFlags[t] == 0) ++cntDone, winner = t;
  }
  ASSERT_EQ(cntDone, 1);
  EXPECT_EQ(le32F(readFileF(pbDelta), deltaFormat::offAuthorId), static_cast<uint32_t>(winner));
  const std::string pbRebuilt = pathF("rebuilt");
  ASSERT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 1), 0u);
  EXPECT_EQ(readFileF(pbRebuilt), readFileF(pathF("new" + std::to_string(winner))));
}

}  // namespace
}  // namespace opsTest
