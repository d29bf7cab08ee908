// The make-delta countdown on the console: "\r", eight blanks, "\r" and the bytes still to
// cover before every search, then the same without a count.
#include <gtest/gtest.h>

#include "delta/helpers.h"
#include "ops/countdown.h"

namespace {

class OpsCountdownTest : public ::testing::Test {
 protected:
  quietConsoleS quiet;
  // As in the builder's tests: no 9-byte string twice, and no 0xFF.
  const bytesT abOld = [] {
    std::mt19937 rng(42);
    return randomBytesF(rng, 1000, 255);
  }();
};

TEST_F(OpsCountdownTest, ShowsRemainingBytesThenBlanks) {
  bytesT abNew(300, 0xFF);
  abNew.insert(abNew.end(), abOld.begin(), abOld.begin() + 50);
  seam::captureConsoleF(true);
  consoleCountdownC countdown;
  buildF(abNew, abOld, nullptr, 0, &countdown);
  // Every search starts on 0xFF, which OLD lacks: chunks of 128, 128 and the last 94 bytes.
  EXPECT_EQ(seam::consoleF(), "\r        \r350\r        \r222\r        \r94\r        \r");
}

TEST_F(OpsCountdownTest, BeforeEverySearch) {
  bytesT abNew(abOld.begin(), abOld.begin() + 100);
  abNew.push_back(0xFF);
  abNew.insert(abNew.end(), abOld.begin() + 500, abOld.begin() + 600);
  seam::captureConsoleF(true);
  consoleCountdownC countdown;
  const bytesT abDelta = buildF(abNew, abOld, nullptr, 0, &countdown);
  EXPECT_EQ(recordsF(abDelta), (std::vector<recordS>{{0, 100}, {-1, 101}}));
  EXPECT_EQ(seam::consoleF(), "\r        \r201\r        \r101\r        \r");
}

// VLMCORE_NO_COUNTDOWN, which vlm --quiet sets, silences it; the messages are another matter.
TEST_F(OpsCountdownTest, SilencedByTheEnvironment) {
  seam::captureConsoleF(true);
  setenv("VLMCORE_NO_COUNTDOWN", "1", 1);
  consoleCountdownC countdown;
  unsetenv("VLMCORE_NO_COUNTDOWN");
  const bytesT abNew(300, 0xFF);
  buildF(abNew, abOld, nullptr, 0, &countdown);
  EXPECT_EQ(seam::consoleF(), "");
}

}  // namespace
