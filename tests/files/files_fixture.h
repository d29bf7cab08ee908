// Shared fixture of the files tests: every drive is a fresh temporary directory, the clock and
// the identifiers are fixed so that tags are known, and sleeps are recorded, not slept.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "os2/os2.h"
#include "os2/seam.h"

namespace vlmtest {

namespace fs = std::filesystem;

// The tag that begins every diagnostic line under the fixed clock and identifiers.
inline const std::string pbTag = "960704.130509.42\xDB" "1a\xDB" "2b\xDB" "1\xDB";

inline const std::string pbNotReadyText =
    "Your computer is reporting that the drive is not ready.\r\rDISKETTE: Please insert a "
    "diskette and close the door.  CD-ROM: Please place a disk onto the tray and insert the "
    "tray.  ANY EXTERNAL DRIVE: Please ensure that the power switch is ON.\r\rPlease make the "
    "drive ready now.";

inline std::string readFileF(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFileF(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The line openWhenReadyF leaves for a code; pbWhatP is "openWhenReadyF" or "openWhenReadyF2".
inline std::string openLineF(const std::string& pbWhatP, ULONG rcP, const std::string& pbNameP) {
  return "\r\n" + pbTag + pbWhatP + " rc = \"" + std::to_string(rcP) + "\"  pbFileNameP = \"" +
         pbNameP + "\" ";
}

// A literal text as an extended regular expression.
inline std::string regexF(const std::string& pbP) {
  std::string result;
  for (char ch : pbP) {
    if (std::string("()[]{}.*+?^$|\\").find(ch) != std::string::npos) result += '\\';
    result += ch;
  }
  return result;
}

// How a test makes opens fail: by the errno the system gives for the condition, beneath the
// layer, so that its mapping of errno is part of the test; or, for a code that no errno gives
// (a disk change, a busy pipe, an open that failed), by the service's code through the gate.
struct openFaultS {
  int err;     // on the system's open
  APIRET rc;   // on DosOpen, where err is 0
};
constexpr openFaultS byErrnoF(int errP) { return {errP, 0}; }
constexpr openFaultS gatedF(APIRET rcP) { return {0, rcP}; }
constexpr openFaultS noFault{0, 0};

// Arms opens of a path that contains pbMatchP: the first cntTimesP of them fail (0: all).
inline void armOpenF(const openFaultS& faultP, ULONG cntTimesP, const char* pbMatchP) {
  if (faultP.err) seam::failCallF("open", faultP.err, 1, cntTimesP, pbMatchP);
  if (faultP.rc) seam::failF("DosOpen", faultP.rc, 1, cntTimesP, pbMatchP);
}

// Drive C and D are ready and empty, drive N is mapped to a directory that does not exist
// (not ready), drive Q has no mapping (no such drive).
class filesTestC : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pbName = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : pbName)
      if (ch == '/') ch = '_';
    root = fs::temp_directory_path() / ("vlm-files-" + std::to_string(::getpid()) + "-" + pbName);
    fs::remove_all(root);
    fs::create_directories(root / "c");
    fs::create_directories(root / "d");
    ::setenv("VLMCORE_DRIVE_C", (root / "c").c_str(), 1);
    ::setenv("VLMCORE_DRIVE_D", (root / "d").c_str(), 1);
    ::setenv("VLMCORE_DRIVE_N", (root / "notmounted").c_str(), 1);
    ::unsetenv("VLMCORE_DRIVE_Q");
    seam::resetF();
    seam::fakeSleepsF(true);
    seam::fixDateTimeF(DATETIME{13, 5, 9, 42, 4, 7, 1996, 0, 4});
    seam::fixIdsF(0x1a, 0x2b, 1);
  }
  void TearDown() override {
    seam::resetF();
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  std::string errorLogF() const { return readFileF(root / "c" / "errorlog"); }
  bool errorLogExistsF() const { return fs::exists(root / "c" / "errorlog"); }
  std::string pathF(const std::string& pbNameP) const { return (root / "d" / pbNameP).string(); }

  fs::path root;
};

}  // namespace vlmtest
