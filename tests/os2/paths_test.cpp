/*
 * Tests how drive-letter paths become POSIX paths, as seen through DosOpen, DosQueryPathInfo and
 * DosFindFirst. Each test gets a fresh scratch directory that serves as drive C through
 * VLMCORE_DRIVE_C; tests that need another drive set its variable to a place below that directory.
 * Results are checked by return code and by looking for the file under its POSIX name with stat.
 * The environment belongs to the whole process, so the fixture clears the drive variables before
 * each test and puts HOME back afterwards.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <string>

#include "os2/os2.h"
#include "os2/seam.h"

namespace {

// Goes with open flag 0x01, which fails on a missing file; modeWrite goes with 0x11, which creates
// one.
constexpr ULONG modeProbe = 0x21A0;
constexpr ULONG modeWrite = 0x2191;
constexpr size_t cbPathMaxTest = 4096;

// A scratch directory; drive variables point into it and are cleared afterwards.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::resetF();
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char ab[] = "/tmp/vlm_os2_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(ab));
    dir = ab;
    for (const char* pb : {"VLMCORE_DRIVE_C", "VLMCORE_DRIVE_L", "VLMCORE_DRIVE_M",
                           "VLMCORE_DRIVE_Q", "XDG_STATE_HOME"})
      unsetenv(pb);
    // Copied into a string because a later setenv of HOME may invalidate the pointer that getenv
    // returned.
    pbHomeSaved = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("VLMCORE_DRIVE_C", dir.c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(0, std::system(cmd.c_str()));
    unsetenv("VLMCORE_DRIVE_C");
    unsetenv("VLMCORE_DRIVE_L");
    unsetenv("VLMCORE_DRIVE_M");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", pbHomeSaved.c_str(), 1);
  }
  // Closes the handle at once: what remains of a call is its return code and any file it created.
  APIRET open(const char* pbP, ULONG flagsP, ULONG modeP) {
    HFILE hf = 0;
    ULONG action = 0;
    APIRET rc = DosOpen(pbP, &hf, &action, 0, 0, flagsP, modeP, nullptr);
    if (rc == NO_ERROR) DosClose(hf);
    return rc;
  }
  bool exists(const std::string& pathP) {
    struct stat st;
    return 0 == stat(pathP.c_str(), &st);
  }
  std::string dir;
  std::string pbHomeSaved;
};

// "." and ".." are resolved inside a drive path: ".." stops at the drive's directory, so that no
// drive path names anything outside it.
TEST_F(PathsTest, DrivePathsStayInsideTheirDrive) {
  ASSERT_EQ(0, mkdir((dir + "/q").c_str(), 0755));
  // Drive Q sits one level below the scratch directory, so a ".." that climbed out would give
  // dir/escaped instead of dir/q/escaped.
  setenv("VLMCORE_DRIVE_Q", (dir + "/q").c_str(), 1);
  const struct {
    const char* pbDrivePath;
    const char* pbInside;
  } aCase[] = {
      {"q:\\..\\..\\escaped", "/q/escaped"},
      {"c:..\\..\\x", "/x"},
      {"q:\\a\\.\\b\\..\\c", "/q/a/c"},
      {"q:/a/../../b", "/q/b"},
      {"q:\\a\\..", "/q"},
      {"q:\\.", "/q"},
      {"q:\\a\\b\\", "/q/a/b/"},
  };
  // In "q:\a\.\b\..\c" the "." drops out and ".." removes b, which leaves /q/a/c. A drive path
  // without a leading backslash starts at the drive's directory too, and a trailing backslash
  // survives as a slash.
  for (const auto& c : aCase) {
    char ab[cbPathMaxTest];
    ASSERT_EQ(NO_ERROR, DosQueryPathInfo(c.pbDrivePath, FIL_QUERYFULLNAME, ab, sizeof ab));
    EXPECT_EQ(dir + c.pbInside, ab) << c.pbDrivePath;
  }
  // TearDown leaves this variable alone, so the test that sets it clears it.
  unsetenv("VLMCORE_DRIVE_Q");
}

TEST_F(PathsTest, DriveLetterNamesFileInDriveDirectory) {
  ASSERT_EQ(0, mkdir((dir + "/l").c_str(), 0755));
  ASSERT_EQ(0, mkdir((dir + "/l/sub").c_str(), 0755));
  // The value ends in a slash on purpose: the drive's directory may be given with or without one.
  setenv("VLMCORE_DRIVE_L", (dir + "/l/").c_str(), 1);
  EXPECT_EQ(NO_ERROR, open("l:\\sub\\new", 0x11, modeWrite));
  EXPECT_TRUE(exists(dir + "/l/sub/new"));
  // The capital letter must reach the file just created through the small one; the next line finds
  // the same file by its POSIX path.
  EXPECT_EQ(NO_ERROR, open("L:\\sub\\new", 0x01, modeProbe));
  EXPECT_EQ(NO_ERROR, open((dir + "/l/sub/new").c_str(), 0x01, modeProbe));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, open("l:\\neveruse", 0x01, modeProbe));
  // The error log: a file errorlog in drive C's directory, never a file named c:\errorlog.
  EXPECT_EQ(NO_ERROR, open("c:\\errorlog", 0x11, 0x5191));
  EXPECT_TRUE(exists(dir + "/errorlog"));
  // Looks in the current directory, where an untranslated path would have left a file of this
  // literal name.
  EXPECT_FALSE(exists("c:\\errorlog"));
}

TEST_F(PathsTest, MissingAndUnreadyDrives) {
  // Two different failures: Q has no variable and is an invalid drive, while M has one that names
  // a missing directory and is not ready. Asking to create the file changes neither code.
  EXPECT_EQ(ERROR_INVALID_DRIVE, open("q:\\neveruse", 0x01, modeProbe));
  EXPECT_EQ(ERROR_INVALID_DRIVE, open("q:\\new", 0x11, modeWrite));
  setenv("VLMCORE_DRIVE_M", (dir + "/not-mounted").c_str(), 1);
  EXPECT_EQ(ERROR_NOT_READY, open("m:\\neveruse", 0x01, modeProbe));
  EXPECT_EQ(ERROR_NOT_READY, open("M:\\new", 0x11, modeWrite));
  // An open that may create a file must not create the drive's directory.
  EXPECT_FALSE(exists(dir + "/not-mounted"));
  HDIR hdir = HDIR_SYSTEM;
  FILEFINDBUF3 ffb;
  ULONG cnt = 1;
  EXPECT_EQ(ERROR_INVALID_DRIVE, DosFindFirst("q:\\*", &hdir, 0, &ffb, sizeof ffb, &cnt, 1));
  EXPECT_EQ(ERROR_NOT_READY, DosFindFirst("m:\\x", &hdir, 0, &ffb, sizeof ffb, &cnt, 1));
  // Without a drive letter a path is a POSIX path, colons and backslashes included.
  EXPECT_EQ(NO_ERROR, open((dir + "/a:b\\c").c_str(), 0x11, modeWrite));
  EXPECT_TRUE(exists(dir + "/a:b\\c"));
}

TEST_F(PathsTest, DefaultDriveCIsMadeInStateDirectory) {
  unsetenv("VLMCORE_DRIVE_C");
  setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  // The code is about the file, not the drive: without its variable, C falls back to a state
  // directory, where Q would be invalid.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, open("c:\\neveruse", 0x01, modeProbe));
  EXPECT_EQ(NO_ERROR, open("c:\\errorlog", 0x11, 0x5191));
  EXPECT_TRUE(exists(dir + "/state/vlmcore/errorlog"));
  struct stat st;
  ASSERT_EQ(0, stat((dir + "/state/vlmcore").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  unsetenv("XDG_STATE_HOME");
  // Next fallback: with XDG_STATE_HOME unset the path starts at HOME, and the missing levels below
  // it have to be made as well.
  setenv("HOME", (dir + "/home").c_str(), 1);
  EXPECT_EQ(NO_ERROR, open("c:\\errorlog", 0x11, 0x5191));
  EXPECT_TRUE(exists(dir + "/home/.local/state/vlmcore/errorlog"));
}

// The full name of a path is the absolute POSIX path it names; the file need not exist.
TEST_F(PathsTest, FullNameOfAPath) {
  char ab[cbPathMaxTest];
  auto fullF = [&](const char* pbP, ULONG cbP = sizeof ab) {
    // Old text from an earlier call cannot pass for a result, since the buffer is overwritten
    // first. A failure comes back as "rc N", so one string comparison covers both outcomes.
    std::fill(std::begin(ab), std::end(ab), '#');
    const APIRET rc = DosQueryPathInfo(pbP, FIL_QUERYFULLNAME, ab, cbP);
    return rc ? "rc " + std::to_string(rc) : std::string(ab);
  };
  EXPECT_EQ(fullF("c:\\sub\\errorlog"), dir + "/sub/errorlog");
  EXPECT_EQ(fullF("/var/tmp/x"), "/var/tmp/x");
  char abCwd[cbPathMaxTest];
  ASSERT_NE(nullptr, getcwd(abCwd, sizeof abCwd));
  // abCwd[1] is the terminator only when the current directory is "/"; a further slash would then
  // give "//rel/x".
  EXPECT_EQ(fullF("rel/x"), std::string(abCwd) + (abCwd[1] ? "/" : "") + "rel/x");
  EXPECT_EQ(fullF("q:\\x"), "rc " + std::to_string(ERROR_INVALID_DRIVE));

  const std::string full = dir + "/errorlog";
  // The terminating NUL counts: size() + 1 bytes are just enough, size() bytes overflow.
  EXPECT_EQ(fullF("c:\\errorlog", static_cast<ULONG>(full.size() + 1)), full);
  EXPECT_EQ(fullF("c:\\errorlog", static_cast<ULONG>(full.size())),
            "rc " + std::to_string(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(ERROR_INVALID_LEVEL, DosQueryPathInfo("c:\\errorlog", 2, ab, sizeof ab));
  EXPECT_FALSE(exists(full));
}

}  // namespace
