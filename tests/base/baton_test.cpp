// Batons: nesting across threads, the checks of the other batons, the tones of batonErrorLog.

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/baton.h"
#include "base/check.h"
#include "fixture.h"

namespace {

class BatonTest : public baseFixtureC {};
class BatonConcurrencyTest : public baseFixtureC {};
class BatonDeathTest : public baseFixtureC {
 protected:
  void SetUp() override {
    baseFixtureC::SetUp();
    seam::fixDateTimeF(dateTimeExampleF());
  }
};

TEST_F(BatonTest, ProcessWideBatonsExist) {
  EXPECT_NE(batonErrorLog.hmtx, 0u);
  EXPECT_NE(batonNewDel.hmtx, 0u);
  EXPECT_NE(batonErrorLog.hmtx, batonNewDel.hmtx);
}

// A baton held twice passes to another thread only after the second release.
TEST_F(BatonConcurrencyTest, NestedGrabsPassOnlyWhenBalanced) {
  batonC baton;
  std::atomic<bool> fOtherHolds{false};
  baton.grabF();
  baton.grabF();
  std::thread other([&] {
    baton.grabF();
    fOtherHolds = true;
    baton.releaseF();
  });
  baton.releaseF();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fOtherHolds);
  baton.releaseF();
  other.join();
  EXPECT_TRUE(fOtherHolds);
}

// Closing a baton that another thread holds, or whose handle is gone, is silent.
TEST_F(BatonConcurrencyTest, ClosingAHeldOrStaleBatonIsSilent) {
  seam::captureConsoleF(true);
  auto* pHeld = new batonC;
  const HMTX hmtxHeld = pHeld->hmtx;
  std::atomic<bool> fHeld{false}, fClosed{false};
  std::thread holder([&] {
    pHeld->grabF();
    fHeld = true;
    while (!fClosed) std::this_thread::yield();
    EXPECT_EQ(DosReleaseMutexSem(hmtxHeld), NO_ERROR);   // the semaphore was left in place
  });
  while (!fHeld) std::this_thread::yield();
  delete pHeld;
  fClosed = true;
  holder.join();

  auto* pStale = new batonC;
  EXPECT_EQ(DosCloseMutexSem(pStale->hmtx), NO_ERROR);
  delete pStale;

  EXPECT_FALSE(logExistsF());
  EXPECT_EQ(seam::consoleF(), "");
  EXPECT_EQ(DosCloseMutexSem(hmtxHeld), NO_ERROR);
}

// Each baton fault ends the process with the report of its check.
struct batonFaultS {
  const char* pbName;
  std::function<void()> fn;
  std::string report;
};
void PrintTo(const batonFaultS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class BatonFaultDeathTest : public BatonDeathTest,
                            public ::testing::WithParamInterface<batonFaultS> {};

TEST_P(BatonFaultDeathTest, EndsWithItsReport) {
  EXPECT_EXIT(GetParam().fn(), ::testing::ExitedWithCode(70), exactlyF(GetParam().report));
  EXPECT_EQ(readLogF(), GetParam().report);
}

const char* const pbDate = "1996.7.4:9.5.3.7";

INSTANTIATE_TEST_SUITE_P(
    Cases, BatonFaultDeathTest,
    ::testing::Values(
        batonFaultS{"ReleaseByAThreadThatDoesNotHoldIt",
                    [] {
                      batonC baton;
                      baton.grabF();
                      std::thread([&] { baton.releaseF(); }).join();
                    },
                    reportF("BATONC05", 10, "288(0x120)", "rc", pbDate)},
        batonFaultS{"GrabAfterTheHolderEnded",
                    [] {
                      batonC baton;
                      std::thread([&] { baton.grabF(); }).join();
                      baton.grabF();
                    },
                    reportF("BATONC04", 24, "105(0x69)", "rc", pbDate)},
        batonFaultS{"GrabWithoutASemaphore",
                    [] {
                      batonC baton;
                      const HMTX hmtx = baton.hmtx;
                      baton.hmtx = 0;
                      DosCloseMutexSem(hmtx);
                      baton.grabF();
                    },
                    reportF("BATONC04", 23, "1(0x1)", "!hmtx", pbDate)},
        batonFaultS{"CreateFails",
                    [] {
                      seam::failF("DosCreateMutexSem", ERROR_TOO_MANY_SEMAPHORES);
                      batonC baton;
                    },
                    reportF("BATONC01", 11, "100(0x64)", "rc", pbDate)}),
    [](const auto& infoP) { return std::string(infoP.param.pbName); });

// A failed close of any other baton logs the baton's address, then the report.
TEST_F(BatonDeathTest, FailedCloseLogsTheAddressFirst) {
  const std::string report = reportF("BATONC03", 17, "31(0x1f)", "rc", pbDate);
  EXPECT_EXIT(
      {
        auto* p = new batonC;
        seam::failF("DosCloseMutexSem", ERROR_GEN_FAILURE);
        delete p;
      },
      ::testing::ExitedWithCode(70), exactlyF(report));
  const std::string log = readLogF();
  const std::string prefix = "\r\n~batonC failed for this = 0x";
  ASSERT_EQ(log.compare(0, prefix.size(), prefix), 0) << log;
  const size_t cbHex = log.find_first_not_of("0123456789abcdef", prefix.size()) - prefix.size();
  EXPECT_GT(cbHex, 0u);
  EXPECT_EQ(log.substr(prefix.size() + cbHex), report);
}

// batonErrorLog cannot report through the log it guards: six tones and the end, nothing logged.
// (A terminal's bell has one tone, so the child shows the count of tones, not their pitches.)
class BatonToneTest : public baseFixtureC, public ::testing::WithParamInterface<const char*> {};

TEST_P(BatonToneTest, SixTonesThenTheEnd) {
  const ptyRunS run = runOnTerminalF(GetParam());
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 70);
  EXPECT_EQ(run.output, std::string(6, '\a'));
  EXPECT_FALSE(logExistsF());
}

INSTANTIATE_TEST_SUITE_P(Cases, BatonToneTest,
                         ::testing::Values("logGrabFails", "logReleaseFails", "logCloseFails"));

}  // namespace
