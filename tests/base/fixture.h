// Shared test fixture and helpers of the foundation tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/check.h"
#include "os2/os2.h"
#include "os2/seam.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VLM_TEST_SANITIZED 1
#else
#define VLM_TEST_SANITIZED 0
#endif

// The contact line of the reports that the tests expect. The default line, which depends on
// where drive C is, has tests of its own.
inline const char* pbContactTestF() { return "Please send the error log to the test desk."; }

// Every test gets a fresh drive C (so the error log is its own), a fixed contact line and a
// clean platform seam.
class baseFixtureC : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pbTemplate = (std::filesystem::temp_directory_path() / "vlm_base_XXXXXX").string();
    ASSERT_NE(mkdtemp(pbTemplate.data()), nullptr);
    dirDriveC = pbTemplate;
    setenv("VLMCORE_DRIVE_C", dirDriveC.c_str(), 1);
    setenv("VLMCORE_OPERATOR_CONTACT", pbContactTestF(), 1);
    seam::resetF();
  }
  void TearDown() override {
    seam::resetF();
    std::error_code ec;
    std::filesystem::remove_all(dirDriveC, ec);
  }

  std::string logPathF() const { return dirDriveC + "/errorlog"; }
  bool logExistsF() const { return std::filesystem::exists(logPathF()); }
  std::string readLogF() const { return readFileF(logPathF()); }
  static std::string readFileF(const std::string& pathP) {
    std::ifstream in(pathP, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void writeLogF(const std::string& textP) const {
    std::ofstream(logPathF(), std::ios::binary) << textP;
  }

  std::string dirDriveC;
};

// The date of the examples: 4 July 1996, 09:05:03.07.
inline DATETIME dateTimeExampleF() {
  DATETIME dt{};
  dt.year = 1996;
  dt.month = 7;
  dt.day = 4;
  dt.hours = 9;
  dt.minutes = 5;
  dt.seconds = 3;
  dt.hundredths = 7;
  return dt;
}

// The whole failure report, as it must appear in the log and on the console.
inline std::string reportF(const std::string& sourceP, ULONG lineP, const std::string& valueP,
                           const std::string& expressionP, const std::string& dateP,
                           const std::string& contactP = pbContactTestF()) {
  return "\r\nWinGetLastError(0)==0" "\r\n\r\n\r\nAn error was detected at " + sourceP + "(" +
         std::to_string(lineP) + ") of delta dated: " + "\r\n\r\n" + valueP + " == " +
         expressionP + "\r\n\r\n" + contactP + "       " + dateP + "\r\n";
}

// A regular expression that matches textP literally.
inline std::string literalF(const std::string& textP) {
  std::string re;
  for (char c : textP) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) re += '\\';
    re += c;
  }
  return re;
}

// The same, anchored: the whole of standard error must be exactly textP.
// Appended piece by piece: GCC 12 at -O2 misreads `"^" + std::string` as an overlapping
// memcpy (-Wrestrict, its bug 105651).
inline std::string exactlyF(const std::string& textP) {
  std::string re = "^";
  re += literalF(textP);
  re += '$';
  return re;
}

struct ptyRunS {
  int status = -1;      // as waitpid gives it
  std::string output;   // everything the child wrote to its terminal
};

// Runs the named scenario (see fixture.cpp) in a fresh run of this test program whose standard
// streams are a pseudo-terminal. The platform seam never becomes active there, so DosBeep rings
// the terminal's bell, and the bells can be counted after the child has ended.
ptyRunS runOnTerminalF(const char* pbScenarioP);
