// Whole-file transfer between files and byte blocks.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/newdel.h"
#include "files/files.h"
#include "startup/startup.h"
#include "files_fixture.h"

namespace vlmtest {
namespace {

const byteT* bytesF(const std::string& pbP) { return reinterpret_cast<const byteT*>(pbP.data()); }

class transferTest : public filesTestC {};

TEST_F(transferTest, ReadsEveryByteOfFilesOfManySizes) {
  for (size_t cb : {size_t(1), size_t(2), size_t(4095), size_t(4096), size_t(65537), size_t(3) << 20}) {
    SCOPED_TRACE(cb);
    std::string pbContents(cb, '\0');
    for (size_t i = 0; i < cb; ++i) pbContents[i] = static_cast<char>(i * 131 + i / 7);
    writeFileF(pathF("in.bin"), pbContents);
    byteT* pb = nullptr;
    ULONG cb32 = 0;
    pbFromFileF(pb, cb32, pathF("in.bin").c_str());
    ASSERT_NE(pb, nullptr);
    ASSERT_EQ(cb32, cb);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pb), cb32), pbContents);
    deleteF(pb);
  }
  EXPECT_FALSE(errorLogExistsF());
}

// Neither the size query nor the read denies other readers.
TEST_F(transferTest, ReadsFileThatAnotherHandleReads) {
  writeFileF(pathF("in.bin"), "contents");
  HFILE hfiOther = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen(pathF("in.bin").c_str(), &hfiOther, &action, 0, FILE_NORMAL, 0x0001, 0x0040, nullptr),
            NO_ERROR);
  byteT* pb = nullptr;
  ULONG cb = 0;
  pbFromFileF(pb, cb, pathF("in.bin").c_str());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pb), cb), "contents");
  deleteF(pb);
  EXPECT_EQ(DosClose(hfiOther), NO_ERROR);
}

TEST_F(transferTest, WriteCreatesFileWithExactlyTheBytes) {
  const std::string pbBytes("\0\1\2new bytes\xff", 14);
  EXPECT_EQ(fileFromPBF(pathF("out.bin").c_str(), bytesF(pbBytes), 14), 0);
  EXPECT_EQ(readFileF(pathF("out.bin")), pbBytes);
  EXPECT_EQ(fileFromPBF("d:\\drive.bin", bytesF(pbBytes), 14), 0);
  EXPECT_EQ(readFileF(root / "d" / "drive.bin"), pbBytes);
  EXPECT_FALSE(errorLogExistsF());
}

TEST_F(transferTest, WriteAppendsToExistingFile) {
  writeFileF(pathF("out.bin"), "first ");
  EXPECT_EQ(fileFromPBF(pathF("out.bin").c_str(), bytesF("second"), 6), 0);
  EXPECT_EQ(readFileF(pathF("out.bin")), "first second");
}

TEST_F(transferTest, WriteToMissingDirectoryFailsAfterTwoLines) {
  const std::string pbName = pathF("nodir/out.bin");
  EXPECT_EQ(fileFromPBF(pbName.c_str(), bytesF("x"), 1), 1);
  EXPECT_EQ(errorLogF(), openLineF("openWhenReadyF", ERROR_PATH_NOT_FOUND, pbName) +
                             openLineF("openWhenReadyF2", ERROR_PATH_NOT_FOUND, pbName));
}

// A failed move or write is returned as 1, and the handle is still closed.
TEST_F(transferTest, FailedMoveOrWriteIsReturned) {
  for (const char* pbCall : {"DosSetFilePtr", "DosWrite"}) {
    SCOPED_TRACE(pbCall);
    seam::resetF();
    seam::failF(pbCall, ERROR_DISK_FULL);
    EXPECT_EQ(fileFromPBF(pathF("out.bin").c_str(), bytesF("x"), 1), 1);
    EXPECT_EQ(seam::callsF("DosClose"), 1u);
  }
}

class transferConcurrencyTest : public filesTestC {};

// Each thread moves its own files; the drive object and the patient open are shared.
TEST_F(transferConcurrencyTest, ThreadsTransferTheirOwnFiles) {
  constexpr int cntThreads = 4;
  constexpr int cntRounds = 20;
  std::vector<std::thread> threads;
  std::vector<int> cntGood(cntThreads, 0);
  for (int t = 0; t < cntThreads; ++t) {
    threads.emplace_back([t, &cntGood] {
      const std::string pbName = "d:\\thread" + std::to_string(t) + ".bin";
      const std::string pbChunk = "chunk of thread " + std::to_string(t) + ";";
      for (int r = 0; r < cntRounds; ++r) {
        if (fileFromPBF(pbName.c_str(), bytesF(pbChunk), pbChunk.size()) != 0) return;
        if (!diskGlobal.fileExistsF(pbName.c_str())) return;
        byteT* pb = nullptr;
        ULONG cb = 0;
        pbFromFileF(pb, cb, pbName.c_str());
        const bool fGood = cb == (r + 1) * pbChunk.size() &&
                           std::string(reinterpret_cast<char*>(pb) + cb - pbChunk.size(),
                                       pbChunk.size()) == pbChunk;
        deleteF(pb);
        if (!fGood) return;
        ++cntGood[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < cntThreads; ++t) EXPECT_EQ(cntGood[t], cntRounds) << "thread " << t;
  EXPECT_FALSE(errorLogExistsF());
}

}  // namespace
}  // namespace vlmtest
