// Both operations in a hostile host: closed standard descriptors, inputs rewritten or swapped
// while they are used, paths that read like the text builder's stamp or run to megabytes, a
// file size limit, a fork while another thread is inside the library, a directory flush that
// fails. Cases whose old behaviour ended or hung the process run in a child under an alarm.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "base/check.h"
#include "base/fixture.h"
#include "ops/fixture.h"

namespace opsTest {
namespace {

// Puts other bytes in the middle of the file, in place, as another program would.
void rewriteInPlaceF(const std::string& pathP) {
  // Later than the clock's grain, so that the change shows in the file's times.
  usleep(20000);
  const int fd = open(pathP.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const char ab[] = "another program's bytes";
  ASSERT_EQ(pwrite(fd, ab, sizeof ab, 1000), static_cast<ssize_t>(sizeof ab));
  close(fd);
}

class OpsHostileTest : public opsFixtureC {
 protected:
  void SetUp() override {
    opsFixtureC::SetUp();
    makeFilesF(200000);
  }
  void makeFilesF(size_t cbP) {
    writeFileF(pathF("old"), randomBytesF(cbP, 1));
    bytesT n = readFileF(pathF("old"));
    // Edits close together: the rebuild writes NEW in more than one gathered write.
    for (size_t ib = 50; ib + 50 < n.size(); ib += 97) n.replace(ib, 20, randomBytesF(20, ib));
    writeFileF(pathF("new"), n);
    std::filesystem::remove(pathF("delta"));
    ASSERT_EQ(deltaF("new", "old", "delta", 1), 0u);
  }
  uint32_t deltaF(const std::string& newP, const std::string& oldP, const std::string& deltaP,
                  uint32_t fQuietP = 0) const {
    return vlmGetDeltaF(pathF(newP).c_str(), pathF(oldP).c_str(), pathF(deltaP).c_str(), 0,
                        fQuietP);
  }
  uint32_t rebuildF(const std::string& newP, const std::string& oldP = "old",
                    const std::string& deltaP = "delta", uint32_t fQuietP = 0) const {
    return vlmGetNewF(pathF(newP).c_str(), pathF(oldP).c_str(), pathF(deltaP).c_str(), fQuietP);
  }
  std::string changedF(const std::string& nameP) const {
    return "\r\nCannot read file \"" + pathF(nameP) + "\": it changed while it was read.";
  }
};

// ---- Closed standard descriptors ----

class OpsClosedDescriptorTest : public OpsHostileTest, public ::testing::WithParamInterface<int> {};

// With 0, 1 or 2 closed, one thread rebuilds while another is refused again and again, not
// quietly: the refusals never land in the rebuilt file, and go nowhere when 2 is closed.
TEST_P(OpsClosedDescriptorTest, MessagesNeverLandInAnOutput) {
  const bytesT abNew = readFileF(pathF("new"));
  const childS child = inChildF([&] {
    seam::captureConsoleF(false);
    close(GetParam());
    std::atomic<bool> fDone{false};
    std::thread refused([&] {
      while (!fDone) rebuildF("rebuilt-not", "missing");
    });
    uint32_t flags = 0;
    for (int i = 0; i < 5 && !flags; ++i) {
      const std::string name = "rebuilt" + std::to_string(i);
      flags = rebuildF(name, "old", "delta", 1);
      if (!flags && readFileF(pathF(name)) != abNew) flags = 0x100;
    }
    fDone = true;
    refused.join();
    return flags;
  });
  ASSERT_TRUE(child.fSurvived);
  EXPECT_EQ(child.flags, 0u);
}

INSTANTIATE_TEST_SUITE_P(Closed, OpsClosedDescriptorTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& infoP) {
                           return std::string("fd") + std::to_string(infoP.param);
                         });

// ---- Inputs that change while they are used ----

struct changeCaseS {
  const char* pbName;
  bool fRebuild;         // else make-delta
  const char* pbInput;   // the file another program rewrites
  const char* pbCall;    // just before this call of the system
  ULONG nth;
};
// A case shows as its name in ctest's list, not as its bytes.
void PrintTo(const changeCaseS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class OpsChangedInputTest : public OpsHostileTest,
                            public ::testing::WithParamInterface<changeCaseS> {};

// An input rewritten in place with its size kept, after it was opened and before its bytes are
// all used: refused, nothing made.
TEST_P(OpsChangedInputTest, IsRefusedAndNothingIsMade) {
  const changeCaseS& c = GetParam();
  const std::string output = c.fRebuild ? "rebuilt" : "delta2";
  seam::onCallF(c.pbCall, c.nth, [&] { rewriteInPlaceF(pathF(c.pbInput)); });
  const uint32_t flags = c.fRebuild ? rebuildF(output) : deltaF("new", "old", output);
  EXPECT_NE(flags, 0u);
  EXPECT_NE(consoleF().find(changedF(c.pbInput)), std::string::npos) << consoleF();
  EXPECT_FALSE(std::filesystem::exists(pathF(output)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpsChangedInputTest,
    ::testing::Values(changeCaseS{"RebuildOldBetweenWrites", true, "old", "writev", 2},
                      changeCaseS{"RebuildDeltaBeforeTheWrites", true, "delta", "writev", 1},
                      changeCaseS{"MakeDeltaNewAsItIsRead", false, "new", "read", 1},
                      changeCaseS{"MakeDeltaOldAsItIsRead", false, "old", "read", 2}),
    [](const ::testing::TestParamInfo<changeCaseS>& infoP) { return infoP.param.pbName; });

// A real writer on a large OLD, rewriting it all through the rebuild from its first write on.
TEST_F(OpsHostileTest, OldRewrittenByAnotherProgramDuringARebuildIsRefused) {
  makeFilesF(32u << 20);
  std::atomic<bool> fStop{false}, fStarted{false};
  std::thread writer;
  seam::onCallF("writev", 1, [&] {
    writer = std::thread([&] {
      const int fd = open(pathF("old").c_str(), O_WRONLY);
      const bytesT ab = randomBytesF(1 << 16, 7);
      for (off_t ib = 0; !fStop; ib = (ib + (1 << 20)) % (32 << 20)) {
        if (pwrite(fd, ab.data(), ab.size(), ib) > 0) fStarted = true;
      }
      close(fd);
    });
    while (!fStarted) std::this_thread::yield();
    usleep(20000);
  });
  const uint32_t flags = rebuildF("rebuilt");
  fStop = true;
  if (writer.joinable()) writer.join();
  EXPECT_NE(flags, 0u);
  EXPECT_NE(consoleF().find(changedF("old")), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(pathF("rebuilt")));
}

// OLD and the delta's pool are read from their files while NEW is put together: OLD whole, or
// through a window when the heap has no room for it. A read the system refuses names the file
// it failed on, one that gives fewer bytes is read on, and a file cut short under a window is
// refused as changed, never the end of the process; nothing is made.
TEST_F(OpsHostileTest, ReadsOfTheInputsThatFailAreRefusedByName) {
  const bytesT abNew = readFileF(pathF("new"));
  for (const bool fOldInWindow : {false, true}) {
    SCOPED_TRACE(fOldInWindow);
    // OLD's whole block is the first that the rebuild asks of the heap.
    auto armF = [&] {
      seam::resetF();
      seam::captureConsoleF(true);
      if (fOldInWindow) seam::failCallF("malloc", ENOMEM, 1, 1);
    };
    armF();
    seam::shortenCallF("pread", 1, 0);
    ASSERT_EQ(rebuildF("rebuilt", "old", "delta", 1), 0u);
    EXPECT_GT(seam::syscallsF("pread"), 2u);
    EXPECT_EQ(readFileF(pathF("rebuilt")), abNew);
    std::filesystem::remove(pathF("rebuilt"));

    // The first reads are the delta's first bytes and its last, where a checksum would lie,
    // before anything is told. Then NEW's first piece is OLD's first bytes: OLD is the next file
    // read when it has a window.
    for (const ULONG nth : {1u, 2u, 3u}) {
      armF();
      seam::failCallF("pread", EIO, nth, 0);
      EXPECT_NE(rebuildF("rebuilt"), 0u);
      const std::string recovered =
          "\r\n" +
          std::to_string(std::filesystem::file_size(pathF("new")) -
                         std::filesystem::file_size(pathF("delta"))) +
          " bytes were recovered.";
      EXPECT_EQ(consoleF(), (nth < 3 ? std::string() : recovered) +
                                "\r\nCannot read file \"" +
                                pathF(fOldInWindow && nth == 3 ? "old" : "delta") +
                                "\": the system refused it.\r\nNothing has been done.");
      EXPECT_FALSE(std::filesystem::exists(pathF("rebuilt")));
    }

    const std::string cut = fOldInWindow ? "old" : "delta";
    const bytesT abKept = readFileF(pathF(cut));
    armF();
    seam::onCallF("pread", 4, [&] { ASSERT_EQ(truncate(pathF(cut).c_str(), 1000), 0); });
    const childS child = inChildF([&] { return rebuildF("rebuilt"); });
    ASSERT_TRUE(child.fSurvived);
    EXPECT_NE(child.flags, 0u);
    EXPECT_NE(child.told.find(changedF(cut)), std::string::npos) << child.told;
    EXPECT_FALSE(std::filesystem::exists(pathF("rebuilt")));
    writeFileF(pathF(cut), abKept);
  }
}

// Swapped for a FIFO between the presence check and the open: refused by name, never a hang.
TEST_F(OpsHostileTest, InputSwappedForAFifoIsRefused) {
  for (const char* pbInput : {"old", "delta"}) {
    SCOPED_TRACE(pbInput);
    const childS child = inChildF([&] {
      seam::onCallF("open", 1, [&] {
        std::filesystem::rename(pathF(pbInput), pathF("kept"));
        mkfifo(pathF(pbInput).c_str(), 0600);
      });
      return rebuildF("rebuilt");
    });
    ASSERT_TRUE(child.fSurvived);
    EXPECT_NE(child.flags, 0u);
    EXPECT_NE(child.told.find("\r\nCannot read file \"" + pathF(pbInput) +
                              "\": it is not a regular file."),
              std::string::npos)
        << child.told;
    std::filesystem::remove(pathF(pbInput));
    std::filesystem::rename(pathF("kept"), pathF(pbInput));
  }
}

// ---- Paths ----

// A path that reads like the text builder's stamp is a name like any other, for an output and
// for an input alike.
TEST_F(OpsHostileTest, PathThatReadsLikeTheStampIsJustAName) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  EXPECT_EQ(vlmGetDeltaF("new", "old", "!dateTime", 0, 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(pathF("!dateTime")));
  EXPECT_NE(consoleF().find("Delta file \"!dateTime\" has been constructed."), std::string::npos);
  EXPECT_EQ(vlmGetNewF("rebuilt", "old", "!dateTime", 1), 0u);
  EXPECT_EQ(readFileF(pathF("rebuilt")), readFileF(pathF("new")));
  std::filesystem::remove(pathF("!dateTime"));
  EXPECT_NE(vlmGetNewF("rebuilt2", "!dateTime", "delta", 0), 0u);
  EXPECT_NE(consoleF().find("Cannot find file \"!dateTime\"."), std::string::npos);
  std::filesystem::current_path(cwd);
}

struct hugeCaseS {
  const char* pbName;
  int iPath;   // which argument of the rebuild is the huge path
  const char* pbBefore;
  const char* pbAfter;
};
void PrintTo(const hugeCaseS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class OpsHugePathTest : public OpsHostileTest, public ::testing::WithParamInterface<hugeCaseS> {};

// A path of 16 MiB is refused by its length before it is copied, in a fraction of a second and
// without the memory its copy would take; the message is the one a path a little too long gets.
TEST_P(OpsHugePathTest, IsRefusedBeforeItIsCopied) {
  const hugeCaseS& c = GetParam();
  const std::string huge = dir + "/" + std::string(16u << 20, 'h');
  std::string aPath[3] = {pathF("rebuilt"), pathF("old"), pathF("delta")};
  aPath[c.iPath] = huge;
  double secs = 0;
  const childS child = inChildF([&] {
    if (!VLM_TEST_SANITIZED) {
      // Room for the test's own strings and little more.
      rlimit limit{};
      getrlimit(RLIMIT_AS, &limit);
      std::ifstream statm("/proc/self/statm");
      rlim_t cntPages = 0;
      statm >> cntPages;
      limit.rlim_cur = cntPages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (160u << 20);
      setrlimit(RLIMIT_AS, &limit);
    }
    const auto tStart = std::chrono::steady_clock::now();
    const uint32_t flags = vlmGetNewF(aPath[0].c_str(), aPath[1].c_str(), aPath[2].c_str(), 0);
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    return secs < 2 ? flags : 0;
  });
  ASSERT_TRUE(child.fSurvived);
  EXPECT_NE(child.flags, 0u) << "a refusal, within 2 seconds";
  EXPECT_EQ(child.told, c.pbBefore + huge + c.pbAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Roles, OpsHugePathTest,
    ::testing::Values(hugeCaseS{"Input", 1, "\r\nCannot find file \"", "\"."},
                      hugeCaseS{"Output", 0, "\r\nCannot write file \"",
                                "\": the name is too long."}),
    [](const ::testing::TestParamInfo<hugeCaseS>& infoP) { return infoP.param.pbName; });

// ---- The file size limit ----

// With RLIMIT_FSIZE below the output's size and an error log already at the limit, the
// operations refuse as for a full drive, and the host lives on.
TEST_F(OpsHostileTest, FileSizeLimitIsAFullDriveNeverTheEndOfTheHost) {
  writeFileF(driveC + "/errorlog", std::string(64u << 10, 'l'));
  writeFileF(pathF("unlike"), randomBytesF(200000, 99));   // its delta holds all of it
  for (const bool fRebuild : {true, false}) {
    SCOPED_TRACE(fRebuild);
    const std::string output = fRebuild ? "rebuilt" : "delta2";
    const childS child = inChildF([&] {
      rlimit limit{64u << 10, 64u << 10};
      setrlimit(RLIMIT_FSIZE, &limit);
      return fRebuild ? rebuildF(output) : deltaF("unlike", "old", output);
    });
    ASSERT_TRUE(child.fSurvived);
    EXPECT_NE(child.flags, 0u);
    EXPECT_NE(child.told.find("Cannot write file \"" + pathF(output) + "\": the drive is full."),
              std::string::npos)
        << child.told;
    EXPECT_FALSE(std::filesystem::exists(pathF(output)));
  }
}

// ---- Fork ----

// A host forks 100 times while another of its threads is inside the library, logging: each
// child makes a call of its own and ends within a bound.
TEST_F(OpsHostileTest, ForkedChildrenOfABusyHostWork) {
  // The address sanitizer's own allocator takes no lock around fork: a child forked while the
  // busy thread is inside malloc can wait forever on that allocator's mutex, before any of the
  // library's code runs. The plain build, on the C library's allocator, is the real test.
  if (VLM_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer's allocator is not safe across fork";
  std::atomic<bool> fDone{false};
  std::thread busy([&] {
    while (!fDone) {
      rebuildF("nodir/rebuilt", "old", "delta", 1);   // logs its failed output each time
      rebuildF("rebuilt-not", "missing");
    }
  });
  int cntHung = 0, cntFailed = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "child" + std::to_string(i);
    const pid_t pid = fork();
    if (pid == 0) {
      ::errorLogF("\r\nchild");
      _exit(rebuildF(name, "old", "delta", 1) == 0 ? 0 : 1);
    }
    int status = 0;
    int cntWaits = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && cntWaits++ < 1000) usleep(10000);
    if (cntWaits > 1000) {
      ++cntHung;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++cntFailed;
    }
  }
  fDone = true;
  busy.join();
  EXPECT_EQ(cntHung, 0);
  EXPECT_EQ(cntFailed, 0);
}

// ---- The directory flush ----

// A directory flush that fails after the link is logged; the file is whole and stays, and the
// result is success.
TEST_F(OpsHostileTest, FailedDirectoryFlushIsLoggedAndTheResultStands) {
  const ULONG cntFlushes = seam::syscallsF("fsyncDir");
  seam::failCallF("fsyncDir", EIO);
  EXPECT_EQ(rebuildF("rebuilt", "old", "delta", 1), 0u);
  EXPECT_EQ(readFileF(pathF("rebuilt")), readFileF(pathF("new")));
  EXPECT_NE(errorLogF().find("DosResetDirF rc = \"31\"  pbFileNameP = \"" + pathF("rebuilt")),
            std::string::npos)
      << errorLogF();
  EXPECT_EQ(seam::syscallsF("fsyncDir"), cntFlushes + 1);
}

}  // namespace
}  // namespace opsTest
