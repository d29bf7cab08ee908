// Whole-file transfer between files and byte blocks.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/newdel.h"
#include "files/files.h"
#include "startup/startup.h"
#include "files_fixture.h"

namespace vlmtest {
namespace {

class transferTest : public filesTestC {};

TEST_F(transferTest, ReadsEveryByteOfFilesOfManySizes) {
  for (size_t cb : {size_t(1), size_t(2), size_t(4095), size_t(4096), size_t(65537), size_t(3) << 20}) {
    SCOPED_TRACE(cb);
    std::string pbContents(cb, '\0');
    for (size_t i = 0; i < cb; ++i) pbContents[i] = static_cast<char>(i * 131 + i / 7);
    writeFileF(pathF("in.bin"), pbContents);
    byteT* pb = nullptr;
    ULONG cb32 = 0;
    ASSERT_EQ(pbFromFileF(pb, cb32, pathF("in.bin").c_str()), NO_ERROR);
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
  ASSERT_EQ(pbFromFileF(pb, cb, pathF("in.bin").c_str()), NO_ERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pb), cb), "contents");
  deleteF(pb);
  EXPECT_EQ(DosClose(hfiOther), NO_ERROR);
}

// What a user, another program or the system can do to a file being read comes back as a code;
// the block stays empty, and the caller goes on.
struct readRowS {
  const char* pbLabel;
  std::function<std::string(const fs::path& rootP)> arrange;   // the path to read
  APIRET rc;
};

std::ostream& operator<<(std::ostream& os, const readRowS& row) { return os << row.pbLabel; }

class readRefusalTest : public filesTestC, public ::testing::WithParamInterface<readRowS> {};

TEST_P(readRefusalTest, ComesBackAsCodeWithEmptyBlock) {
  const std::string pbPath = GetParam().arrange(root);
  if (pbPath.empty()) GTEST_SKIP() << "not possible here";
  byteT* pb = nullptr;
  ULONG cb = 0;
  EXPECT_EQ(pbFromFileF(pb, cb, pbPath.c_str()), GetParam().rc);
  EXPECT_EQ(pb, nullptr);
  EXPECT_EQ(cb, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, readRefusalTest,
    ::testing::Values(
        readRowS{"Missing", [](const fs::path& rootP) { return (rootP / "d" / "no.bin").string(); },
                 ERROR_FILE_NOT_FOUND},
        // Root reads every file; a file without permissions then stands for nothing.
        readRowS{"Unreadable",
                 [](const fs::path& rootP) {
                   writeFileF(rootP / "d" / "locked.bin", "12345");
                   fs::permissions(rootP / "d" / "locked.bin", fs::perms::none);
                   return geteuid() == 0 ? std::string() : (rootP / "d" / "locked.bin").string();
                 },
                 ERROR_ACCESS_DENIED},
        readRowS{"BecameEmpty",
                 [](const fs::path& rootP) {
                   writeFileF(rootP / "d" / "empty.bin", "");
                   return (rootP / "d" / "empty.bin").string();
                 },
                 rcFileChanged},
        // Sparse: nothing is read, the size alone is refused.
        readRowS{"BecameFourGigabytes",
                 [](const fs::path& rootP) {
                   const fs::path path = rootP / "d" / "huge.bin";
                   writeFileF(path, "");
                   std::error_code ec;
                   fs::resize_file(path, (uintmax_t(1) << 32) + 1, ec);
                   return ec ? std::string() : path.string();
                 },
                 rcFileChanged},
        // A size stated beyond the contents (a sysfs attribute: 4096 stated, a few bytes read)
        // stands for a file that shrank between the size query and the read.
        readRowS{"GivesFewerBytesThanItsSize",
                 [](const fs::path&) {
                   const char* pbName = "/sys/devices/system/cpu/online";
                   std::error_code ec;
                   const bool fFits = fs::exists(pbName, ec) &&
                                      fs::file_size(pbName, ec) > readFileF(pbName).size();
                   return fFits ? std::string(pbName) : std::string();
                 },
                 rcFileChanged},
        readRowS{"ReadFails",
                 [](const fs::path& rootP) {
                   writeFileF(rootP / "d" / "five.bin", "12345");
                   seam::failCallF("read", EIO);
                   return (rootP / "d" / "five.bin").string();
                 },
                 ERROR_GEN_FAILURE},
        readRowS{"NoDescriptorLeft",
                 [](const fs::path& rootP) {
                   writeFileF(rootP / "d" / "five.bin", "12345");
                   seam::failCallF("open", EMFILE, 1, 0);
                   return (rootP / "d" / "five.bin").string();
                 },
                 ERROR_TOO_MANY_OPEN_FILES},
        readRowS{"NoMemoryForTheBlock",
                 [](const fs::path& rootP) {
                   writeFileF(rootP / "d" / "five.bin", "12345");
                   seam::failCallF("malloc", ENOMEM);
                   return (rootP / "d" / "five.bin").string();
                 },
                 ERROR_NOT_ENOUGH_MEMORY}),
    [](const ::testing::TestParamInfo<readRowS>& info) { return std::string(info.param.pbLabel); });

// Short reads and interrupted calls beneath the layer are the layer's to retry.
TEST_F(transferTest, ShortAndInterruptedReadsAreRetried) {
  const std::string pbContents(100000, 'x');
  writeFileF(pathF("in.bin"), pbContents);
  seam::shortenCallF("read", 1, 0);
  seam::failCallF("read", EINTR, 3, 5);
  byteT* pb = nullptr;
  ULONG cb = 0;
  ASSERT_EQ(pbFromFileF(pb, cb, pathF("in.bin").c_str()), NO_ERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pb), cb), pbContents);
  EXPECT_GT(seam::syscallsF("read"), 10u);
  deleteF(pb);
}

// The first bytes of a file opened once, to judge it before reading it whole.
TEST_F(transferTest, HeadReadsTheFirstBytes) {
  writeFileF(pathF("in.bin"), "0123456789");
  byteT ab[4];
  ULONG cb = 0;
  LONGLONG cbFile = 0;
  fileViewC in;
  ASSERT_EQ(in.openOnlyF(pathF("in.bin").c_str(), cbFile), NO_ERROR);
  EXPECT_EQ(cbFile, 10);
  ASSERT_EQ(in.readHeadF(ab, sizeof ab, cb), NO_ERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ab), cb), "0123");
  writeFileF(pathF("short.bin"), "01");
  fileViewC shortIn;
  ASSERT_EQ(shortIn.openOnlyF(pathF("short.bin").c_str(), cbFile), NO_ERROR);
  ASSERT_EQ(shortIn.readHeadF(ab, sizeof ab, cb), NO_ERROR);
  EXPECT_EQ(cb, 2u);
  fileViewC none;
  EXPECT_EQ(none.openOnlyF(pathF("none.bin").c_str(), cbFile), ERROR_FILE_NOT_FOUND);
}

// A view holds its head in the program's memory and the whole file as the system's; without
// views, and for a file no longer than its head, the file is read whole. The test may read a
// view's bytes: it keeps its files as they are.
struct viewRowS {
  const char* pbLabel;
  ULONG cbHead;
  bool fViews;   // the system gives views
  bool fWhole;   // the file is read whole into the program's memory
};
void PrintTo(const viewRowS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbLabel; }

class viewTest : public filesTestC, public ::testing::WithParamInterface<viewRowS> {};

TEST_P(viewTest, HeadAndWholeFile) {
  const viewRowS& row = GetParam();
  std::string pbContents(3 * 4096 + 5, '\0');
  for (size_t i = 0; i < pbContents.size(); ++i) pbContents[i] = static_cast<char>(i * 29 + i / 3);
  writeFileF(pathF("in.bin"), pbContents);
  if (!row.fViews) seam::failCallF("mmap", ENODEV, 1, 0);
  {
    fileViewC view;
    ASSERT_EQ(view.openF(pathF("in.bin").c_str(), row.cbHead), NO_ERROR);
    ASSERT_EQ(view.cb, pbContents.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.pbAll), view.cb), pbContents);
    EXPECT_EQ(view.cbRead, row.fWhole ? view.cb : row.cbHead);
    EXPECT_EQ(view.pbRead == view.pbAll, row.fWhole);
    if (view.cbRead) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.pbRead), view.cbRead),
                pbContents.substr(0, view.cbRead));
    }
    EXPECT_EQ(seam::syscallsF("malloc"), view.cbRead ? 1u : 0u);
  }
  EXPECT_EQ(seam::syscallsF("munmap"), row.fWhole ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, viewTest,
                         ::testing::Values(viewRowS{"NoHead", 0, true, false},
                                           viewRowS{"Head", 100, true, false},
                                           viewRowS{"HeadIsTheFile", 12293, true, true},
                                           viewRowS{"HeadBeyondTheFile", fileViewC::cbReadWhole, true, true},
                                           viewRowS{"NoViews", 100, false, true}),
                         [](const auto& infoP) { return std::string(infoP.param.pbLabel); });

class transferConcurrencyTest : public filesTestC {};

// Each thread moves its own files; the drive object and the patient open are shared.
TEST_F(transferConcurrencyTest, ThreadsTransferTheirOwnFiles) {
  constexpr int cntThreads = 4;
  constexpr int cntRounds = 20;
  std::vector<std::thread> threads;
  std::vector<int> cntGood(cntThreads, 0);
  for (int t = 0; t < cntThreads; ++t) {
    threads.emplace_back([this, t, &cntGood] {
      const std::string pbName = "d:\\thread" + std::to_string(t) + ".bin";
      const std::string pbChunk = "chunk of thread " + std::to_string(t) + ";";
      for (int r = 0; r < cntRounds; ++r) {
        {
          std::ofstream out(root / "d" / ("thread" + std::to_string(t) + ".bin"),
                            std::ios::binary | std::ios::app);
          if (!(out << pbChunk)) return;
        }
        if (!diskGlobal.fileExistsF(pbName.c_str())) return;
        byteT* pb = nullptr;
        ULONG cb = 0;
        if (pbFromFileF(pb, cb, pbName.c_str()) != NO_ERROR) return;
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
