// The host survives: what a user, another program or the system can cause is a refusal (result
// 1, a message naming the file and the reason, nothing created or changed), never the end of
// the caller's process. Cases that used to end the process run in a child, so that a
// regression shows as a death instead of taking the test program with it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "delta/writer.h"
#include "ops/fixture.h"

namespace opsTest {
namespace {

class OpsHostTest : public opsFixtureC {
 protected:
  void SetUp() override {
    opsFixtureC::SetUp();
    writeFileF(pathF("old"), randomBytesF(20000, 1));
    bytesT n = readFileF(pathF("old"));
    n.replace(5000, 400, randomBytesF(400, 2));
    writeFileF(pathF("new"), n);
  }
  uint32_t deltaF(const std::string& newP, const std::string& oldP, const std::string& deltaP,
                  uint32_t fQuietP = 0) const {
    return vlmGetDeltaF(newP.c_str(), oldP.c_str(), deltaP.c_str(), 0, fQuietP);
  }
  uint32_t rebuildF(const std::string& newP, const std::string& oldP, const std::string& deltaP,
                    uint32_t fQuietP = 0) const {
    return vlmGetNewF(newP.c_str(), oldP.c_str(), deltaP.c_str(), fQuietP);
  }
  // The refusal of a file that cannot be read, as the user is told it.
  std::string cannotReadF(const std::string& pathP, const std::string& whyP) const {
    return "\r\nCannot read file \"" + pathP + "\": " + whyP + ".\r\nNothing has been done.";
  }
};

// An input that exists but that this user may not read, for each of the three inputs.
TEST_F(OpsHostTest, UnreadableInputIsRefused) {
  ASSERT_EQ(deltaF(pathF("new"), pathF("old"), pathF("delta"), 1), 0u);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  for (const char* pbName : {"new", "old", "delta"}) {
    SCOPED_TRACE(pbName);
    ASSERT_EQ(chmod(pathF(pbName).c_str(), 0), 0);
    const snapshotT before = snapshotF();
    const childS child = inChildF([&] {
      // Root reads every file; the call runs as nobody.
      if (geteuid() == 0 && (setresgid(65534, 65534, 65534) || setresuid(65534, 65534, 65534)))
        return 99u;
      const bool fRebuild = std::string(pbName) == "delta";
      return fRebuild ? rebuildF(pathF("rebuilt"), pathF("old"), pathF("delta"))
                      : deltaF(pathF("new"), pathF("old"), pathF("other"));
    });
    ASSERT_TRUE(child.fSurvived);
    EXPECT_EQ(child.flags, 1u);
    EXPECT_EQ(child.told, cannotReadF(pathF(pbName), "reading it is not allowed"));
    EXPECT_EQ(snapshotF(), before);
    ASSERT_EQ(chmod(pathF(pbName).c_str(), 0644), 0);
  }
}

// "*" and "?" are characters of a name: an input is the file of that name, and an output of
// such a name is made even where other files would match it as a pattern.
TEST_F(OpsHostTest, NamesAreTakenLiterally) {
  EXPECT_EQ(deltaF(pathF("ne*"), pathF("old"), pathF("d")), 1u);
  EXPECT_EQ(consoleF(), "\r\nCannot find file \"" + pathF("ne*") + "\".");
  writeFileF(pathF("d1"), "another file");
  EXPECT_EQ(deltaF(pathF("new"), pathF("old"), pathF("d*"), 1), 0u);
  EXPECT_TRUE(std::filesystem::exists(pathF("d*")));
  EXPECT_EQ(readFileF(pathF("d1")), "another file");
}

// A file whose stated size is more than it gives (a sysfs attribute), as a file that shrank
// while it was read.
TEST_F(OpsHostTest, InputThatGivesFewerBytesThanItsSizeIsRefused) {
  const char* pbName = "/sys/devices/system/cpu/online";
  std::error_code ec;
  if (!std::filesystem::exists(pbName, ec) ||
      std::filesystem::file_size(pbName, ec) <= readFileF(pbName).size())
    GTEST_SKIP() << "no file here whose stated size exceeds its contents";
  const childS child = inChildF([&] { return deltaF(pbName, pathF("old"), pathF("delta")); });
  ASSERT_TRUE(child.fSurvived);
  EXPECT_EQ(child.flags, 1u);
  EXPECT_EQ(child.told, cannotReadF(pbName, "it changed while it was read"));
  EXPECT_FALSE(std::filesystem::exists(pathF("delta")));
}

// A host whose file descriptors are used up.
TEST_F(OpsHostTest, ExhaustedDescriptorsAreRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers test memory through a pipe of their own, which a process with no descriptor
  // left cannot make, and then report a sound object as unreadable. The sweep's injected
  // EMFILE covers the same refusal under the sanitizers.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  // Made before the descriptors run out.
  const std::string pbNew = pathF("new"), pbOld = pathF("old"), pbDelta = pathF("delta");
  const childS child = inChildF([&] {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &limit);
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    return vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbDelta.c_str(), 0, 0);
  });
  ASSERT_TRUE(child.fSurvived);
  EXPECT_EQ(child.flags, 1u);
  EXPECT_NE(child.told.find("the program has no file handle left."), std::string::npos) << child.told;
  EXPECT_FALSE(std::filesystem::exists(pathF("delta")));
}

// Blocks whose size comes from the files fail soft: the file contents.
TEST_F(OpsHostTest, NoMemoryForTheFilesIsRefused) {
  seam::failCallF("malloc", ENOMEM, 1, 0);
  EXPECT_EQ(deltaF(pathF("new"), pathF("old"), pathF("delta")), 1u);
  EXPECT_EQ(consoleF(), cannotReadF(pathF("new"), "there is not enough memory"));
  EXPECT_FALSE(std::filesystem::exists(pathF("delta")));

  // The rebuild holds OLD whole where the heap has room for it, the delta's header and records,
  // and NEW a block at a time; the pool is read through a window. OLD without room is read
  // through a window of its own; without views, the delta is read whole. Each block the heap
  // refuses is a refusal that names it, or OLD's, which a window stands in for.
  seam::resetF();
  seam::captureConsoleF(true);
  ASSERT_EQ(deltaF(pathF("new"), pathF("old"), pathF("delta"), 1), 0u);
  // Told once the delta is judged, before NEW's blocks are asked for.
  const std::string noRoomForNew =
      "\r\n" +
      std::to_string(std::filesystem::file_size(pathF("new")) -
                     std::filesystem::file_size(pathF("delta"))) +
      " bytes were recovered.\r\nThere is not enough memory to rebuild the new file from \"" + pathF("delta") +
      "\".\r\nNothing has been done.";
  const std::string noRoomForDelta = cannotReadF(pathF("delta"), "there is not enough memory");
  const struct {
    bool fViews;
    ULONG cntMallocs;                 // OLD, the delta's lead (or all of it), NEW's block, ...
    std::vector<std::string> told;    // with the nth malloc refused; empty: rebuilt all the same
  } aCase[] = {
      {true, 4, {"", noRoomForDelta, noRoomForNew, noRoomForNew}},
      {false, 3, {"", noRoomForDelta, noRoomForNew}},
  };
  for (const auto& c : aCase) {
    SCOPED_TRACE(c.fViews);
    seam::resetF();
    seam::captureConsoleF(true);
    if (!c.fViews) seam::failCallF("mmap", ENODEV, 1, 0);
    ASSERT_EQ(rebuildF(pathF("rebuilt"), pathF("old"), pathF("delta")), 0u);
    EXPECT_EQ(seam::syscallsF("malloc"), c.cntMallocs);
    EXPECT_EQ(readFileF(pathF("rebuilt")), readFileF(pathF("new")));
    std::filesystem::remove(pathF("rebuilt"));
    for (ULONG nth = 1; nth <= c.cntMallocs; ++nth) {
      SCOPED_TRACE(nth);
      seam::resetF();
      seam::captureConsoleF(true);
      if (!c.fViews) seam::failCallF("mmap", ENODEV, 1, 0);
      seam::failCallF("malloc", ENOMEM, nth, 1);
      const std::string& told = c.told[nth - 1];
      const uint32_t flags = rebuildF(pathF("rebuilt"), pathF("old"), pathF("delta"));
      EXPECT_EQ(flags, told.empty() ? 0u : 1u);
      if (told.empty()) {
        EXPECT_EQ(readFileF(pathF("rebuilt")), readFileF(pathF("new")));
        std::filesystem::remove(pathF("rebuilt"));
      } else {
        EXPECT_EQ(consoleF(), told);
        EXPECT_FALSE(std::filesystem::exists(pathF("rebuilt")));
      }
    }
  }
}

// The delta the builder makes is sized by the files too: after the reads of NEW and OLD, the
// index's arrays over OLD and the delta block (its literals are copied into it from NEW, with
// no block of their own). Each of them that the heap cannot give is the same refusal.
TEST_F(OpsHostTest, NoMemoryForTheDeltaIsRefused) {
  ASSERT_EQ(deltaF(pathF("new"), pathF("old"), pathF("other"), 1), 0u);
  const ULONG cntMallocs = seam::syscallsF("malloc");
  ASSERT_GE(cntMallocs, 3u);
  for (ULONG nth = 3; nth <= cntMallocs; ++nth) {
    SCOPED_TRACE(nth);
    const snapshotT before = snapshotF();
    const childS child = inChildF([&] {
      seam::failCallF("malloc", ENOMEM, nth, 1);
      return deltaF(pathF("new"), pathF("old"), pathF("delta"));
    });
    ASSERT_TRUE(child.fSurvived);
    EXPECT_EQ(child.flags, 1u);
    EXPECT_EQ(withoutCountdownF(child.told), "\r\nCannot construct delta file \"" + pathF("delta") +
                                                 "\": there is not enough memory.\r\nNothing has been done.");
    EXPECT_EQ(snapshotF(), before);
  }
}

// A crafted delta that names a NEW file of 2^31 bytes or more is damaged, found so from its
// header before anything is allocated or read whole.
TEST_F(OpsHostTest, NewOfTwoGigabytesIsDamagedBeforeAnythingIsAllocated) {
  deltaFormat::draftS d;
  d.cbOld = 20000;
  d.cbNew = 2200000000u;
  d.aRecords.assign(22000, deltaFormat::recordS{0, 100000});
  writeFileF(pathF("crafted"), deltaBytesF(d));
  EXPECT_EQ(rebuildF(pathF("rebuilt"), pathF("old"), pathF("crafted")), 1u);
  EXPECT_EQ(consoleF(), "\r\nDelta file \"" + pathF("crafted") + "\" is damaged.\r\nNothing has been done.");
  EXPECT_EQ(seam::syscallsF("malloc"), 0u);
  EXPECT_FALSE(std::filesystem::exists(pathF("rebuilt")));
}

// A file is judged by its first bytes and its size before it is read whole: a sparse file of
// 4 GiB - 1 without the magic, and a delta made from an OLD file of another size.
TEST_F(OpsHostTest, DeltaIsJudgedByItsHeaderBeforeItIsRead) {
  writeFileF(pathF("sparse"), "no magic");
  if (truncate(pathF("sparse").c_str(), 0xFFFFFFFFLL) != 0) GTEST_SKIP() << "no sparse files here";
  EXPECT_EQ(rebuildF(pathF("rebuilt"), pathF("old"), pathF("sparse")), 1u);
  EXPECT_EQ(consoleF(), "\r\nFile \"" + pathF("sparse") +
                            "\" does not appear to be a delta file.\r\nNothing has been done.");
  EXPECT_EQ(seam::syscallsF("malloc"), 0u);

  ASSERT_EQ(deltaF(pathF("new"), pathF("old"), pathF("delta"), 1), 0u);
  writeFileF(pathF("bigold"), "x");
  ASSERT_EQ(truncate(pathF("bigold").c_str(), 0x7FFFFFFFLL), 0);
  seam::resetF();
  seam::captureConsoleF(true);
  EXPECT_EQ(rebuildF(pathF("rebuilt"), pathF("bigold"), pathF("delta")), 1u);
  EXPECT_NE(consoleF().find("You have attempted\r\nto apply it to another file, which is 2147483647 bytes."),
            std::string::npos)
      << consoleF();
  EXPECT_EQ(seam::syscallsF("malloc"), 0u);
}

// A quiet operation asks nobody to make a drive ready; it waits, then refuses.
TEST_F(OpsHostTest, QuietOperationAsksNobodyForADrive) {
  setenv("VLMCORE_DRIVE_N", (dir + "/not-mounted").c_str(), 1);
  EXPECT_EQ(deltaF("n:\\new", pathF("old"), pathF("delta"), 1), 1u);
  EXPECT_TRUE(seam::boxesF().empty());
  EXPECT_FALSE(seam::sleepsF().empty());
  EXPECT_EQ(deltaF("n:\\new", pathF("old"), pathF("delta"), 0), 1u);
  EXPECT_FALSE(seam::boxesF().empty());
  unsetenv("VLMCORE_DRIVE_N");
}

// A REXX path that holds a NUL would name another file, cut at the NUL; it is refused.
TEST_F(OpsHostTest, RexxPathWithNulIsRefused) {
  std::string a[5] = {pathF("new"), pathF("old"), pathF("dZ") + std::string(1, '\0') + "q", "0", "1"};
  vlmRxStringS args[5];
  for (int i = 0; i < 5; ++i) args[i] = {a[i].size(), a[i].data()};
  char buffer[256];
  vlmRxStringS result = {sizeof buffer, buffer};
  EXPECT_EQ(rexxVlmGetDeltaF("rexxVlmGetDeltaF", 5, args, "SESSION", &result), 0ul);
  EXPECT_EQ(std::string(result.strptr, result.strlength), "error");
  EXPECT_FALSE(std::filesystem::exists(pathF("dZ")));
  vlmRxStringS argsNew[4] = {args[2], args[1], args[0], args[4]};
  result = {sizeof buffer, buffer};
  EXPECT_EQ(rexxVlmGetNewF("rexxVlmGetNewF", 4, argsNew, "SESSION", &result), 0ul);
  EXPECT_EQ(std::string(result.strptr, result.strlength), "error");
}

}  // namespace
}  // namespace opsTest
