// The vlm command, run as a program: exit statuses 0 (done), 1 (refused), 2 (usage), and what
// info shows.
#include <sys/wait.h>

#include <cstdio>

#include "ops/fixture.h"

namespace opsTest {
namespace {

struct runS {
  int status;
  std::string out;   // standard output and standard error together
};

runS runF(const std::string& argsP) {
  const std::string command = std::string(VLM_BUILD_DIR) + "/cli/vlm " + argsP + " 2>&1";
  runS r{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  for (size_t cb; (cb = fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, cb);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class OpsCliTest : public opsFixtureC {
 protected:
  void SetUp() override {
    opsFixtureC::SetUp();
    writeFileF(pathF("old"), randomBytesF(10000, 1));
    bytesT n = readFileF(pathF("old"));
    n.replace(4000, 300, randomBytesF(300, 2));
    writeFileF(pathF("new"), n + "tail");
  }
  std::string q(const std::string& nameP) const {
    std::string s = "'";   // appended: GCC 12 -Wrestrict misfires on "'" + std::string
    s += pathF(nameP);
    s += '\'';
    return s;
  }
};

TEST_F(OpsCliTest, ExitStatusesFollowTheFlagWord) {
  const std::string files = q("new") + " " + q("old") + " " + q("delta");
  EXPECT_EQ(runF("delta " + files + " --author 4711 --quiet").status, 0);
  EXPECT_EQ(le32F(readFileF(pathF("delta")), 27), 4711u);
  runS again = runF("delta " + files);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("You already have a file named \"" + pathF("delta") + "\"."),
            std::string::npos);

  runS rebuild = runF("rebuild " + q("rebuilt") + " " + q("old") + " " + q("delta"));
  EXPECT_EQ(rebuild.status, 0) << rebuild.out;
  EXPECT_NE(rebuild.out.find("bytes were recovered."), std::string::npos);
  EXPECT_EQ(readFileF(pathF("rebuilt")), readFileF(pathF("new")));
  EXPECT_EQ(runF("rebuild " + q("rebuilt") + " " + q("old") + " " + q("delta") + " --quiet").status, 1);
  EXPECT_EQ(runF("rebuild " + q("other") + " " + q("new") + " " + q("delta")).status, 1)
      << "a delta applied to an OLD file of another size";
}

TEST_F(OpsCliTest, UsageErrorsExitTwo) {
  for (const char* pbArgs : {"", "delta", "delta a b", "delta a b c d", "rebuild a b c --author 1",
                             "info", "info a b", "frobnicate a b c", "delta a b c --author",
                             "delta a b c --author 12x", "delta a b c --author 4294967296",
                             "delta a b c --loud"})
    EXPECT_EQ(runF(pbArgs).status, 2) << pbArgs;
  runS help = runF("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: vlm delta NEW OLD DELTA"), std::string::npos);
  runS version = runF("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vlm ", 0), 0u);
}

TEST_F(OpsCliTest, InfoShowsHeaderStatusAndRecords) {
  ASSERT_EQ(runF("delta " + q("new") + " " + q("old") + " " + q("delta") + " --author -2 --quiet")
                .status,
            0);
  runS info = runF("info " + q("delta") + " --records");
  ASSERT_EQ(info.status, 0) << info.out;
  for (const char* pbLine : {"format version   3\n", "author id        4294967294 (0xfffffffe, signed -2)\n",
                             "OLD size         10000 bytes\n", "NEW size         10004 bytes\n",
                             "file size        10004 bytes", "last write       2", "copy records     ",
                             "literal records  ", "  OLD 0\n", "  pool 0\n"})
    EXPECT_NE(info.out.find(pbLine), std::string::npos) << pbLine << "\n" << info.out;
}

TEST_F(OpsCliTest, InfoRefusesWhatIsNotAReadableDelta) {
  writeFileF(pathF("short"), magicF());
  bytesT damaged = magicF();
  putLe32F(damaged, 3);
  for (int i = 0; i < 3; ++i) putLe32F(damaged, 1);
  putLe32F(damaged, 1000);   // records that the file does not hold
  damaged += bytesT(24, '\0');
  writeFileF(pathF("damaged"), damaged);
  for (const char* pbName : {"old", "short", "damaged", "missing"}) {
    runS info = runF("info " + q(pbName));
    EXPECT_EQ(info.status, 1) << pbName;
    EXPECT_EQ(info.out.rfind("vlm: ", 0), 0u) << info.out;
  }
}

}  // namespace
}  // namespace opsTest
