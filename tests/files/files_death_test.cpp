// The checks of the files and drives code: each ends the process with a failure report that
// names its unit, line, value and expression.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/newdel.h"
#include "files/files.h"
#include "startup/startup.h"
#include "files_fixture.h"

namespace vlmtest {
namespace {

// Breaks one precondition or service call per row and expects the process to end with exit code 70
// and a report naming the check. The test writes its input files first, then EXPECT_EXIT runs the
// row's action in a child process and matches its error output against a pattern built from the
// row. Faults armed in an action therefore stay in the child, while the error log, written to the
// shared temporary directory, can be read by the parent afterwards.
struct deathRowS {
  const char* pbLabel;
  // Takes the root as an argument because the rows are built before any fixture exists, and so
  // before SetUp has chosen the directory.
  std::function<void(const fs::path& rootP)> act;
  const char* pbUnit;
  // Matched exactly, so a check that reports another number needs its row changed too.
  int line;
  const char* pbValue;   // null: a pointer's value, not known in advance
  const char* pbExpression;
  const char* pbLogAlso;   // a diagnostic text that precedes the report in the error log
};

std::ostream& operator<<(std::ostream& os, const deathRowS& row) { return os << row.pbLabel; }

// Joins escaped literal text with two open parts: the date, and the value where the row has none.
// For InputCloseFails the pattern ends in "6\(0x6\) == DosClose\( hfi \)" and the line end.
// Without the escapes, the parentheses and stars in the expressions would act as operators.
std::string reportRegexF(const deathRowS& row) {
  const std::string pbValue = row.pbValue ? regexF(row.pbValue) : "-?[0-9]+\\(0x[0-9a-f]+\\)";
  return regexF(std::string("An error was detected at ") + row.pbUnit + "(" +
                std::to_string(row.line) + ") of delta dated: ") +
         ".*" + pbValue + regexF(std::string(" == ") + row.pbExpression + "\r\n");
}

std::string dF(const fs::path& rootP, const char* pbNameP) { return (rootP / "d" / pbNameP).string(); }

class filesDeathTest : public filesTestC, public ::testing::WithParamInterface<deathRowS> {};

TEST_P(filesDeathTest, EndsProcessWithReport) {
  const deathRowS& row = GetParam();
  writeFileF(root / "d" / "five.bin", "12345");
  writeFileF(root / "d" / "empty.bin", "");
  EXPECT_EXIT(row.act(root), ::testing::ExitedWithCode(70), reportRegexF(row));
  const std::string pbLog = errorLogF();
  // The report must reach the log as well as the error output matched above.
  EXPECT_NE(pbLog.find(std::string(row.pbExpression) + "\r\n"), std::string::npos);
  if (row.pbLogAlso) {
    EXPECT_NE(pbLog.find(row.pbLogAlso), std::string::npos) << pbLog;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, filesDeathTest,
    ::testing::Values(
        deathRowS{"InputNameNull", [](const fs::path&) { fileInC fi(nullptr); }, "FILEIN01", 6, "1(0x1)",
                  "!pbNameP", nullptr},
        deathRowS{"InputCloseFails",
                  [](const fs::path& rootP) {
                    fileInC fi(dF(rootP, "five.bin").c_str());
                    LONGLONG cb = 0;
                    // Forces the open, which construction alone does not do; without a handle the
                    // destructor would have nothing to close.
                    fi.sizeF(cb);
                    // No errno gives it: the layer's close answers for the handle only.
                    seam::failF("DosClose", ERROR_INVALID_HANDLE);
                  },
                  "FILEIN02", 9, "6(0x6)", "DosClose( hfi )", nullptr},
        deathRowS{"PointerMoved",
                  [](const fs::path& rootP) {
                    fileInC fi(dF(rootP, "five.bin").c_str());
                    LONGLONG cb = 0;
                    fi.sizeF(cb);
                    ULONG off = 0;
                    // Moves the object's own handle behind its back: the system's pointer is at 3
                    // while the object still counts 0. No call follows, so the check fires as fi
                    // is destroyed. The reported value is 1, the result of the comparison, not the
                    // distance.
                    DosSetFilePtr(fi.hfi, 3, FILE_BEGIN, &off);
                  },
                  "FILEC_03", 10, "1(0x1)", "off != offLag", nullptr},
        deathRowS{"PointerQueryFails",
                  [](const fs::path& rootP) {
                    fileInC fi(dF(rootP, "five.bin").c_str());
                    LONGLONG cb = 0;
                    fi.sizeF(cb);
                    // Armed after sizeF, so that the failure meets the position query made at
                    // destruction. EBADF arrives as code 6, reported before the two offsets are
                    // compared.
                    seam::failCallF("lseek", EBADF);
                  },
                  "FILEC_03", 9, "6(0x6)", "DosSetFilePtr( hfi , 0 , 0x0001 , (ULONG*)&off )", nullptr},
        deathRowS{"StatusRecordVariableFull",
                  [](const fs::path& rootP) {
                    FILESTATUS3 info;
                    // statusF hands back a new record through this pointer and so requires it to
                    // be null on entry. A stack address differs between runs, hence the row's null
                    // value.
                    FILESTATUS3* pInfo = &info;
                    fileInC fi(dF(rootP, "missing.bin").c_str());
                    fi.statusF(pInfo);
                  },
                  "FILEC_06", 6, nullptr, "pInfoP", nullptr},
        deathRowS{"ReadBlockFull",
                  [](const fs::path& rootP) {
                    byteT b = 0;
                    byteT* pb = &b;
                    // Zero satisfies the count's check, leaving the non-null block as the sole
                    // fault.
                    ULONG cb = 0;
                    pbFromFileF(pb, cb, dF(rootP, "missing.bin").c_str());
                  },
                  "0149", 7, nullptr, "pbToP", nullptr},
        deathRowS{"ReadCountSet",
                  [](const fs::path& rootP) {
                    byteT* pb = nullptr;
                    // With the block null, the first check passes and the count of 3 trips the
                    // next one.
                    ULONG cb = 3;
                    pbFromFileF(pb, cb, dF(rootP, "missing.bin").c_str());
                  },
                  "0149", 8, "3(0x3)", "cbToP", nullptr},
        deathRowS{"PresenceOfNull", [](const fs::path&) { diskGlobal.fileExistsF(nullptr); }, "DISKC_16", 6,
                  "1(0x1)", "!pbFileNameP", nullptr},
        deathRowS{"PresenceOfEmptyName", [](const fs::path&) { diskGlobal.fileExistsF(""); }, "DISKC_16",
                  7, "1(0x1)", "0 == *pbFileNameP", nullptr},
        deathRowS{"ProbeOfNull", [](const fs::path&) { diskGlobal.waitIfDriveNotReadyF(nullptr); },
                  "DISKC_35", 6, "1(0x1)", "!pbPathP", nullptr},
        deathRowS{"ProbePauseFails",
                  [](const fs::path&) {
                    seam::failF("DosSleep", ERROR_INVALID_PARAMETER);
                    // Drive N is not ready, so the first probe already leads to the pause; the
                    // failing sleep returns 87, which is 0x57.
                    diskGlobal.waitIfDriveNotReadyF("n:\\file.bin");
                  },
                  "DISKC_35", 27, "87(0x57)", "DosSleep( 500 )", nullptr},
        deathRowS{"OpenOfNull",
                  [](const fs::path&) {
                    HFILE hfi = 0;
                    ULONG action = 0;
                    // Null ends the process, whereas an empty name goes on to the open and comes
                    // back as an error code.
                    openWhenReadyF(&hfi, &action, nullptr, 0x0001, 0x21C0);
                  },
                  "0112", 6, "1(0x1)", "!pbFileNameP", nullptr},
        deathRowS{"OpenFailedPauseFails",
                  [](const fs::path& rootP) {
                    HFILE hfi = 0;
                    ULONG action = 0;
                    // A count of 0 fails every matching open, so the retry branch and its 500 ms
                    // pause are certain to be reached.
                    armOpenF(gatedF(ERROR_OPEN_FAILED), 0, "five.bin");
                    seam::failF("DosSleep", ERROR_INVALID_PARAMETER);
                    openWhenReadyF(&hfi, &action, dF(rootP, "five.bin").c_str(), 0x0001, 0x21C0);
                  },
                  "0112", 30, "87(0x57)", "DosSleep( 500 )", nullptr},
        deathRowS{"SharingPauseFails",
                  [](const fs::path& rootP) {
                    HFILE hfi = 0;
                    ULONG action = 0;
                    // ETXTBSY becomes a sharing violation, whose branch pauses for 1000 ms at a
                    // check of its own.
                    armOpenF(byErrnoF(ETXTBSY), 0, "five.bin");
                    seam::failF("DosSleep", ERROR_INVALID_PARAMETER);
                    openWhenReadyF(&hfi, &action, dF(rootP, "five.bin").c_str(), 0x0001, 0x21C0);
                  },
                  "0112", 35, "87(0x57)", "DosSleep( 1000 )", nullptr},
        deathRowS{"PipeBusyPauseFails",
                  [](const fs::path& rootP) {
                    HFILE hfi = 0;
                    ULONG action = 0;
                    // A busy pipe pauses equally long but at a separate check, told apart by the
                    // reported number, 40 instead of 35.
                    armOpenF(gatedF(ERROR_PIPE_BUSY), 0, "five.bin");
                    seam::failF("DosSleep", ERROR_INVALID_PARAMETER);
                    openWhenReadyF(&hfi, &action, dF(rootP, "five.bin").c_str(), 0x0001, 0x21C0);
                  },
                  "0112", 40, "87(0x57)", "DosSleep( 1000 )", nullptr}),
    [](const ::testing::TestParamInfo<deathRowS>& info) { return std::string(info.param.pbLabel); });

}  // namespace
}  // namespace vlmtest
