// The drive object: waiting for a drive, file presence and the flush when it goes.

#include <gtest/gtest.h>

#include <vector>

#include "files/files.h"
#include "startup/startup.h"
#include "files_fixture.h"

namespace vlmtest {
namespace {

// Puts the drive object through ready, not ready, changed and unknown drives and compares its
// result with the boxes, pauses and log lines it leaves. The table arms faults on the probe's open
// and queues box answers before a single call, then reads what the seam recorded. The plain tests
// cover paths without a drive letter, file presence, which depends on the same probe, and the
// flush in the destructor.
std::string notReadyLineF(const std::string& pbProbeP) {
  return "\r\nwaitIfDriveNotReadyF: Not ready detected using \"" + pbProbeP + "\".";
}

struct probeRowS {
  const char* pbLabel;
  const char* pbPath;
  openFaultS fault;   // armed on the probe's open
  ULONG cntTimes;
  ULONG cntUnshown;   // boxes answered MBID_ERROR
  bool fProbeFile;    // d:\neveruse exists
  // 0 lets the caller go on, even if the drive is still not ready after the last probe; 1 means a
  // changed disk or an unknown drive.
  ULONG fResult;
  std::string pbLog;
  ULONG cntBoxes;
};

std::ostream& operator<<(std::ostream& os, const probeRowS& row) { return os << row.pbLabel; }

// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test beside the one under filesTestC.
class waitIfDriveNotReadyTest : public filesTestC, public ::testing::WithParamInterface<probeRowS> {};

TEST_P(waitIfDriveNotReadyTest, ProbesWaitsAsksAndLogs) {
  const probeRowS& row = GetParam();
  if (row.fProbeFile) writeFileF(root / "d" / "neveruse", "");
  armOpenF(row.fault, row.cntTimes, "neveruse");
  for (ULONG i = 0; i < row.cntUnshown; ++i) seam::answerBoxF(MBID_ERROR);

  EXPECT_EQ(diskGlobal.waitIfDriveNotReadyF(row.pbPath), row.fResult);

  EXPECT_EQ(seam::boxesF(), std::vector<std::string>(row.cntBoxes, pbNotReadyText));
  EXPECT_EQ(seam::sleepsF(), std::vector<ULONG>(row.cntBoxes, 500));
  EXPECT_EQ(errorLogF(), row.pbLog);
  // The probe never creates its file, and closes what it opened: a leaked probe handle would
  // deny this writer.
  EXPECT_EQ(fs::exists(root / "d" / "neveruse"), row.fProbeFile);
  if (row.fProbeFile) {
    HFILE hfi = 0;
    ULONG action = 0;
    // Drops any fault that could still hit this open of a matching path. It also empties the
    // recorded boxes and sleeps, so it must come after the checks above.
    seam::resetF();
    EXPECT_EQ(DosOpen((root / "d" / "neveruse").c_str(), &hfi, &action, 0, FILE_NORMAL, 0x0001,
                      0x0011, nullptr),
              NO_ERROR);
    EXPECT_EQ(DosClose(hfi), NO_ERROR);
  }
}

// In ReadyAfterTwoBoxes opens 1 and 2 fail, each adding a log line, a box and a 500 ms pause; open
// 3 finds no file, which counts as ready, so the result is 0. StaysNotReady arms nothing because
// drive N's directory is missing: four rounds use up the budget.
INSTANTIATE_TEST_SUITE_P(
    Drives, waitIfDriveNotReadyTest,
    ::testing::Values(
        probeRowS{"ReadyWithoutProbeFile", "d:\\file.bin", noFault, 0, 0, false, 0, "", 0},
        probeRowS{"ReadyWithProbeFile", "d:\\file.bin", noFault, 0, 0, true, 0, "", 0},
        probeRowS{"ReadyAfterTwoBoxes", "d:\\file.bin", byErrnoF(ENOMEDIUM), 2, 0, false, 0,
                  notReadyLineF("d:\\neveruse") + notReadyLineF("d:\\neveruse"), 2},
        probeRowS{"UpperCaseLetterProbedInLowerCase", "D:\\file.bin", byErrnoF(ENOMEDIUM), 1, 0,
                  true, 0,
                  notReadyLineF("d:\\neveruse"), 1},
        probeRowS{"BoxesThatCannotBeShown", "d:\\file.bin", byErrnoF(ENOMEDIUM), 2, 2, false, 0,
                  notReadyLineF("d:\\neveruse") + notReadyLineF("d:\\neveruse"), 2},
        probeRowS{"StaysNotReady", "n:\\file.bin", noFault, 0, 0, false, 0,
                  notReadyLineF("n:\\neveruse") + notReadyLineF("n:\\neveruse") +
                      notReadyLineF("n:\\neveruse") + notReadyLineF("n:\\neveruse"),
                  4},
        probeRowS{"DiskChange", "d:\\file.bin", gatedF(ERROR_DISK_CHANGE), 1, 0, false, 1,
                  "\r\nwaitIfDriveNotReadyF: Disk change: \"d:\\neveruse\".", 0},
        probeRowS{"NoSuchDrive", "q:\\file.bin", noFault, 0, 0, false, 1, "", 0}),
    [](const ::testing::TestParamInfo<probeRowS>& info) { return std::string(info.param.pbLabel); });

class diskTest : public filesTestC {};

TEST_F(diskTest, PathsWithoutDriveAreNotProbed) {
  // A drive is an ASCII letter with a colon right behind it; these names are too short, start with
  // another byte or have the colon elsewhere.
  for (const char* pbPath : {"", "d", "file.bin", "\\dir\\file.bin", "/tmp/file.bin", "1:\\file",
                             ":\\file", "dd:\\file", "d\\:file", "\xe4:\\file"}) {
    SCOPED_TRACE(pbPath);
    EXPECT_EQ(diskGlobal.waitIfDriveNotReadyF(pbPath), 0u);
  }
  EXPECT_EQ(seam::callsF("DosOpen"), 0u);
  EXPECT_TRUE(seam::boxesF().empty());
  EXPECT_FALSE(errorLogExistsF());
}

TEST_F(diskTest, FileExistsForNormalFilesOnUsableDrives) {
  writeFileF(root / "d" / "present.txt", "p");
  writeFileF(root / "d" / "readonly.txt", "r");
  fs::permissions(root / "d" / "readonly.txt", fs::perms::owner_read | fs::perms::group_read);
  fs::create_directory(root / "d" / "dir");
  writeFileF(root / "d" / "star*.txt", "s");
  struct {
    std::string pbName;
    ULONG fExists;
  } rows[] = {
      {"d:\\present.txt", 1},
      {"d:\\readonly.txt", 1},
      {"d:\\dir", 0},
      {"d:\\absent.txt", 0},
      // A name is the name: "*" and "?" match only themselves.
      {"d:\\*.txt", 0},
      {"d:\\pres?nt.txt", 0},
      {"d:\\star*.txt", 1},
      {"/dev/null", 0},
      {(root / "d" / "present.txt").string(), 1},
      {(root / "d" / "dir").string(), 0},
      {"q:\\present.txt", 0},
      {"n:\\present.txt", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pbName);
    EXPECT_EQ(diskGlobal.fileExistsF(row.pbName.c_str()), row.fExists);
  }
}

// A changed disk makes the file count as absent even though the search finds it.
TEST_F(diskTest, FileOnChangedDiskCountsAsAbsent) {
  writeFileF(root / "d" / "present.txt", "p");
  // The fault matches the probe's name, not present.txt, and is used up by the first call.
  armOpenF(gatedF(ERROR_DISK_CHANGE), 1, "neveruse");
  EXPECT_EQ(diskGlobal.fileExistsF("d:\\present.txt"), 0u);
  // The probe runs afresh here, so the earlier answer must not be remembered.
  EXPECT_EQ(diskGlobal.fileExistsF("d:\\present.txt"), 1u);
}

TEST_F(diskTest, DestructionFlushesEveryFileAndLogsOnlyAFailure) {
  HFILE hfi = 0;
  ULONG action = 0;
  // Stays open across both destructions, so that the flush has a file whose fsync can fail.
  ASSERT_EQ(DosOpen(pathF("open.bin").c_str(), &hfi, &action, 0, FILE_NORMAL, 0x0012, 0x0042,
                    nullptr),
            NO_ERROR);
  { diskC disk; }
  EXPECT_EQ(seam::callsF("DosResetBuffer"), 1u);
  EXPECT_FALSE(errorLogExistsF());

  // The disk fails to write the open file out.
  seam::failCallF("fsync", EIO);
  { diskC disk; }
  // The code is logged in hex: 1f is 31, the layer's answer to EIO.
  EXPECT_EQ(errorLogF(), "\r\n~diskC: 1f = DosResetBuffer( 0xFFFF ).");
  EXPECT_EQ(DosClose(hfi), NO_ERROR);
}

}  // namespace
}  // namespace vlmtest
