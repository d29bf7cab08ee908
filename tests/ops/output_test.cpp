// The output file appears whole under its name or not at all: a write that fails, a name that
// is taken after the presence test, or a place that cannot be written is a refusal that leaves
// no file and changes none, and the caller's process goes on.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ops/fixture.h"

namespace opsTest {
namespace {

class OpsOutputTest : public opsFixtureC {
 protected:
  void SetUp() override {
    opsFixtureC::SetUp();
    pbNew = pathF("new");
    pbOld = pathF("old");
    pbDelta = pathF("delta");
    writeFileF(pbOld, randomBytesF(4000, 11));
    bytesT n = readFileF(pbOld);
    n[2000] ^= 1;
    writeFileF(pbNew, n);
  }

  // Makes a delta, then lets the test break the rebuild's output.
  void haveDeltaF() {
    ASSERT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbDelta.c_str(), 0, 1), 0u);
    pbRebuilt = pathF("rebuilt");
    cbConsole = consoleF().size();
  }
  std::string toldF() const { return withoutCountdownF(consoleF().substr(cbConsole)); }

  std::string pbNew, pbOld, pbDelta, pbRebuilt;
  size_t cbConsole = 0;
};

// A system call beneath the output fails with the errno the system gives for the condition;
// the service above it is named in the error log with the code the layer maps it to.
struct outputFaultS {
  const char* pbName;
  const char* pbSyscall;
  int err;
  const char* pbService;
  APIRET rc;
  const char* pbReason;
};

// Test names and failure output show the case by its name.
void PrintTo(const outputFaultS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

const outputFaultS aFault[] = {
    {"DiskFullOnWrite", "writev", ENOSPC, "DosWriteGatherF", ERROR_DISK_FULL, "the drive is full"},
    {"WriteProtected", "openUnnamed", EROFS, "DosOpenUnnamedF", ERROR_WRITE_PROTECT,
     "writing there is not allowed"},
    {"FlushFails", "fsync", EIO, "DosResetBuffer", ERROR_GEN_FAILURE, "the system refused it"},
    {"NameTakenBeforeLink", "linkat", EEXIST, "DosLinkUnnamedF", ERROR_FILE_EXISTS,
     "that name is taken"},
};

class OpsOutputFaultTest : public OpsOutputTest, public ::testing::WithParamInterface<outputFaultS> {};

TEST_P(OpsOutputFaultTest, DeltaIsRefusedAndNoFileIsLeft) {
  const outputFaultS& f = GetParam();
  seam::failCallF(f.pbSyscall, f.err);
  const snapshotT before = snapshotF();
  EXPECT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbDelta.c_str(), 0, 0), 1u);
  const std::string told = withoutCountdownF(consoleF());
  EXPECT_EQ(told.substr(told.find(" bytes were eliminated.")),
            " bytes were eliminated.\r\nCannot write file \"" + pbDelta + "\": " + f.pbReason + ".");
  EXPECT_EQ(snapshotF(), before);
  EXPECT_NE(errorLogF().find(std::string(f.pbService) + " rc = \"" + std::to_string(f.rc) + "\""),
            std::string::npos);
}

TEST_P(OpsOutputFaultTest, RebuildIsRefusedAndNoFileIsLeft) {
  haveDeltaF();
  const outputFaultS& f = GetParam();
  seam::failCallF(f.pbSyscall, f.err);
  const snapshotT before = snapshotF();
  EXPECT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 0), 1u);
  const long long cbRecovered = 4000 - static_cast<long long>(readFileF(pbDelta).size());
  EXPECT_EQ(toldF(), "\r\n" + std::to_string(cbRecovered) +
                         " bytes were recovered.\r\nCannot write file \"" + pbRebuilt + "\": " +
                         f.pbReason + ".");
  EXPECT_EQ(snapshotF(), before);
}

INSTANTIATE_TEST_SUITE_P(Faults, OpsOutputFaultTest, ::testing::ValuesIn(aFault),
                         [](const auto& infoP) { return std::string(infoP.param.pbName); });

// The file appears after the presence test: the search misses it once, as if it were made
// just after, and the link then finds its name taken.
TEST_F(OpsOutputTest, FileThatAppearsAfterThePresenceTestIsKept) {
  haveDeltaF();
  writeFileF(pbRebuilt, "someone else's file");
  seam::failCallF("statx", ENOENT, 1, 1, "rebuilt");
  const snapshotT before = snapshotF();
  EXPECT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 0), 1u);
  EXPECT_EQ(readFileF(pbRebuilt), "someone else's file");
  EXPECT_EQ(snapshotF(), before);
  const std::string told = toldF();
  EXPECT_EQ(told.substr(told.find(" bytes were recovered.")),
            " bytes were recovered.\r\nYou already have a file named \"" + pbRebuilt + "\".");
}

TEST_F(OpsOutputTest, MissingDirectoryIsRefusedAndNotCreated) {
  const std::string pbInMissing = pathF("no-such-dir/delta");
  EXPECT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbInMissing.c_str(), 0, 0), 1u);
  EXPECT_NE(consoleF().find("\r\nCannot write file \"" + pbInMissing +
                            "\": its directory does not exist."),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(pathF("no-such-dir")));
}

// A directory is not a file to the presence test; the link must still refuse the name.
TEST_F(OpsOutputTest, DirectoryUnderTheNameIsNeitherReplacedNorEntered) {
  std::filesystem::create_directory(pbDelta);
  const snapshotT before = snapshotF();
  EXPECT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbDelta.c_str(), 0, 0), 1u);
  EXPECT_NE(consoleF().find("\r\nCannot write file \"" + pbDelta + "\": that name is taken."),
            std::string::npos);
  EXPECT_EQ(snapshotF(), before);
}

// A dangling symbolic link counts as absent; writing through it would create its target.
TEST_F(OpsOutputTest, DanglingLinkUnderTheNameIsNotFollowed) {
  haveDeltaF();
  const std::string pbTarget = pathF("target");
  ASSERT_EQ(symlink(pbTarget.c_str(), pbRebuilt.c_str()), 0);
  EXPECT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 1), 1u);
  EXPECT_FALSE(std::filesystem::exists(pbTarget));
  EXPECT_TRUE(std::filesystem::is_symlink(pbRebuilt));
}

TEST_F(OpsOutputTest, ReadOnlyDirectoryIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  const std::string pbLocked = pathF("locked");
  std::filesystem::create_directory(pbLocked);
  ASSERT_EQ(chmod(pbLocked.c_str(), 0555), 0);
  const std::string pbInLocked = pbLocked + "/delta";
  EXPECT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbInLocked.c_str(), 0, 0), 1u);
  EXPECT_NE(consoleF().find("\": writing there is not allowed."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(pbInLocked));
  chmod(pbLocked.c_str(), 0755);
}

// An output that cannot be placed is refused before anything is read or built: by the
// programs' interface at once, by the four functions where their write would fail, after the
// texts they have always told first.
TEST_F(OpsOutputTest, OutputPlaceIsJudgedBeforeAnyRead) {
  haveDeltaF();
  const struct {
    std::string output;
    const char* pbReason;
  } aCase[] = {
      {pathF("nodir/out"), "its directory does not exist"},
      {dir, "that name is taken"},
  };
  const std::string recovered =
      std::to_string(4000 - static_cast<long>(readFileF(pbDelta).size())) + " bytes were recovered.";
  for (const auto& c : aCase) {
    const ULONG cntReadBefore = seam::syscallsF("read") + seam::syscallsF("mmap");
    EXPECT_EQ(vlmMakeDeltaF(pbNew.c_str(), pbOld.c_str(), c.output.c_str(), nullptr, nullptr),
              vlmCannotWrite);
    EXPECT_EQ(vlmRebuildF(c.output.c_str(), pbOld.c_str(), pbDelta.c_str(), nullptr, nullptr),
              vlmCannotWrite);
    EXPECT_EQ(seam::syscallsF("read") + seam::syscallsF("mmap"), cntReadBefore) << c.output;
    cbConsole = consoleF().size();
    EXPECT_EQ(vlmGetNewF(c.output.c_str(), pbOld.c_str(), pbDelta.c_str(), 0), 1u);
    EXPECT_EQ(toldF(), "\r\n" + recovered + "\r\nCannot write file \"" + c.output + "\": " +
                           c.pbReason + ".");
  }
}

// A real full drive: a file system of 64 KiB, where a delta of 200 KiB cannot fit.
TEST_F(OpsOutputTest, FullFileSystemIsRefusedAndLeavesItsSpaceFree) {
  const std::string pbSmall = pathF("small");
  std::filesystem::create_directory(pbSmall);
  if (mount("tmpfs", pbSmall.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  struct unmountS {
    std::string pb;
    ~unmountS() { umount2(pb.c_str(), MNT_DETACH); }
  } unmount{pbSmall};
  writeFileF(pbNew, randomBytesF(200 * 1024, 12));
  const std::string pbInSmall = pbSmall + "/delta";

  EXPECT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbInSmall.c_str(), 0, 0), 1u);
  EXPECT_NE(consoleF().find("\r\nCannot write file \"" + pbInSmall + "\": the drive is full."),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(pbSmall));
  EXPECT_EQ(std::filesystem::space(pbSmall).free, std::filesystem::space(pbSmall).capacity)
      << "the unfinished file gave its space back";
}

// The bytes of an input that the system cannot read for the write (writev's EFAULT): the input
// that is no longer the file it was when it was opened (here: whose state can no longer be
// learnt) is named as a file that changed while it was read; with both inputs as they were,
// the write failed.
TEST_F(OpsOutputTest, InputLostUnderTheWriteIsNamed) {
  haveDeltaF();
  // Twice: the first failure also creates the error log.
  for (int i = 0; i < 2; ++i) {
    seam::resetF();
    seam::captureConsoleF(true);
    seam::failCallF("writev", EFAULT);
    ASSERT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 1), 1u);
  }
  // The last two looks at a file: OLD's, then the delta's, once the write has failed.
  const ULONG nthOld = seam::syscallsF("fstat") - 1;
  const struct {
    ULONG nthLookFails;   // 0: none
    std::string told;
  } aRow[] = {
      {nthOld, "Cannot read file \"" + pbOld + "\": it changed while it was read.\r\nNothing has been done."},
      {nthOld + 1, "Cannot read file \"" + pbDelta + "\": it changed while it was read.\r\nNothing has been done."},
      {0, "Cannot write file \"" + pbRebuilt + "\": the system refused it."},
  };
  const snapshotT before = snapshotF();
  for (const auto& row : aRow) {
    SCOPED_TRACE(row.nthLookFails);
    seam::resetF();
    seam::captureConsoleF(true);
    seam::failCallF("writev", EFAULT);
    if (row.nthLookFails) seam::failCallF("fstat", EIO, row.nthLookFails);
    EXPECT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 0), 1u);
    const std::string told = consoleF();
    EXPECT_EQ(told.substr(told.find(" bytes were recovered.\r\n") + 24), row.told);
    EXPECT_EQ(snapshotF(), before);
  }
}

// After a refusal the same call, with the fault gone, succeeds: nothing was left behind.
TEST_F(OpsOutputTest, RetryAfterAFailedWriteSucceeds) {
  seam::failCallF("writev", ENOSPC);
  ASSERT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbDelta.c_str(), 0, 1), 1u);
  ASSERT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbDelta.c_str(), 0, 1), 0u);
  pbRebuilt = pathF("rebuilt");
  ASSERT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 1), 0u);
  EXPECT_EQ(readFileF(pbRebuilt), readFileF(pbNew));
}

// A large output is started on its way to the disk while it is written, a few megabytes at a
// time; that is a hint only: where the system cannot start it, the flush before the name writes
// it all, and the result stands.
TEST_F(OpsOutputTest, LargeOutputGoesToTheDiskAheadOfItsFlush) {
  bytesT n = randomBytesF(9u << 20, 12);
  writeFileF(pbOld, n);
  for (size_t ib = 1000; ib < n.size(); ib += 1u << 20) n[ib] ^= 1;
  writeFileF(pbNew, n);
  haveDeltaF();
  for (const bool fFails : {false, true}) {
    SCOPED_TRACE(fFails);
    seam::resetF();
    seam::captureConsoleF(true);
    if (fFails) seam::failCallF("syncFileRange", EIO, 1, 0);
    ASSERT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 1), 0u);
    EXPECT_EQ(seam::syscallsF("syncFileRange"), 2u);   // after 4 and 8 MiB of 9
    EXPECT_EQ(seam::syscallsF("fsync"), 1u);
    EXPECT_EQ(readFileF(pbRebuilt), n);
    std::filesystem::remove(pbRebuilt);
  }
}

}  // namespace
}  // namespace opsTest
