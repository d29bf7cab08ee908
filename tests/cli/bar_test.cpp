// The progress bar's line: the share done, the speed and the time left, in the width given.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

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

double tFake = 0;
double fakeNowF() { return tFake; }

// Drawn only once the run has lasted half a second, never for the last report, wiped at the
// end; nothing at all when it is not to be shown (--quiet, or standard error no terminal).
TEST(CliBarTest, DrawsOnlyForALongRunAndWipesItself) {
  for (bool fShow : {true, false}) {
    char* pb = nullptr;
    size_t cb = 0;
    std::FILE* pOut = open_memstream(&pb, &cb);
    ASSERT_NE(pOut, nullptr);
    {
      cli::barC bar(fShow, pOut, fakeNowF);
      tFake = 100;
      for (const auto& [t, cbDone] : {std::pair{100.0, 0}, {100.3, 30}, {100.6, 60}, {100.9, 100}})
        if ((tFake = t), cli::barC::callbackF(static_cast<uint64_t>(cbDone), 100, &bar) != 0)
          ADD_FAILURE() << "the bar never stops a call";
    }
    std::fclose(pOut);
    const std::string out(pb, cb);
    std::free(pb);
    if (!fShow) {
      EXPECT_EQ(out, "");
      continue;
    }
    EXPECT_EQ(out.rfind("\rvlm: [", 0), 0u) << out;
    EXPECT_NE(out.find(" 60 %"), std::string::npos) << out;
    EXPECT_EQ(out.find(" 30 %"), std::string::npos) << "drawn before half a second";
    EXPECT_EQ(out.find("100 %"), std::string::npos) << "the end is the message's, not the bar's";
    EXPECT_EQ(out.substr(out.size() - 4), "\r\033[K") << "wiped";
  }
}

}  // namespace
