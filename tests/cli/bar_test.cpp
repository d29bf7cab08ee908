// The progress bar's line: the share done, the speed and the time left, in the width given.
#include <gtest/gtest.h>

#include "cli.h"

namespace {

TEST(CliBarTest, LineShowsShareSpeedAndTimeLeft) {
  const struct {
    uint64_t cbDone, cbAll;
    double seconds;
    unsigned cchWidth;
    const char* pbLine;
  } aCase[] = {
      // 42 MB of 100 MB in 2 s: 21 MB/s, 58 MB left take 2.76 s.
      {42000000, 100000000, 2.0, 60,
       "vlm: [#########.............]  42 %    21.0 MB/s  0:03 left"},
      {0, 100, 0.0, 40, "vlm: [.............]   0 %     0.0 MB/s"},
      // An hour and more left: minutes count on.
      {1000000, 1000000000, 1.0, 80,
       "vlm: [.........................................]   0 %     1.0 MB/s  16:39 left"},
  };
  for (const auto& c : aCase) {
    const std::string line = cli::barC::lineF(c.cbDone, c.cbAll, c.seconds, c.cchWidth);
    EXPECT_EQ(line, c.pbLine);
    EXPECT_LT(line.size(), c.cchWidth) << "the cursor never wraps";
  }
}

}  // namespace
