// Start-up and shutdown of the library: the process-wide objects are built before anything
// else, taken down after everything else, and loading alone leaves no trace.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <dlfcn.h>

#include "base/baton.h"
#include "files/files.h"
#include "startup/startup.h"
#include "files/files_fixture.h"

namespace vlmtest {
namespace {

// Built right after the library's own objects: by then all three must exist.
struct loadProbeS {
  loadProbeS() : fBuilt(batonErrorLog.hmtx && batonNewDel.hmtx && diskGlobal.hmtx) {}
  bool fBuilt;
};
loadProbeS loadProbe __attribute__((init_priority(104)));

const std::string pbLibrary = std::string(VLM_BUILD_DIR) + "/libvlmcore.so";

class startupTest : public filesTestC {
 protected:
  bool driveCEmptyF() const { return fs::is_empty(root / "c"); }
};

TEST_F(startupTest, ObjectsAreBuiltBeforeOrdinaryStatics) {
  EXPECT_TRUE(loadProbe.fBuilt);
  EXPECT_NE(diskGlobal.hmtx, 0u);
}

class startupDeathTest : public startupTest {};

// Loaded and unloaded twice with no call in between: no file, no line in the error log, and the
// process that did it still ends normally afterwards.
TEST_F(startupDeathTest, LoadingAndUnloadingLeavesNoTrace) {
  EXPECT_EXIT(
      {
        for (int i = 0; i < 2; ++i) {
          void* pLibrary = ::dlopen(pbLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
          if (!pLibrary) std::_Exit(3);
          for (const char* pbExport :
               {"vlmGetDeltaF", "vlmGetNewF", "rexxVlmGetDeltaF", "rexxVlmGetNewF"})
            if (!::dlsym(pLibrary, pbExport)) std::_Exit(4);
          if (::dlclose(pLibrary)) std::_Exit(5);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(driveCEmptyF());
}

// A process that ends with the library still loaded takes it down at exit, also quietly.
TEST_F(startupDeathTest, ProcessEndWithLibraryLoadedLeavesNoTrace) {
  EXPECT_EXIT(
      {
        if (!::dlopen(pbLibrary.c_str(), RTLD_NOW | RTLD_LOCAL)) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(driveCEmptyF());
}

// The drive object goes first at the end: its line about a failed flush of a file still open
// finds the text builder, tracked allocation and the error log working, and the process ends
// normally.
TEST_F(startupDeathTest, FailedFlushAtExitIsLoggedWithTheBatonsStillThere) {
  EXPECT_EXIT(
      {
        HFILE hfi = 0;
        ULONG action = 0;
        if (DosOpen(pathF("open.bin").c_str(), &hfi, &action, 0, FILE_NORMAL, 0x0012, 0x0042,
                    nullptr))
          std::_Exit(3);
        seam::failCallF("fsync", EIO, 1, 0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(errorLogF(), "\r\n~diskC: 1f = DosResetBuffer( 0xFFFF ).");
}

}  // namespace
}  // namespace vlmtest
