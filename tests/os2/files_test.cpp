#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "os2/os2.h"
#include "os2/seam.h"

namespace {

constexpr ULONG modeLog = 0x5191;   // write-only, deny read-write, no-inherit, sequential, write-through
constexpr ULONG modeReadDenyNone = 0x21C0;
constexpr ULONG modeReadDenyWrite = 0x21A0;
constexpr ULONG modeWriteDenyAll = 0x2191;

// A scratch directory that is also drive C, so that nothing touches the real home.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::resetF();
    char ab[] = "/tmp/vlm_os2_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(ab));
    dir = ab;
    setenv("VLMCORE_DRIVE_C", dir.c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(0, std::system(cmd.c_str()));
    unsetenv("VLMCORE_DRIVE_C");
  }
  std::string path(const std::string& nameP) const { return dir + "/" + nameP; }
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
  std::string dir;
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

}  // namespace
