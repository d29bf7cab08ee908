/*
 * Checks the OS/2-style file calls against a scratch directory on a POSIX system. Files are made
 * with streams, mkdir or the Dos calls, changed or asked about through a handle or name, and
 * compared with what stat, a fresh query or a directory listing shows. Stamps travel as packed
 * date and time pairs, so the tests build them with small helpers and compare them as whole words.
 * The tests of unnamed files go open, write, link or replace, close, and use injected call
 * failures to reach the fallback path. Tests that hold a handle close it themselves.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "os2/os2.h"
#include "os2/seam.h"
#include "os2/scratch.h"

namespace {

// Copies the two bytes of a packed date or time, so that its bit fields compare as one number and
// are not read through a pointer of another type. The argument must point to at least two bytes.
USHORT wordF(const void* pP) {
  USHORT w;
  std::memcpy(&w, pP, 2);
  return w;
}

// The year is stored as an offset from 1980, so 1996 becomes 16. Nothing is checked here, which
// lets the tests build impossible dates such as month 13.
FDATE dateF(int yearP, int monthP, int dayP) {
  FDATE d{};
  d.year = static_cast<USHORT>(yearP - 1980);
  d.month = static_cast<USHORT>(monthP);
  d.day = static_cast<USHORT>(dayP);
  return d;
}

// Seconds are kept in units of two: 8 becomes 4, 58 becomes 29, and an odd second is rounded down.
// Stamps meant to survive a round trip therefore need even seconds.
FTIME timeF(int hoursP, int minutesP, int secondsP) {
  FTIME t{};
  t.hours = static_cast<USHORT>(hoursP);
  t.minutes = static_cast<USHORT>(minutesP);
  t.twosecs = static_cast<USHORT>(secondsP / 2);
  return t;
}

class FileInfoTest : public ScratchDriveTest {
 protected:
  // With text, the file is written first; the stream is a temporary, so it is flushed and closed
  // before DosOpen sees the file. Without text, the open flags 0x11 open an existing file or
  // create an empty one. A failed open is recorded but does not end the test, since a function
  // that returns a value cannot use ASSERT.
  HFILE openFile(const std::string& nameP, ULONG modeP = 0x2192, const std::string& textP = "") {
    if (!textP.empty()) std::ofstream(path(nameP), std::ios::binary) << textP;
    HFILE hf = 0;
    ULONG action = 0;
    EXPECT_EQ(NO_ERROR, DosOpen(path(nameP).c_str(), &hf, &action, 0, 0, 0x11, modeP, nullptr));
    return hf;
  }
  FILESTATUS3 query(HFILE hfP) {
    FILESTATUS3 fs{};
    EXPECT_EQ(NO_ERROR, DosQueryFileInfo(hfP, FIL_STANDARD, &fs, sizeof fs));
    return fs;
  }
};

TEST_F(FileInfoTest, QueryShowsSizeStampsAndAttributes) {
  HFILE hf = openFile("q", 0x20C0, "twelve bytes");
  struct stat st;
  ASSERT_EQ(0, stat(path("q").c_str(), &st));
  FILESTATUS3 fs = query(hf);
  EXPECT_EQ(12u, fs.cbFile);
  // st_blocks counts units of 512 bytes whatever the block size of the file system, so the
  // allocation can be far larger than the 12 bytes of content.
  EXPECT_EQ(static_cast<ULONG>(st.st_blocks * 512), fs.cbFileAlloc);
  EXPECT_EQ(FILE_NORMAL, fs.attrFile);
  tm tmLocal;
  localtime_r(&st.st_mtime, &tmLocal);
  // tm_year counts from 1900 and the packed year from 1980: for 2024, 124 + 1900 - 1980 gives 44.
  // The stamps are expected in local time, hence localtime_r.
  EXPECT_EQ(tmLocal.tm_year + 1900 - 1980, fs.fdateLastWrite.year);
  EXPECT_EQ(tmLocal.tm_mon + 1, fs.fdateLastWrite.month);
  EXPECT_EQ(tmLocal.tm_mday, fs.fdateLastWrite.day);
  EXPECT_EQ(tmLocal.tm_hour, fs.ftimeLastWrite.hours);
  EXPECT_EQ(tmLocal.tm_min, fs.ftimeLastWrite.minutes);
  EXPECT_EQ(tmLocal.tm_sec / 2, fs.ftimeLastWrite.twosecs);
  EXPECT_NE(0u, wordF(&fs.fdateCreation));
  FILESTATUS3L fsl{};
  ASSERT_EQ(NO_ERROR, DosQueryFileInfo(hf, FIL_STANDARDL, &fsl, sizeof fsl));
  LONGLONG cbFileL = fsl.cbFile;   // packed: copied before it is bound to a reference
  EXPECT_EQ(12, cbFileL);
  EXPECT_EQ(wordF(&fs.fdateLastWrite), wordF(&fsl.fdateLastWrite));
  // An unknown information level and a handle that is not open are refused with different codes.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, DosQueryFileInfo(hf, 2, &fs, sizeof fs));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosQueryFileInfo(0, FIL_STANDARD, &fs, sizeof fs));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
}

// Starts from a queried record, so the fields not overwritten hold values the system itself
// supplied. Both times have even seconds and lose nothing in the two-second units.
TEST_F(FileInfoTest, RoundTripGivesEqualStamps) {
  HFILE hfFrom = openFile("from", 0x20C0, "source");
  FILESTATUS3 fs = query(hfFrom);
  fs.fdateLastWrite = dateF(1996, 7, 4);
  fs.ftimeLastWrite = timeF(13, 5, 8);
  fs.fdateLastAccess = dateF(2001, 2, 28);
  fs.ftimeLastAccess = timeF(23, 59, 58);
  HFILE hfTo = openFile("to", 0x2191);   // open for writing, as the rebuilt file is
  ASSERT_EQ(NO_ERROR, DosSetFileInfo(hfTo, FIL_STANDARD, &fs, sizeof fs));
  FILESTATUS3 fsTo = query(hfTo);
  EXPECT_EQ(wordF(&fs.fdateLastWrite), wordF(&fsTo.fdateLastWrite));
  EXPECT_EQ(wordF(&fs.ftimeLastWrite), wordF(&fsTo.ftimeLastWrite));
  EXPECT_EQ(wordF(&fs.fdateLastAccess), wordF(&fsTo.fdateLastAccess));
  EXPECT_EQ(wordF(&fs.ftimeLastAccess), wordF(&fsTo.ftimeLastAccess));
  EXPECT_EQ(NO_ERROR, DosClose(hfFrom));
  EXPECT_EQ(NO_ERROR, DosClose(hfTo));
}

// A date and time that are both zero mean "leave this stamp alone". A call with one invalid pair
// must be refused as a whole, before any part of it is applied.
TEST_F(FileInfoTest, ZeroPairLeavesStampAndInvalidDateChangesNothing) {
  HFILE hf = openFile("z", 0x2192, "x");
  FILESTATUS3 fs{};
  fs.fdateLastWrite = dateF(1999, 12, 31);
  fs.ftimeLastWrite = timeF(10, 0, 0);
  fs.fdateLastAccess = dateF(1999, 12, 30);
  ASSERT_EQ(NO_ERROR, DosSetFileInfo(hf, FIL_STANDARD, &fs, sizeof fs));
  FILESTATUS3 fsBefore = query(hf);

  FILESTATUS3 fsZero{};
  ASSERT_EQ(NO_ERROR, DosSetFileInfo(hf, FIL_STANDARD, &fsZero, sizeof fsZero));
  FILESTATUS3 fsAfter = query(hf);
  // The first 12 bytes are the three date and time pairs, four bytes each; sizes and attributes
  // follow them.
  EXPECT_EQ(0, std::memcmp(&fsBefore, &fsAfter, 12));

  // Each value still fits its bit field (month 13 in four bits, hour 24 in five, minute 60 in
  // six), so it reaches the check unaltered. 2001 is no leap year. The last entry has a time
  // without a date, so it does not count as a zero pair.
  const struct {
    FDATE date;
    FTIME time;
  } aBad[] = {{dateF(2001, 2, 29), timeF(0, 0, 0)}, {dateF(2000, 13, 1), timeF(0, 0, 0)},
              {dateF(2000, 1, 0), timeF(0, 0, 0)},  {dateF(2000, 4, 31), timeF(0, 0, 0)},
              {dateF(2000, 1, 1), timeF(24, 0, 0)}, {dateF(2000, 1, 1), timeF(0, 60, 0)},
              {FDATE{}, timeF(1, 0, 0)}};
  for (const auto& bad : aBad) {
    FILESTATUS3 fsBad = fsZero;
    fsBad.fdateLastAccess = dateF(2010, 1, 1);   // valid, yet not applied either
    fsBad.fdateLastWrite = bad.date;
    fsBad.ftimeLastWrite = bad.time;
    fsBad.attrFile = FILE_READONLY;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, DosSetFileInfo(hf, FIL_STANDARD, &fsBad, sizeof fsBad));
  }
  FILESTATUS3 fsBadTwoSecs = fsZero;
  fsBadTwoSecs.fdateCreation = dateF(2000, 1, 1);
  // 30 units are 60 seconds, one past the largest valid value of 29. This also shows that the
  // creation pair is checked.
  fsBadTwoSecs.ftimeCreation.twosecs = 30;
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            DosSetFileInfo(hf, FIL_STANDARD, &fsBadTwoSecs, sizeof fsBadTwoSecs));
  fsAfter = query(hf);
  // Compares the whole record this time, so a read-only attribute applied by a refused call would
  // show as well.
  EXPECT_EQ(0, std::memcmp(&fsBefore, &fsAfter, sizeof fsAfter));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
}

// The attribute maps to the write bits of the file mode: read-only clears them for owner, group
// and others, and normal gives back at least the owner's. The stamps in the record are zero pairs
// and stay as they are.
TEST_F(FileInfoTest, ReadOnlyAttributeOnHandleOpenForWriting) {
  HFILE hf = openFile("ro", 0x2191);
  FILESTATUS3 fs{};
  fs.attrFile = FILE_READONLY;
  ASSERT_EQ(NO_ERROR, DosSetFileInfo(hf, FIL_STANDARD, &fs, sizeof fs));
  struct stat st;
  ASSERT_EQ(0, stat(path("ro").c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 0222);
  EXPECT_EQ(FILE_READONLY, query(hf).attrFile);
  ULONG cb = 0;
  EXPECT_EQ(NO_ERROR, DosWrite(hf, "still", 5, &cb));   // the open handle keeps writing
  fs.attrFile = FILE_NORMAL;
  ASSERT_EQ(NO_ERROR, DosSetFileInfo(hf, FIL_STANDARD, &fs, sizeof fs));
  ASSERT_EQ(0, stat(path("ro").c_str(), &st));
  EXPECT_EQ(S_IWUSR, st.st_mode & S_IWUSR);
  EXPECT_EQ(FILE_NORMAL, query(hf).attrFile);
  EXPECT_EQ(NO_ERROR, DosClose(hf));
}

// A packed year has seven bits, so it spans 1980 to 2107. The first case is the start of 1971 and
// must show as 1980-01-01, hour 0; the second falls in 2209 and must show as 2107-12-31, hour 23.
// Both lie years outside the range, so the time zone does not matter.
TEST_F(FileInfoTest, YearsOutsideRangeAreClamped) {
  HFILE hf = openFile("old", 0x20C0, "x");
  const struct {
    time_t sec;
    USHORT year, month, day, hours;
  } aCase[] = {{86400 * 365, 0, 1, 1, 0}, {time_t{7258118400} + 86400 * 365 * 10, 127, 12, 31, 23}};
  for (const auto& c : aCase) {
    timespec ats[2] = {{c.sec, 0}, {c.sec, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path("old").c_str(), ats, 0));
    FILESTATUS3 fs = query(hf);
    EXPECT_EQ(c.year, fs.fdateLastWrite.year);
    EXPECT_EQ(c.month, fs.fdateLastWrite.month);
    EXPECT_EQ(c.day, fs.fdateLastWrite.day);
    EXPECT_EQ(c.hours, fs.ftimeLastWrite.hours);
  }
  EXPECT_EQ(NO_ERROR, DosClose(hf));
}

// DosFindFirst: regular files only, with wildcards in the last component.
class FindTest : public FileInfoTest {
 protected:
  // Asks for a single match and checks that the stored name length agrees with the terminated
  // name. On failure the caller's string is left untouched, so a caller that reuses it must clear
  // it first.
  APIRET find(const std::string& specP, std::string* pbNameP = nullptr) {
    HDIR hdir = HDIR_SYSTEM;
    FILEFINDBUF3 ffb{};
    ULONG cnt = 1;
    APIRET rc = DosFindFirst(specP.c_str(), &hdir, 0, &ffb, 286, &cnt, FIL_STANDARD);
    if (rc == NO_ERROR) {
      EXPECT_EQ(1u, cnt);
      EXPECT_EQ(std::strlen(ffb.achName), ffb.cchName);
      if (pbNameP) *pbNameP = ffb.achName;
    }
    return rc;
  }
};

TEST_F(FindTest, RegularFilesOnly) {
  std::ofstream(path("file.txt")) << "abc";
  std::ofstream(path(".dotfile")) << "abc";
  ASSERT_EQ(0, mkdir(path("dir").c_str(), 0755));
  ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0644));
  std::string name;
  EXPECT_EQ(NO_ERROR, find(path("file.txt"), &name));
  EXPECT_EQ("file.txt", name);
  EXPECT_EQ(NO_ERROR, find("c:\\file.txt", &name));
  EXPECT_EQ(NO_ERROR, find(path(".dotfile")));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, find(path("dir")));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, find(path("fifo")));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, find(path("missing")));
  // A missing directory is told apart from a missing file, with or without wildcards.
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, find(path("nodir/file.txt")));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, find(path("nodir/*")));
}

TEST_F(FindTest, Wildcards) {
  std::ofstream(path("alpha.txt")) << "abc";
  std::ofstream(path(".hidden")) << "";
  ASSERT_EQ(0, mkdir(path("adir").c_str(), 0755));
  std::string name;
  // Code 18 is ERROR_NO_MORE_FILES, the answer when a wildcard matches nothing, while a plain
  // missing name gives ERROR_FILE_NOT_FOUND. "a*dir" fits only the directory, which is skipped,
  // and unlike in a shell a star also matches a leading dot. No pattern fits more than one file,
  // so directory order cannot affect the result.
  const struct {
    const char* pbSpec;
    APIRET rc;
    const char* pbName;
  } aCase[] = {{"*.txt", 0, "alpha.txt"}, {"a?pha.*", 0, "alpha.txt"}, {"*a*t*", 0, "alpha.txt"},
               {"*hid*", 0, ".hidden"},    {"a*dir", 18, ""},          {"?", 18, ""},
               {"alpha.tx?", 0, "alpha.txt"}, {"*.doc", 18, ""}};
  for (const auto& c : aCase) {
    name.clear();
    EXPECT_EQ(c.rc, find(path(c.pbSpec), &name)) << c.pbSpec;
    EXPECT_EQ(c.pbName, name) << c.pbSpec;
  }
  HDIR hdir = HDIR_SYSTEM;
  FILEFINDBUF3 ffb{};
  ULONG cnt = 1;
  // A buffer too short for the record is refused, and the same search then succeeds with the full
  // size.
  EXPECT_EQ(ERROR_BUFFER_OVERFLOW,
            DosFindFirst(path("alpha.txt").c_str(), &hdir, 0, &ffb, 30, &cnt, FIL_STANDARD));
  EXPECT_EQ(NO_ERROR, DosFindFirst(path("alpha.txt").c_str(), &hdir, 0, &ffb, sizeof ffb, &cnt,
                                   FIL_STANDARD));
  EXPECT_EQ(3u, ffb.cbFile);
}

// Files without a name until they are complete: with O_TMPFILE, and with the named
// temporary that stands in where a file system refuses it.
class UnnamedTest : public FileInfoTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnnamedTest, LinksOnlyToFreeNameAndLeavesNothingBehind) {
  if (GetParam()) seam::failCallF("openUnnamed", EOPNOTSUPP, 1, 0);
  HFILE hf = 0;
  ASSERT_EQ(NO_ERROR, DosOpenUnnamedF("c:\\out", &hf));
  ULONG cb = 0;
  ASSERT_EQ(NO_ERROR, DosWrite(hf, "content", 7, &cb));
  // Only the stand-in has a (hidden) name before it is linked.
  std::string cmdCount = "test $(ls -A '" + dir + "' | wc -l) -eq " + (GetParam() ? "1" : "0");
  // The shell test exits with 0 when the count agrees; ls -A includes hidden names but not the
  // directory's own entries.
  EXPECT_EQ(0, std::system(cmdCount.c_str()));
  ASSERT_EQ(NO_ERROR, DosLinkUnnamedF(hf, "c:\\out"));
  // A file can be given a name only once, even if the second name is free.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, DosLinkUnnamedF(hf, "c:\\again"));
  ASSERT_EQ(NO_ERROR, DosClose(hf));
  std::ifstream in(path("out"));
  std::string text;
  in >> text;
  EXPECT_EQ("content", text);

  ASSERT_EQ(NO_ERROR, DosOpenUnnamedF(path("out").c_str(), &hf));
  ASSERT_EQ(NO_ERROR, DosWrite(hf, "other", 5, &cb));
  // Linking never overwrites: the existing file keeps its content, and closing the handle discards
  // the refused one.
  EXPECT_EQ(ERROR_FILE_EXISTS, DosLinkUnnamedF(hf, path("out").c_str()));
  ASSERT_EQ(NO_ERROR, DosClose(hf));
  std::ifstream in2(path("out"));
  in2 >> text;
  EXPECT_EQ("content", text);
  // Nothing else is left in the directory.
  std::string cmd = "test $(ls -A '" + dir + "' | wc -l) -eq 1";
  EXPECT_EQ(0, std::system(cmd.c_str()));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, DosOpenUnnamedF(path("nodir/out").c_str(), &hf));
}

// Replacing: the name goes from the old file to the new one in one step; a directory of the
// name stays, and a refusal leaves the file without a name and nothing else behind.
TEST_P(UnnamedTest, ReplacesAFileInOneStepButNeverADirectory) {
  if (GetParam()) seam::failCallF("openUnnamed", EOPNOTSUPP, 1, 0);
  std::ofstream(path("out"), std::ios::binary) << "old";
  HFILE hf = 0;
  ULONG cb = 0;
  ASSERT_EQ(NO_ERROR, DosOpenUnnamedF("c:\\out", &hf));
  ASSERT_EQ(NO_ERROR, DosWrite(hf, "new", 3, &cb));
  ASSERT_EQ(NO_ERROR, DosReplaceUnnamedF(hf, "c:\\out"));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, DosReplaceUnnamedF(hf, "c:\\again")) << "named already";
  ASSERT_EQ(NO_ERROR, DosClose(hf));
  std::string text;
  std::ifstream(path("out")) >> text;
  EXPECT_EQ("new", text);

  ASSERT_EQ(0, mkdir(path("dir").c_str(), 0700));
  // Opening succeeds although the name belongs to a directory; the conflict comes to light only
  // when the name is claimed.
  ASSERT_EQ(NO_ERROR, DosOpenUnnamedF(path("dir").c_str(), &hf));
  EXPECT_NE(NO_ERROR, DosReplaceUnnamedF(hf, path("dir").c_str()));
  ASSERT_EQ(NO_ERROR, DosClose(hf));
  struct stat st;
  ASSERT_EQ(0, stat(path("dir").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  std::string cmd = "test $(ls -A '" + dir + "' | wc -l) -eq 2";
  EXPECT_EQ(0, std::system(cmd.c_str())) << "out and dir, and no temporary";
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnnamedTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NamedStandIn" : "Tmpfile"; });

// Where an output may go, asked before the work: each place by its code, and the system's
// refusals to write or search the directory through the call table.
TEST_F(FileInfoTest, OutputPlaceIsJudgedBeforeTheWork) {
  std::ofstream(path("file"), std::ios::binary) << "x";
  ASSERT_EQ(0, mkdir(path("dir").c_str(), 0700));
  // 300 characters exceed the 255 that common file systems allow for one name.
  const std::string cchLong(300, 'n');
  const struct {
    std::string name;
    APIRET rc;
  } aCase[] = {
      {path("new"), NO_ERROR},
      {path("file"), NO_ERROR},   // a file of the name is the caller's to judge
      {"c:\\dir\\new", NO_ERROR},
      {"relative-in-cwd", NO_ERROR},
      {path("nodir/new"), ERROR_PATH_NOT_FOUND},
      {path("file/new"), ERROR_PATH_NOT_FOUND},
      {path("dir"), ERROR_DIRECTORY},
      {path("dir") + "/", ERROR_DIRECTORY},
      {path(cchLong), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : aCase) EXPECT_EQ(c.rc, DosQueryOutputDirF(c.name.c_str())) << c.name;
  // Injected because real permissions would not stop a test run as root, and a read-only file
  // system is hard to set up here.
  seam::failCallF("access", EACCES);
  EXPECT_EQ(ERROR_ACCESS_DENIED, DosQueryOutputDirF(path("new").c_str()));
  seam::failCallF("access", EROFS);
  EXPECT_EQ(ERROR_WRITE_PROTECT, DosQueryOutputDirF(path("new").c_str()));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, DosQueryOutputDirF(""));
}

}  // namespace
