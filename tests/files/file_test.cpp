// File objects: opening on demand, sizes, status records and the position test.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/newdel.h"
#include "files/files.h"
#include "files_fixture.h"

namespace vlmtest {
namespace {

class fileObjectTest : public filesTestC {};

TEST_F(fileObjectTest, ConstructAndDestroyTouchNothing) {
  const std::string pbExisting = pathF("existing.bin");
  writeFileF(pbExisting, "keep");
  {
    fileOutC foNew(pathF("new.bin").c_str(), 0);
    fileOutC foExisting(pbExisting.c_str(), 0);
    fileInC fiMissing(pathF("missing.bin").c_str());
    fileInC fiEmptyName("");
    EXPECT_EQ(foNew.hfi, 0u);
    EXPECT_EQ(fiMissing.hfi, 0u);
  }
  EXPECT_EQ(seam::callsF("DosOpen"), 0u);
  EXPECT_FALSE(fs::exists(pathF("new.bin")));
  EXPECT_EQ(readFileF(pbExisting), "keep");
  EXPECT_FALSE(errorLogExistsF());
}

TEST_F(fileObjectTest, OutputNameOf511CharactersIsKept) {
  const std::string pbName = (root / "d").string() + "/" +
                             std::string(511 - (root / "d").string().size() - 1, 'n');
  ASSERT_EQ(pbName.size(), 511u);
  fileOutC fo(pbName.c_str(), 1);
  EXPECT_STREQ(fo.pbName, pbName.c_str());
}

TEST_F(fileObjectTest, SizesOfInputFiles) {
  writeFileF(pathF("empty.bin"), "");
  writeFileF(pathF("five.bin"), "12345");
  fileInC fiEmpty(pathF("empty.bin").c_str());
  EXPECT_EQ(fiEmpty.cbFileF(), 0u);
  EXPECT_EQ(fiEmpty.cbFileLF(), 0);
  fileInC fiFive(pathF("five.bin").c_str());
  EXPECT_EQ(fiFive.cbFileF(), 5u);
  EXPECT_EQ(fiFive.cbFileLF(), 5);
}

// The file is opened once, by the first operation; the later ones find the handle.
TEST_F(fileObjectTest, OperationsShareOneOpen) {
  writeFileF(pathF("five.bin"), "12345");
  fileInC fi(pathF("five.bin").c_str());
  EXPECT_EQ(fi.cbFileF(), 5u);
  const HFILE hfi = fi.hfi;
  FILESTATUS3* pInfo = nullptr;
  EXPECT_EQ(fi.pInfoF(pInfo), 0u);
  ASSERT_NE(pInfo, nullptr);
  EXPECT_EQ(pInfo->cbFile, 5u);
  deleteF(pInfo);
  EXPECT_EQ(fi.cbFileLF(), 5);
  EXPECT_EQ(fi.hfi, hfi);
  EXPECT_EQ(seam::callsF("DosOpen"), 1u);
}

TEST_F(fileObjectTest, OutputWithoutAppendTruncatesOnFirstUse) {
  const std::string pbName = pathF("out.bin");
  writeFileF(pbName, "old contents");
  {
    fileOutC fo(pbName.c_str(), 0);
    EXPECT_EQ(fo.cbFileF(), 0u);
    EXPECT_EQ(fo.off, 0u);
  }
  EXPECT_EQ(fs::file_size(pbName), 0u);
}

// Setting a status record keeps the contents: the open appends, the pointer stands at the end,
// and the position test at destruction passes.
TEST_F(fileObjectTest, StatusRecordFromOneFileSetOnAnother) {
  const std::string pbFrom = pathF("from.bin");
  const std::string pbTo = pathF("to.bin");
  writeFileF(pbFrom, "from");
  writeFileF(pbTo, "to contents");
  const auto timeOld = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(pbFrom, timeOld);

  FILESTATUS3* pInfoFrom = nullptr;
  {
    fileInC fi(pbFrom.c_str());
    fi.pInfoF(pInfoFrom);
  }
  {
    fileOutC fo(pbTo.c_str(), 1);
    EXPECT_EQ(fo.setStatusF(*pInfoFrom), NO_ERROR);
    EXPECT_EQ(fo.off, 11u);
  }
  EXPECT_EQ(readFileF(pbTo), "to contents");

  FILESTATUS3* pInfoTo = nullptr;
  {
    fileInC fi(pbTo.c_str());
    fi.pInfoF(pInfoTo);
  }
  EXPECT_EQ(std::memcmp(&pInfoTo->fdateLastWrite, &pInfoFrom->fdateLastWrite, 2), 0);
  EXPECT_EQ(std::memcmp(&pInfoTo->ftimeLastWrite, &pInfoFrom->ftimeLastWrite, 2), 0);
  EXPECT_EQ(std::memcmp(&pInfoTo->fdateLastAccess, &pInfoFrom->fdateLastAccess, 2), 0);
  EXPECT_EQ(std::memcmp(&pInfoTo->ftimeLastAccess, &pInfoFrom->ftimeLastAccess, 2), 0);
  EXPECT_EQ(pInfoTo->attrFile, pInfoFrom->attrFile);
  EXPECT_EQ(pInfoTo->cbFile, 11u);
  deleteF(pInfoFrom);
  deleteF(pInfoTo);
}

// A failed output open is returned, never a check, and the next operation tries again.
TEST_F(fileObjectTest, FailedOutputOpenIsReturnedAndRetried) {
  const std::string pbName = pathF("nodir/out.bin");
  FILESTATUS3 info{};
  fileOutC fo(pbName.c_str(), 1);
  EXPECT_NE(fo.setStatusF(info), NO_ERROR);
  EXPECT_EQ(fo.hfi, 0u);
  EXPECT_NE(fo.openIfClosedF(), 0u);
  // Each attempt leaves its two lines.
  const std::string pbLines =
      openLineF("openWhenReadyF", 3, pbName) + openLineF("openWhenReadyF2", 3, pbName);
  EXPECT_EQ(errorLogF(), pbLines + pbLines);
}

// An appending open that cannot place its pointer (a file past 4 GiB) fails like any output
// open, instead of leaving a handle whose position test would end the process.
TEST_F(fileObjectTest, AppendOpenPastFourGigabytesFailsQuietly) {
  const std::string pbName = pathF("huge.bin");
  writeFileF(pbName, "");
  std::error_code ec;
  fs::resize_file(pbName, (uintmax_t(1) << 32) + 1, ec);
  if (ec) GTEST_SKIP() << "no sparse file of 4 GiB here: " << ec.message();
  FILESTATUS3 info{};
  {
    fileOutC fo(pbName.c_str(), 1);
    EXPECT_NE(fo.setStatusF(info), NO_ERROR);
    EXPECT_EQ(fo.hfi, 0u);
  }
  EXPECT_EQ(fs::file_size(pbName), (uintmax_t(1) << 32) + 1);
  HFILE hfi = 0;
  ULONG action = 0;
  EXPECT_EQ(DosOpen(pbName.c_str(), &hfi, &action, 0, FILE_NORMAL, 0x0001, 0x0011, nullptr), NO_ERROR)
      << "the failed open must not keep its handle";
  EXPECT_EQ(DosClose(hfi), NO_ERROR);
}

// Other handles to the same file, and what they do, do not move the object's own pointer.
TEST_F(fileObjectTest, PositionTestIgnoresOtherHandles) {
  const std::string pbName = pathF("shared.bin");
  writeFileF(pbName, "0123456789");
  fileInC fi(pbName.c_str());
  EXPECT_EQ(fi.cbFileF(), 10u);
  HFILE hfiOther = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen(pbName.c_str(), &hfiOther, &action, 0, FILE_NORMAL, 0x0001, 0x0040, nullptr),
            NO_ERROR);
  char pb[4];
  ULONG cntRead = 0;
  EXPECT_EQ(DosRead(hfiOther, pb, sizeof pb, &cntRead), NO_ERROR);
  ULONG offOther = 0;
  EXPECT_EQ(DosSetFilePtr(hfiOther, 7, FILE_BEGIN, &offOther), NO_ERROR);
  EXPECT_EQ(DosClose(hfiOther), NO_ERROR);
  fi.checkOffF();
  EXPECT_EQ(fi.off, 0u);
}

}  // namespace
}  // namespace vlmtest
