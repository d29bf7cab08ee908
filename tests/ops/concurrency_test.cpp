// Several threads make and rebuild different files at once.
#include <stdlib.h>

#include <thread>
#include <vector>

#include "ops/fixture.h"

namespace opsTest {
namespace {

// Gives each thread a base name of its own in the test's one directory, so that no two threads
// write the same file.
class OpsConcurrencyTest : public opsFixtureC {
 protected:
  // Thread t's files are t<t>.old, .new, .d<r>, .r<r>. Appended, not `"t" + std::string`,
  // on which GCC 12 -Wrestrict misfires.
  std::string baseF(int tP) const { return pathF(std::string("t").append(std::to_string(tP))); }
};

// The inputs are written before a thread starts and the results are checked after the joins, so
// the workers need no lock.
TEST_F(OpsConcurrencyTest, ThreadsMakeAndRebuildTheirOwnFiles) {
  constexpr int cntThread = 4;
  constexpr int cntRound = 3;
  std::vector<bytesT> aNew;
  for (int t = 0; t < cntThread; ++t) {
    const std::string base = baseF(t);
    bytesT oldBytes = randomBytesF(20000 + 1000 * t, 100 + t);
    // Puts 300 random bytes in place of the 1000 from offset 5000 on, so NEW is 700 bytes shorter
    // than OLD: 19300 against 20000 for thread 0. Sizes and seeds differ by thread, so that bytes
    // from another thread's files would show.
    bytesT newBytes = oldBytes.substr(0, 5000) + randomBytesF(300, 200 + t) + oldBytes.substr(6000);
    writeFileF(base + ".old", oldBytes);
    writeFileF(base + ".new", newBytes);
    aNew.push_back(newBytes);
  }
  // One slot per thread: distinct elements may be written at the same time. A slot stays 0 as long
  // as its calls return 0.
  std::vector<uint32_t> aFailures(cntThread, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < cntThread; ++t) {
    // t is copied because the loop goes on changing it; the vectors are captured by reference and
    // outlive the joined threads.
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
      // The thread number went in as the author id, so a header from another thread's call would
      // show here.
      EXPECT_EQ(le32F(readFileF(base + ".d" + std::to_string(r)), deltaFormat::offAuthorId), static_cast<uint32_t>(t));
    }
  }
}

// VLMCORE_THREADS puts the original functions' build on that many threads: the delta file is
// the one a single thread makes, as is the one of a value that is no count (taken as 1).
TEST_F(OpsConcurrencyTest, ThreadsFromTheEnvironmentMakeTheSameDelta) {
  const bytesT oldBytes = randomBytesF(3 << 20, 300);
  bytesT newBytes = oldBytes;
  // Changes the bytes at 1000, 41009, 81018 and so on, 79 of them; a complement always differs
  // from its byte. The insertion follows, so bytes of OLD from 1 MiB on lie 5000 further on in
  // NEW.
  for (size_t i = 1000; i < newBytes.size(); i += 40009) newBytes[i] = static_cast<char>(~newBytes[i]);
  newBytes.insert(1 << 20, randomBytesF(5000, 301));
  writeFileF(pathF("big.old"), oldBytes);
  writeFileF(pathF("big.new"), newBytes);
  // A value inherited from the caller's environment would otherwise govern the reference delta.
  unsetenv("VLMCORE_THREADS");
  ASSERT_EQ(vlmGetDeltaF(pathF("big.new").c_str(), pathF("big.old").c_str(),
                         pathF("one.d").c_str(), 0, 1), 0u);
  const bytesT one = readFileF(pathF("one.d"));
  int i = 0;
  for (const char* pbValue : {"2", "3", "7", "0", "65", "x"}) {
    const std::string delta = pathF(std::string("env").append(std::to_string(i++)));
    setenv("VLMCORE_THREADS", pbValue, 1);
    EXPECT_EQ(vlmGetDeltaF(pathF("big.new").c_str(), pathF("big.old").c_str(), delta.c_str(), 0,
                           1), 0u) << pbValue;
    EXPECT_EQ(readFileF(delta), one) << pbValue;
  }
  // The loop checks with EXPECT, which does not return, so this is reached even after a mismatch
  // and later tests do not inherit the value.
  unsetenv("VLMCORE_THREADS");
}

// Threads racing for one output name: exactly one delta file appears, and it is whole.
TEST_F(OpsConcurrencyTest, OneOutputNameGoesToExactlyOneThread) {
  constexpr int cntThread = 4;
  const std::string pbOld = pathF("old"), pbDelta = pathF("delta");
  writeFileF(pbOld, randomBytesF(30000, 1));
  // NEW of thread t is OLD and t + 1 letters, 30001 to 30004 bytes, so the rebuilt file tells
  // whose delta was kept.
  for (int t = 0; t < cntThread; ++t)
    writeFileF(pathF("new" + std::to_string(t)), readFileF(pbOld) + std::string(t + 1, 'n'));
  // 9 lies outside the results accepted below, so a slot that no thread wrote fails.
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
  // Must stop the test: without a winner, -1 would stand for an author id and a file name.
  ASSERT_EQ(cntDone, 1);
  EXPECT_EQ(le32F(readFileF(pbDelta), deltaFormat::offAuthorId), static_cast<uint32_t>(winner));
  const std::string pbRebuilt = pathF("rebuilt");
  ASSERT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 1), 0u);
  EXPECT_EQ(readFileF(pbRebuilt), readFileF(pathF("new" + std::to_string(winner))));
}

}  // namespace
}  // namespace opsTest
