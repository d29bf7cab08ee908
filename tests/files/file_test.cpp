// File objects: opening on demand, sizes, status records and the position test.

#include <gtest/gtest.h>

#include <string>

#include "base/newdel.h"
#include "files/files.h"
#include "files_fixture.h"

namespace vlmtest {
namespace {

class fileObjectTest : public filesTestC {};

TEST_F(fileObjectTest, ConstructAndDestroyTouchNothing) {
  {
    fileInC fiMissing(pathF("missing.bin").c_str());
    fileInC fiEmptyName("");
    EXPECT_EQ(fiMissing.hfi, 0u);
  }
  EXPECT_EQ(seam::callsF("DosOpen"), 0u);
  EXPECT_FALSE(errorLogExistsF());
}

// The file is opened once, by the first operation; the later ones find the handle.
TEST_F(fileObjectTest, OperationsShareOneOpen) {
  writeFileF(pathF("empty.bin"), "");
  writeFileF(pathF("five.bin"), "12345");
  fileInC fiEmpty(pathF("empty.bin").c_str());
  LONGLONG cb = -1;
  EXPECT_EQ(fiEmpty.sizeF(cb), NO_ERROR);
  EXPECT_EQ(cb, 0);
  fileInC fi(pathF("five.bin").c_str());
  EXPECT_EQ(fi.sizeF(cb), NO_ERROR);
  EXPECT_EQ(cb, 5);
  const HFILE hfi = fi.hfi;
  FILESTATUS3* pInfo = nullptr;
  EXPECT_EQ(fi.statusF(pInfo), NO_ERROR);
  ASSERT_NE(pInfo, nullptr);
  EXPECT_EQ(pInfo->cbFile, 5u);
  deleteF(pInfo);
  EXPECT_EQ(fi.hfi, hfi);
  EXPECT_EQ(seam::callsF("DosOpen"), 2u);
}

// Other handles to the same file, and what they do, do not move the object's own pointer.
TEST_F(fileObjectTest, PositionTestIgnoresOtherHandles) {
  const std::string pbName = pathF("shared.bin");
  writeFileF(pbName, "0123456789");
  fileInC fi(pbName.c_str());
  LONGLONG cb = 0;
  EXPECT_EQ(fi.sizeF(cb), NO_ERROR);
  EXPECT_EQ(cb, 10);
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
