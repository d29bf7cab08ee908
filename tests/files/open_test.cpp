// openWhenReadyF: which codes are retried, how long it waits, what it asks and what it logs.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "files/files.h"
#include "files_fixture.h"

namespace vlmtest {
namespace {

// A fault arms the open of an existing file cntTimes times: once the arm runs out the real
// open succeeds, so a result of 0 shows that the attempts had not been used up.
struct openRowS {
  const char* pbLabel;
  openFaultS fault;
  ULONG cntTimes;   // 0: every open fails
  APIRET rcExpected;
  ULONG cntBoxes;
  std::vector<ULONG> sleeps;
  bool fDiagnostic;   // the first line, for a code that is not retried
  bool fClosing;      // the second line, for every failure
};

std::ostream& operator<<(std::ostream& os, const openRowS& row) { return os << row.pbLabel; }

class openWhenReadyTest : public filesTestC, public ::testing::WithParamInterface<openRowS> {};

TEST_P(openWhenReadyTest, RetriesPausesAsksAndLogsAsTabled) {
  const openRowS& row = GetParam();
  const std::string pbName = pathF("target.bin");
  writeFileF(pbName, "abc");
  armOpenF(row.fault, row.cntTimes, "target.bin");

  HFILE hfi = 0;
  ULONG action = 0;
  const APIRET rc = openWhenReadyF(&hfi, &action, pbName.c_str(), 0x0001, 0x21C0);

  EXPECT_EQ(rc, row.rcExpected);
  EXPECT_EQ(hfi != 0, rc == NO_ERROR);
  if (hfi) {
    EXPECT_EQ(DosClose(hfi), NO_ERROR);
  }
  EXPECT_EQ(seam::boxesF(), std::vector<std::string>(row.cntBoxes, pbNotReadyText));
  EXPECT_EQ(seam::sleepsF(), row.sleeps);
  std::string pbLog;
  if (row.fDiagnostic) pbLog += openLineF("openWhenReadyF", row.rcExpected, pbName);
  if (row.fClosing) pbLog += openLineF("openWhenReadyF2", row.rcExpected, pbName);
  EXPECT_EQ(errorLogF(), pbLog);
}

const std::vector<ULONG> noSleeps;
std::vector<ULONG> sleepsF(size_t cntP, ULONG msP) { return std::vector<ULONG>(cntP, msP); }

INSTANTIATE_TEST_SUITE_P(
    Codes, openWhenReadyTest,
    ::testing::Values(
        openRowS{"Opens", noFault, 0, NO_ERROR, 0, noSleeps, false, false},
        openRowS{"NotReadySevenTimes", byErrnoF(ENOMEDIUM), 7, NO_ERROR, 7, noSleeps, false,
                 false},
        openRowS{"NotReadyEightTimes", byErrnoF(ENOMEDIUM), 8, ERROR_NOT_READY, 8, noSleeps,
                 false, true},
        openRowS{"OpenFailedSevenTimes", gatedF(ERROR_OPEN_FAILED), 7, NO_ERROR, 0,
                 sleepsF(7, 500), false, false},
        openRowS{"OpenFailedAlways", gatedF(ERROR_OPEN_FAILED), 0, ERROR_OPEN_FAILED, 0,
                 sleepsF(8, 500), false, true},
        openRowS{"SharedTwentyTimes", byErrnoF(ETXTBSY), 20, NO_ERROR, 0, sleepsF(20, 1000),
                 false, false},
        openRowS{"PipeBusyTwentyTimes", gatedF(ERROR_PIPE_BUSY), 20, NO_ERROR, 0,
                 sleepsF(20, 1000), false, false},
        openRowS{"SharedSixtyTimes", byErrnoF(ETXTBSY), 60, NO_ERROR, 0, sleepsF(60, 1000),
                 false, false},
        openRowS{"SharedAlways", byErrnoF(ETXTBSY), 0, ERROR_SHARING_VIOLATION, 0,
                 sleepsF(60, 1000), false, true},
        openRowS{"PipeBusyAlways", gatedF(ERROR_PIPE_BUSY), 0, ERROR_PIPE_BUSY, 0,
                 sleepsF(60, 1000), false, true},
        openRowS{"FileNotFound", byErrnoF(ENOENT), 1, ERROR_FILE_NOT_FOUND, 0, noSleeps, true,
                 true},
        openRowS{"PathNotFound", byErrnoF(ENOTDIR), 1, ERROR_PATH_NOT_FOUND, 0, noSleeps, true,
                 true},
        openRowS{"AccessDenied", byErrnoF(EACCES), 1, ERROR_ACCESS_DENIED, 0, noSleeps, true,
                 true}),
    [](const ::testing::TestParamInfo<openRowS>& info) { return std::string(info.param.pbLabel); });

class openWhenReadyRealTest : public filesTestC {};

// The platform's own answers, not the seam's: a missing file, a missing directory, a drive
// whose directory is not there, and an empty name, which is not tested before the open.
TEST_F(openWhenReadyRealTest, AnswersOfTheSystemAreHandledLikeArmedOnes) {
  struct {
    std::string pbName;
    APIRET rc;
    ULONG cntBoxes;
    bool fDiagnostic;
  } rows[] = {
      {pathF("missing.bin"), ERROR_FILE_NOT_FOUND, 0, true},
      {pathF("nodir/missing.bin"), ERROR_PATH_NOT_FOUND, 0, true},
      {"n:\\file.bin", ERROR_NOT_READY, 8, false},
      {"q:\\file.bin", ERROR_INVALID_DRIVE, 0, true},
      {"", ERROR_FILE_NOT_FOUND, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pbName);
    seam::resetF();
    seam::fakeSleepsF(true);
    seam::fixDateTimeF(DATETIME{13, 5, 9, 42, 4, 7, 1996, 0, 4});
    seam::fixIdsF(0x1a, 0x2b, 1);
    fs::remove(root / "c" / "errorlog");
    HFILE hfi = 0;
    ULONG action = 0;
    EXPECT_EQ(openWhenReadyF(&hfi, &action, row.pbName.c_str(), 0x0001, 0x21C0), row.rc);
    EXPECT_EQ(hfi, 0u);
    EXPECT_EQ(seam::boxesF().size(), row.cntBoxes);
    EXPECT_TRUE(seam::sleepsF().empty());
    const std::string pbClosing = openLineF("openWhenReadyF2", row.rc, row.pbName);
    EXPECT_EQ(errorLogF(),
              row.fDiagnostic ? openLineF("openWhenReadyF", row.rc, row.pbName) + pbClosing
                              : pbClosing);
  }
}

// A box that cannot be shown ends nobody's process: the open goes on with its budget.
TEST_F(openWhenReadyRealTest, BoxThatCannotBeShownKeepsWaiting) {
  const std::string pbName = pathF("target.bin");
  writeFileF(pbName, "abc");
  for (int i = 0; i < 3; ++i) seam::answerBoxF(MBID_ERROR);
  armOpenF(byErrnoF(ENOMEDIUM), 3, "target.bin");
  HFILE hfi = 0;
  ULONG action = 0;
  EXPECT_EQ(openWhenReadyF(&hfi, &action, pbName.c_str(), 0x0001, 0x21C0), NO_ERROR);
  EXPECT_NE(hfi, 0u);
  EXPECT_EQ(DosClose(hfi), NO_ERROR);
  EXPECT_EQ(seam::boxesF().size(), 3u);
  EXPECT_FALSE(errorLogExistsF());
}

// Another process holds the file with deny-write; a write open waits a second at a time,
// without using its counted attempts, and gets the file once the holder closes it.
TEST_F(openWhenReadyRealTest, WriteOpenWaitsForAnotherProcessThatDeniesWriters) {
  const std::string pbName = pathF("held.bin");
  writeFileF(pbName, "held");
  int fdReady[2];
  ASSERT_EQ(::pipe(fdReady), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HFILE hfiHeld = 0;
    ULONG actionHeld = 0;
    const APIRET rc =
        DosOpen(pbName.c_str(), &hfiHeld, &actionHeld, 0, FILE_NORMAL, 0x0001, 0x21A0, nullptr);
    const char ch = rc == NO_ERROR ? 'y' : 'n';
    if (::write(fdReady[1], &ch, 1) != 1) ::_exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    DosClose(hfiHeld);
    ::_exit(rc == NO_ERROR ? 0 : 1);
  }
  ::close(fdReady[1]);
  char ch = 0;
  ASSERT_EQ(::read(fdReady[0], &ch, 1), 1);
  ::close(fdReady[0]);
  ASSERT_EQ(ch, 'y');

  seam::fakeSleepsF(false);
  HFILE hfi = 0;
  ULONG action = 0;
  const APIRET rc = openWhenReadyF(&hfi, &action, pbName.c_str(), 0x0011, 0x2191);
  int status = 0;
  ::waitpid(pid, &status, 0);

  EXPECT_EQ(rc, NO_ERROR);
  ASSERT_NE(hfi, 0u);
  EXPECT_EQ(DosClose(hfi), NO_ERROR);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<ULONG> sleeps = seam::sleepsF();
  EXPECT_GE(sleeps.size(), 1u);
  EXPECT_LE(sleeps.size(), 10u);   // the holder lets go after 1.5 s; slack for a busy machine
  EXPECT_EQ(sleeps, std::vector<ULONG>(sleeps.size(), 1000));
  EXPECT_FALSE(errorLogExistsF());
}

}  // namespace
}  // namespace vlmtest
