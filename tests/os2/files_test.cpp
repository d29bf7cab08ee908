#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os2/layer.h"
#include "os2/os2.h"
#include "os2/seam.h"
#include "os2/scratch.h"

namespace {

constexpr ULONG modeLog = 0x5191;   // write-only, deny read-write, no-inherit, sequential, write-through
constexpr ULONG modeReadDenyNone = 0x21C0;
constexpr ULONG modeReadDenyWrite = 0x21A0;
constexpr ULONG modeWriteDenyAll = 0x2191;

class FilesTest : public ScratchDriveTest {
 protected:
  void writeFile(const std::string& nameP, const std::string& textP) const {
    std::ofstream(path(nameP), std::ios::binary) << textP;
  }
  std::string readFile(const std::string& nameP) const {
    std::ifstream in(path(nameP), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  APIRET open(const std::string& pathP, HFILE* phfP, ULONG flagsP, ULONG modeP,
              ULONG* pactionP = nullptr) {
    ULONG action = 0;
    *phfP = 0;
    APIRET rc = DosOpen(pathP.c_str(), phfP, &action, 0, 0, flagsP, modeP, nullptr);
    if (pactionP) *pactionP = action;
    return rc;
  }
};

TEST_F(FilesTest, ErrorLogAppendsThroughDriveC) {
  for (const char* pbEntry : {"\r\nfirst", "\r\nsecond"}) {
    HFILE hf;
    ULONG action;
    ASSERT_EQ(NO_ERROR, open("c:\\errorlog", &hf, 0x0011, modeLog, &action));
    ULONG ib = 1, cb = 0;
    ASSERT_EQ(NO_ERROR, DosSetFilePtr(hf, 0, FILE_END, &ib));
    ASSERT_EQ(NO_ERROR, DosWrite(hf, pbEntry, std::strlen(pbEntry), &cb));
    EXPECT_EQ(std::strlen(pbEntry), cb);
    ASSERT_EQ(NO_ERROR, DosClose(hf));
  }
  EXPECT_EQ("\r\nfirst\r\nsecond", readFile("errorlog"));
}

// Open actions: what DosOpen does to a missing or an existing file.
struct openCaseS {
  const char* pbName;
  bool fExists;
  ULONG flags;
  ULONG mode;
  APIRET rc;
  ULONG action;        // when rc is 0
  const char* pbAfter;  // the file's contents afterwards; nullptr: the file does not exist
};
void PrintTo(const openCaseS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class FilesOpenTest : public FilesTest, public ::testing::WithParamInterface<openCaseS> {};

TEST_P(FilesOpenTest, ActionTable) {
  const openCaseS& c = GetParam();
  if (c.fExists) writeFile("f", "old");
  HFILE hf;
  ULONG action = 0;
  EXPECT_EQ(c.rc, open(path("f"), &hf, c.flags, c.mode, &action));
  if (c.rc == NO_ERROR) {
    EXPECT_NE(0u, hf);
    EXPECT_EQ(c.action, action);
    EXPECT_EQ(NO_ERROR, DosClose(hf));
  }
  struct stat st;
  if (c.pbAfter) {
    EXPECT_EQ(c.pbAfter, readFile("f"));
  } else {
    EXPECT_NE(0, stat(path("f").c_str(), &st));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Actions, FilesOpenTest,
    ::testing::Values(
        openCaseS{"OpenMissing", false, 0x01, 0x21C0, ERROR_FILE_NOT_FOUND, 0, nullptr},
        openCaseS{"OpenExisting", true, 0x01, 0x21C0, NO_ERROR, FILE_EXISTED, "old"},
        openCaseS{"CreateOrOpenMissing", false, 0x11, 0x2191, NO_ERROR, FILE_CREATED, ""},
        openCaseS{"CreateOrOpenExisting", true, 0x11, 0x2191, NO_ERROR, FILE_EXISTED, "old"},
        openCaseS{"CreateOrReplaceMissing", false, 0x12, 0x2191, NO_ERROR, FILE_CREATED, ""},
        openCaseS{"CreateOrReplaceExisting", true, 0x12, 0x2191, NO_ERROR, FILE_TRUNCATED, ""},
        openCaseS{"ReplaceExisting", true, 0x02, 0x2192, NO_ERROR, FILE_TRUNCATED, ""},
        openCaseS{"ReplaceMissing", false, 0x02, 0x2192, ERROR_FILE_NOT_FOUND, 0, nullptr},
        openCaseS{"CreateOnlyExisting", true, 0x10, 0x2191, ERROR_FILE_EXISTS, 0, "old"},
        openCaseS{"CreateOnlyMissing", false, 0x10, 0x2191, NO_ERROR, FILE_CREATED, ""},
        openCaseS{"NoAction", true, 0x00, 0x2191, ERROR_INVALID_PARAMETER, 0, "old"},
        openCaseS{"ReplaceReadOnly", true, 0x12, 0x21C0, ERROR_ACCESS_DENIED, 0, "old"},
        openCaseS{"NoShareMode", true, 0x01, 0x2100, ERROR_INVALID_PARAMETER, 0, "old"},
        openCaseS{"BadAccess", true, 0x01, 0x2143, ERROR_INVALID_PARAMETER, 0, "old"}),
    [](const auto& info) { return std::string(info.param.pbName); });

TEST_F(FilesTest, OpenErrorsMapToOs2Codes) {
  HFILE hf;
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, open(path("nodir/f"), &hf, 0x01, modeReadDenyNone));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, open(path("nodir/f"), &hf, 0x11, modeWriteDenyAll));
  writeFile("plain", "x");
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, open(path("plain/f"), &hf, 0x01, modeReadDenyNone));
  ASSERT_EQ(0, mkdir(path("d").c_str(), 0755));
  EXPECT_EQ(ERROR_ACCESS_DENIED, open(path("d"), &hf, 0x01, modeReadDenyNone));
  EXPECT_EQ(ERROR_ACCESS_DENIED, open(path("d"), &hf, 0x11, modeWriteDenyAll));
  EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE,
            open(path(std::string(300, 'n')), &hf, 0x11, modeWriteDenyAll));
  EXPECT_EQ(0u, hf);
}

TEST_F(FilesTest, PermissionDeniedIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root is never denied by permissions";
  ASSERT_EQ(0, mkdir(path("ro").c_str(), 0555));
  HFILE hf;
  EXPECT_EQ(ERROR_ACCESS_DENIED, open(path("ro/f"), &hf, 0x11, modeWriteDenyAll));
}

TEST_F(FilesTest, FullDiskIsDiskFull) {
  HFILE hf;
  ASSERT_EQ(NO_ERROR, open(path("f"), &hf, 0x11, modeWriteDenyAll));
  seam::failCallF("write", ENOSPC);
  ULONG cb = 1;
  EXPECT_EQ(ERROR_DISK_FULL, DosWrite(hf, "abc", 3, &cb));
  EXPECT_EQ(0u, cb);
  EXPECT_EQ(NO_ERROR, DosClose(hf));
}

// A fault of the table with a text counts only the calls with a path that holds it, the second
// path of a call too; the others pass and are counted all the same.
TEST_F(FilesTest, CallFaultsMatchTheirPath) {
  HFILE hf = 0;
  seam::failCallF("open", ENOMEDIUM, 2, 0, "wanted");
  ASSERT_EQ(NO_ERROR, open(path("other"), &hf, 0x11, modeWriteDenyAll));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
  ASSERT_EQ(NO_ERROR, open(path("wanted"), &hf, 0x11, modeWriteDenyAll));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
  EXPECT_EQ(ERROR_NOT_READY, open(path("wanted"), &hf, 0x01, modeReadDenyNone));
  EXPECT_EQ(ERROR_NOT_READY, open(path("wanted"), &hf, 0x01, modeReadDenyNone));
  EXPECT_EQ(NO_ERROR, open(path("other"), &hf, 0x01, modeReadDenyNone));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
  EXPECT_EQ(5u, seam::syscallsF("open"));

  seam::failCallF("rename", EXDEV, 1, 1, "moved");
  EXPECT_EQ(NO_ERROR, DosMove(path("other").c_str(), path("other2").c_str()));
  EXPECT_EQ(ERROR_GEN_FAILURE, DosMove(path("other2").c_str(), path("moved").c_str()));
  EXPECT_EQ(NO_ERROR, DosMove(path("other2").c_str(), path("moved").c_str()));
}

TEST(ErrnoMapTest, OneTable) {
  const struct {
    int err;
    APIRET rc;
  } aCase[] = {{ENOENT, 2},  {ENOTDIR, 3}, {EACCES, 5},   {EPERM, 5},         {EROFS, 19},
               {EEXIST, 80}, {ENOSPC, 112}, {EDQUOT, 112}, {ENAMETOOLONG, 206}, {EMFILE, 4},
               {ENFILE, 4},  {EIO, 31},     {EXDEV, 31},   {EFBIG, 112},       {ENXIO, 0xF001}};
  for (const auto& c : aCase) EXPECT_EQ(c.rc, os2::rcFromErrnoF(c.err)) << c.err;
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, os2::rcFromErrnoF(ENOENT, "/nonexistent-vlm-dir/f"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, os2::rcFromErrnoF(ENOENT, "/tmp/nonexistent-vlm-file"));
}

TEST_F(FilesTest, ReadWriteMoveWholeCountsAndKeepAccess) {
  HFILE hf;
  ASSERT_EQ(NO_ERROR, open(path("rw"), &hf, 0x12, 0x2192));
  std::string text(1 << 20, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  ULONG cb = 0, ib = 0;
  ASSERT_EQ(NO_ERROR, DosWrite(hf, text.data(), text.size(), &cb));
  EXPECT_EQ(text.size(), cb);
  ASSERT_EQ(NO_ERROR, DosSetFilePtr(hf, 0, FILE_BEGIN, &ib));
  std::string back(text.size() + 10, 0);
  ASSERT_EQ(NO_ERROR, DosRead(hf, back.data(), back.size(), &cb));
  EXPECT_EQ(text.size(), cb);   // stops at the end of the file
  EXPECT_EQ(text, back.substr(0, cb));
  ASSERT_EQ(NO_ERROR, DosSetFilePtr(hf, -10, FILE_END, &ib));
  EXPECT_EQ(text.size() - 10, ib);
  ASSERT_EQ(NO_ERROR, DosSetFilePtr(hf, 4, FILE_CURRENT, &ib));
  EXPECT_EQ(text.size() - 6, ib);
  EXPECT_EQ(ERROR_NEGATIVE_SEEK, DosSetFilePtr(hf, -1, FILE_BEGIN, &ib));
  ASSERT_EQ(NO_ERROR, DosSetFilePtr(hf, 0, FILE_CURRENT, &ib));
  EXPECT_EQ(text.size() - 6, ib);
  EXPECT_EQ(NO_ERROR, DosClose(hf));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosClose(hf));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosRead(hf, back.data(), 1, &cb));

  // A write-only handle does not read, a read-only one does not write.
  ASSERT_EQ(NO_ERROR, open(path("rw"), &hf, 0x01, 0x2191));
  EXPECT_EQ(ERROR_ACCESS_DENIED, DosRead(hf, back.data(), 1, &cb));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
  ASSERT_EQ(NO_ERROR, open(path("rw"), &hf, 0x01, 0x21C0));
  EXPECT_EQ(ERROR_ACCESS_DENIED, DosWrite(hf, "x", 1, &cb));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
}

TEST_F(FilesTest, FilePointerBeyond32BitsIsRefusedNotTruncated) {
  int fd = ::open(path("big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, (off_t{5} << 30) + 3));   // sparse
  close(fd);
  HFILE hf;
  ASSERT_EQ(NO_ERROR, open(path("big"), &hf, 0x01, modeReadDenyNone));
  ULONG ib = 0;
  ASSERT_EQ(NO_ERROR, DosSetFilePtr(hf, 8, FILE_BEGIN, &ib));
  ib = 1;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, DosSetFilePtr(hf, 0, FILE_END, &ib));
  EXPECT_EQ(1u, ib);
  EXPECT_EQ(ERROR_INVALID_PARAMETER, DosSetFilePtr(hf, 0, FILE_CURRENT, &ib));
  // The pointer is at the end all the same: an append that ignores the code cannot write over
  // the start of the file.
  EXPECT_EQ((off_t{5} << 30) + 3, lseek(os2::fdFromHandleF(hf), 0, SEEK_CUR));
  EXPECT_EQ(1u, ib);

  FILESTATUS3 fs{};
  ASSERT_EQ(NO_ERROR, DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs));
  EXPECT_EQ(0xFFFFFFFFu, fs.cbFile);
  FILESTATUS3L fsl{};
  ASSERT_EQ(NO_ERROR, DosQueryFileInfo(hf, FIL_STANDARDL, &fsl, sizeof fsl));
  LONGLONG cbFileL = fsl.cbFile;   // packed: copied before it is bound to a reference
  EXPECT_EQ((LONGLONG{5} << 30) + 3, cbFileL);
  EXPECT_EQ(ERROR_BUFFER_OVERFLOW, DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs - 1));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
}

// Share modes within the process: the second open of the same file.
struct shareCaseS {
  ULONG modeFirst, modeSecond;
  APIRET rc;
};
std::string shareNameF(const shareCaseS& caseP) {
  char ab[64];
  std::snprintf(ab, sizeof ab, "First%04lXThen%04lX", static_cast<unsigned long>(caseP.modeFirst),
                static_cast<unsigned long>(caseP.modeSecond));
  return ab;
}
void PrintTo(const shareCaseS& caseP, std::ostream* pOsP) { *pOsP << shareNameF(caseP); }

class FilesShareTest : public FilesTest, public ::testing::WithParamInterface<shareCaseS> {};

TEST_P(FilesShareTest, SecondOpen) {
  const shareCaseS& c = GetParam();
  writeFile("s", "data");
  HFILE hf1, hf2;
  ASSERT_EQ(NO_ERROR, open(path("s"), &hf1, 0x01, c.modeFirst));
  EXPECT_EQ(c.rc, open(path("s"), &hf2, 0x01, c.modeSecond));
  if (c.rc == NO_ERROR) {
    EXPECT_EQ(NO_ERROR, DosClose(hf2));
  }
  EXPECT_EQ(NO_ERROR, DosClose(hf1));
  // Once the first is closed, nothing stands in the way.
  ASSERT_EQ(NO_ERROR, open(path("s"), &hf2, 0x01, c.modeSecond));
  EXPECT_EQ(NO_ERROR, DosClose(hf2));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FilesShareTest,
    ::testing::Values(
        // read deny-write, then a writer: refused; then a reader: allowed
        shareCaseS{0x20A0, 0x2042, ERROR_SHARING_VIOLATION},
        shareCaseS{0x20A0, 0x20C0, NO_ERROR},
        // a reader that denies nothing, then one that denies writing: the first does not write
        shareCaseS{0x20C0, 0x20A0, NO_ERROR},
        // a writer, then a reader that denies writing: refused
        shareCaseS{0x20C1, 0x20A0, ERROR_SHARING_VIOLATION},
        // deny read-write refuses every other open, and is refused by any
        shareCaseS{0x2091, 0x20C0, ERROR_SHARING_VIOLATION},
        shareCaseS{0x20C0, 0x2091, ERROR_SHARING_VIOLATION},
        shareCaseS{0x2091, 0x2091, ERROR_SHARING_VIOLATION},
        // deny read: a reader is refused, a writer is not
        shareCaseS{0x20B1, 0x20C0, ERROR_SHARING_VIOLATION},
        shareCaseS{0x20B1, 0x20C1, NO_ERROR}),
    [](const auto& infoP) { return shareNameF(infoP.param); });

TEST_F(FilesTest, ShareModesHoldAcrossProcesses) {
  writeFile("x", "data");
  int afdUp[2], afdDown[2];
  ASSERT_EQ(0, pipe(afdUp));
  ASSERT_EQ(0, pipe(afdDown));
  pid_t pid = fork();
  if (pid == 0) {
    HFILE hf;
    char c = (open(path("x"), &hf, 0x01, modeWriteDenyAll) == NO_ERROR) ? 'y' : 'n';
    (void)!write(afdUp[1], &c, 1);
    (void)!read(afdDown[0], &c, 1);   // hold the file until told
    DosClose(hf);
    (void)!write(afdUp[1], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(1, read(afdUp[0], &c, 1));
  ASSERT_EQ('y', c);
  HFILE hf;
  EXPECT_EQ(ERROR_SHARING_VIOLATION, open(path("x"), &hf, 0x01, modeReadDenyNone));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, open(path("x"), &hf, 0x11, modeLog));
  ASSERT_EQ(1, write(afdDown[1], "go", 1));
  ASSERT_EQ(1, read(afdUp[0], &c, 1));
  EXPECT_EQ(NO_ERROR, open(path("x"), &hf, 0x01, modeReadDenyWrite));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {afdUp[0], afdUp[1], afdDown[0], afdDown[1]}) close(fd);
}

TEST_F(FilesTest, ModeFlagsReachTheDescriptor) {
  const struct {
    ULONG mode;
    bool fCloexec, fDsync;
  } aCase[] = {{0x0042, false, false}, {0x00C2, true, false}, {0x4042, false, true},
               {0x1042, false, true},  {0x5191, true, true}};
  for (const auto& c : aCase) {
    HFILE hf;
    ASSERT_EQ(NO_ERROR, open(path("m"), &hf, 0x11, c.mode));
    int fd = os2::fdFromHandleF(hf);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(c.fCloexec, (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) << std::hex << c.mode;
    EXPECT_EQ(c.fDsync, (fcntl(fd, F_GETFL) & O_DSYNC) == O_DSYNC) << std::hex << c.mode;
    EXPECT_EQ(NO_ERROR, DosClose(hf));
  }
}

TEST_F(FilesTest, ResetBufferFlushesOpenFiles) {
  HFILE hf1, hf2;
  ASSERT_EQ(NO_ERROR, open(path("a"), &hf1, 0x11, modeWriteDenyAll));
  ASSERT_EQ(NO_ERROR, open(path("b"), &hf2, 0x11, 0x2042));
  ULONG cb;
  ASSERT_EQ(NO_ERROR, DosWrite(hf1, "abc", 3, &cb));
  EXPECT_EQ(NO_ERROR, DosResetBuffer(0xFFFF));
  EXPECT_EQ(NO_ERROR, DosResetBuffer(hf2));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosResetBuffer(0xFFFE));
  // A file system that keeps nothing to write out is no failure; a disk that fails to write
  // is, for every file or the one named.
  seam::failCallF("fsync", EROFS);
  EXPECT_EQ(NO_ERROR, DosResetBuffer(hf1));
  seam::failCallF("fsync", EIO);
  EXPECT_EQ(ERROR_GEN_FAILURE, DosResetBuffer(0xFFFF));
  seam::failCallF("fsync", EIO);
  EXPECT_EQ(ERROR_GEN_FAILURE, DosResetBuffer(hf2));
  EXPECT_EQ(NO_ERROR, DosClose(hf1));
  EXPECT_EQ(NO_ERROR, DosClose(hf2));
}

}  // namespace

namespace {

// A full disk, in a child with its own mount namespace and a tiny tmpfs; skipped where the
// test may not mount.
TEST(FilesFullDiskTest, WritesAndUnnamedFilesReportDiskFull) {
  char ab[] = "/tmp/vlm_os2_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(ab));
  std::string dir = ab;
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"))
      _exit(77);
    std::string big(256 * 1024, 'x');
    HFILE hf = 0;
    ULONG action = 0, cb = 0;
    int rc = 0;
    if (DosOpen((dir + "/f").c_str(), &hf, &action, 0, 0, 0x12, 0x2192, nullptr) != NO_ERROR)
      _exit(10);
    if (DosWrite(hf, big.data(), big.size(), &cb) != ERROR_DISK_FULL || cb >= big.size()) rc |= 1;
    DosClose(hf);
    if (DosOpenUnnamedF((dir + "/g").c_str(), &hf) != NO_ERROR) _exit(11);
    if (DosWrite(hf, big.data(), big.size(), &cb) != ERROR_DISK_FULL) rc |= 2;
    DosClose(hf);
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  rmdir(dir.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private tmpfs here";
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace

namespace {

// Another program's advisory lock over the whole file (lockf, flock-style tools, databases)
// never blocks or fails an open of this layer: it is not a share mode.
TEST_F(FilesTest, ForeignLocksNeverBindUs) {
  writeFile("old", "old contents");
  for (short type : {F_RDLCK, F_WRLCK}) {
    SCOPED_TRACE(type == F_RDLCK ? "read lock" : "write lock");
    int afdReady[2], afdHold[2];
    ASSERT_EQ(0, pipe(afdReady));
    ASSERT_EQ(0, pipe(afdHold));
    const pid_t pid = fork();
    if (pid == 0) {
      close(afdHold[1]);
      int fd = ::open(path("old").c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = type;
      fl.l_whence = SEEK_SET;   // l_start 0, l_len 0: the whole file and beyond
      char c = (fd >= 0 && 0 == fcntl(fd, F_SETLK, &fl)) ? 'y' : 'n';
      (void)!write(afdReady[1], &c, 1);
      (void)!read(afdHold[0], &c, 1);   // holds the lock until the test lets go
      _exit(0);
    }
    close(afdHold[0]);
    close(afdReady[1]);
    char c = 0;
    EXPECT_EQ(1, read(afdReady[0], &c, 1));
    EXPECT_EQ('y', c);
    for (ULONG mode : {modeReadDenyNone, modeReadDenyWrite, modeWriteDenyAll}) {
      HFILE hf = 0;
      EXPECT_EQ(NO_ERROR, open(path("old"), &hf, 0x0001, mode)) << std::hex << mode;
      if (hf) {
        EXPECT_EQ(NO_ERROR, DosClose(hf));
      }
    }
    close(afdHold[1]);
    close(afdReady[0]);
    waitpid(pid, nullptr, 0);
  }
}

// The error log's open: only a regular file, never through a link, created for its owner only.
TEST_F(FilesTest, LogOpenRefusesLinksAndOtherFiles) {
  HFILE hf = 0;
  ULONG action = 0;
  ASSERT_EQ(NO_ERROR, DosOpenLogF("c:\\errorlog", &hf, &action, 0x0011, modeLog));
  ULONG cb = 0;
  ASSERT_EQ(NO_ERROR, DosWrite(hf, "entry", 5, &cb));
  ASSERT_EQ(NO_ERROR, DosClose(hf));
  struct stat st;
  ASSERT_EQ(0, stat(path("errorlog").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  writeFile("target", "someone's file");
  ASSERT_EQ(0, unlink(path("errorlog").c_str()));
  ASSERT_EQ(0, symlink(path("target").c_str(), path("errorlog").c_str()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, DosOpenLogF("c:\\errorlog", &hf, &action, 0x0011, modeLog));
  EXPECT_EQ("someone's file", readFile("target"));

  ASSERT_EQ(0, unlink(path("errorlog").c_str()));
  ASSERT_EQ(0, mkfifo(path("errorlog").c_str(), 0600));
  EXPECT_EQ(ERROR_ACCESS_DENIED, DosOpenLogF("c:\\errorlog", &hf, &action, 0x0011, modeLog));
}

// Faults beneath the layer reach the layer's own retries and fallbacks.
TEST_F(FilesTest, InterruptedAndShortCallsAreRetriedWithinABound) {
  writeFile("in", std::string(1000, 'i'));
  HFILE hf = 0;
  ASSERT_EQ(NO_ERROR, open(path("in"), &hf, 0x0001, modeReadDenyNone));
  char ab[1000];
  ULONG cb = 0;
  seam::failCallF("read", EINTR, 1, 3);
  seam::shortenCallF("read", 1, 0);
  ASSERT_EQ(NO_ERROR, DosRead(hf, ab, sizeof ab, &cb));
  EXPECT_EQ(1000u, cb);
  // A storm of signals that never ends is an error, not a hang.
  seam::resetF();
  ULONG ib = 0;
  ASSERT_EQ(NO_ERROR, DosSetFilePtr(hf, 0, FILE_BEGIN, &ib));
  seam::failCallF("read", EINTR, 1, 0);
  EXPECT_EQ(ERROR_GEN_FAILURE, DosRead(hf, ab, sizeof ab, &cb));
  EXPECT_GT(seam::syscallsF("read"), 50u);
  seam::resetF();
  EXPECT_EQ(NO_ERROR, DosClose(hf));

  HFILE hfOut = 0;
  ASSERT_EQ(NO_ERROR, DosOpenUnnamedF("c:\\out", &hfOut));
  seam::shortenCallF("write", 1, 0);
  ASSERT_EQ(NO_ERROR, DosWrite(hfOut, ab, sizeof ab, &cb));
  EXPECT_EQ(1000u, cb);
  EXPECT_GT(seam::syscallsF("write"), 5u);
  // Without /proc the descriptor itself is linked.
  seam::failCallF("linkat", ENOENT, 1, 1);
  seam::failCallF("access", ENOENT, 1, 1);
  ASSERT_EQ(NO_ERROR, DosLinkUnnamedF(hfOut, "c:\\out"));
  EXPECT_EQ(2u, seam::syscallsF("linkat"));
  EXPECT_EQ(NO_ERROR, DosClose(hfOut));
  EXPECT_EQ(std::string(1000, 'i'), readFile("out"));
}

// A read at an offset leaves the file's pointer alone, goes on after short transfers, stops at
// the end, and gives the system's refusal as a code.
TEST_F(FilesTest, ReadAtAnOffsetLeavesThePointerAlone) {
  std::string text(100000, 0);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 11 + i / 253);
  writeFile("in", text);
  HFILE hf = 0;
  ASSERT_EQ(NO_ERROR, open(path("in"), &hf, 0x0001, modeReadDenyNone));
  std::string back(5000, 0);
  ULONG cb = 0, ib = 0;
  ASSERT_EQ(NO_ERROR, DosSetFilePtr(hf, 7, FILE_BEGIN, &ib));
  seam::shortenCallF("pread", 1, 0);
  ASSERT_EQ(NO_ERROR, DosReadAtF(hf, 60000, back.data(), back.size(), &cb));
  EXPECT_EQ(back.size(), cb);
  EXPECT_EQ(text.substr(60000, back.size()), back);
  EXPECT_GT(seam::syscallsF("pread"), 5u);
  seam::resetF();
  ASSERT_EQ(NO_ERROR, DosSetFilePtr(hf, 0, FILE_CURRENT, &ib));
  EXPECT_EQ(7u, ib);
  ASSERT_EQ(NO_ERROR, DosReadAtF(hf, 98000, back.data(), back.size(), &cb));
  EXPECT_EQ(2000u, cb);   // the file's end
  EXPECT_EQ(text.substr(98000), back.substr(0, cb));
  ASSERT_EQ(NO_ERROR, DosReadAtF(hf, 200000, back.data(), back.size(), &cb));
  EXPECT_EQ(0u, cb);
  seam::failCallF("pread", EIO);
  EXPECT_EQ(os2::rcFromErrnoF(EIO), DosReadAtF(hf, 0, back.data(), back.size(), &cb));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosReadAtF(hf, 0, back.data(), 1, &cb));
}

// A file written from a view of another file and from the program's own bytes, in more pieces
// than one system call takes, with writes that fall short between pieces and inside one.
TEST_F(FilesTest, GatheredWriteJoinsViewsAndBlocks) {
  std::string in(3 * 4096 + 100, 0);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>(i * 13 + i / 251);
  writeFile("in", in);
  HFILE hf = 0;
  ASSERT_EQ(NO_ERROR, open(path("in"), &hf, 0x0001, modeReadDenyNone));
  PVOID pv = nullptr;
  ASSERT_EQ(NO_ERROR, DosMapFileF(hf, in.size(), &pv));
  EXPECT_EQ(NO_ERROR, DosClose(hf));   // the view outlives the handle
  const char* pbView = static_cast<const char*>(pv);
  const std::string mine = "-mine-";
  std::vector<PIECE> aPiece;
  std::string expected;
  for (size_t i = 0; i < 3000; ++i) {
    const size_t ib = i * 37 % (in.size() - 50);
    const size_t cb = i % 50;   // empty pieces among them
    aPiece.push_back({pbView + ib, static_cast<ULONG>(cb)});
    expected += in.substr(ib, cb);
    if (i % 7 == 0) {
      aPiece.push_back({mine.data(), static_cast<ULONG>(mine.size())});
      expected += mine;
    }
  }
  aPiece.push_back({pbView, static_cast<ULONG>(in.size())});
  expected += in;
  for (const bool fShort : {false, true}) {
    SCOPED_TRACE(fShort);
    HFILE hfOut = 0;
    ASSERT_EQ(NO_ERROR, DosOpenUnnamedF("c:\\out", &hfOut));
    if (fShort) seam::shortenCallF("writev", 1, 0);
    ULONG cb = 0;
    ASSERT_EQ(NO_ERROR, DosWriteGatherF(hfOut, aPiece.data(), aPiece.size(), &cb));
    EXPECT_EQ(expected.size(), cb);
    EXPECT_GT(seam::syscallsF("writev"), fShort ? 10u : 2u);
    seam::resetF();
    ASSERT_EQ(NO_ERROR, DosLinkUnnamedF(hfOut, "c:\\out"));
    EXPECT_EQ(NO_ERROR, DosClose(hfOut));
    EXPECT_EQ(expected, readFile("out"));
    std::remove(path("out").c_str());
  }
  EXPECT_EQ(NO_ERROR, DosUnmapFileF(pv, in.size()));
}

// A file that shrinks under a view: its lost bytes come back as an error of the write, never
// as the end of the process.
TEST_F(FilesTest, ViewOfAFileThatShrankFailsTheWriteAndNothingElse) {
  const std::string in(5 * 4096, 'v');
  writeFile("in", in);
  HFILE hf = 0;
  ASSERT_EQ(NO_ERROR, open(path("in"), &hf, 0x0001, modeReadDenyNone));
  PVOID pv = nullptr;
  ASSERT_EQ(NO_ERROR, DosMapFileF(hf, in.size(), &pv));
  ASSERT_EQ(0, truncate(path("in").c_str(), 4096));
  HFILE hfOut = 0;
  ASSERT_EQ(NO_ERROR, DosOpenUnnamedF("c:\\out", &hfOut));
  const PIECE aPiece[] = {{pv, 4096}, {static_cast<const char*>(pv) + 4096, 4096}};
  ULONG cb = 0;
  EXPECT_EQ(ERROR_HANDLE_EOF, DosWriteGatherF(hfOut, aPiece, 2, &cb));
  EXPECT_EQ(4096u, cb);
  EXPECT_EQ(NO_ERROR, DosClose(hfOut));
  EXPECT_EQ(NO_ERROR, DosUnmapFileF(pv, in.size()));

  // A view is read-only, of a handle that may read; the system may refuse one.
  HFILE hfWrite = 0;
  ASSERT_EQ(NO_ERROR, open(path("in"), &hfWrite, 0x0001, modeReadDenyNone | 1));
  EXPECT_EQ(ERROR_ACCESS_DENIED, DosMapFileF(hfWrite, 4096, &pv));
  seam::failCallF("mmap", ENODEV);
  EXPECT_EQ(ERROR_GEN_FAILURE, DosMapFileF(hf, 4096, &pv));
  EXPECT_EQ(NO_ERROR, DosClose(hfWrite));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
}

// A close that the system answers with an error has still freed the handle.
TEST_F(FilesTest, CloseErrorsAreNotTheCallersConcern) {
  writeFile("in", "x");
  HFILE hf = 0;
  ASSERT_EQ(NO_ERROR, open(path("in"), &hf, 0x0001, modeReadDenyNone));
  seam::failCallF("close", EIO);
  EXPECT_EQ(NO_ERROR, DosClose(hf));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosClose(hf));
}

}  // namespace
