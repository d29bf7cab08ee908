// The vlm command, run as a program: exit statuses 0 (done), 1 (refused), 2 (usage), and what
// info shows.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "delta/damaged.h"
#include "ops/fixture.h"

namespace opsTest {
namespace {

// Runs the built program through a shell and judges it by its exit status, its text and the files
// it leaves. Each test quotes its paths with q and hands one argument string to runF, which
// returns a runS. SetUp gives each test an OLD file and a NEW file, and tests that need a delta
// make it by running the program first. The hostile table reuses that fixture with one setup
// function per row. The last test compares info with rebuild over many deltas, using a fresh set
// of file names for each.
struct runS {
  int status;
  std::string out;   // standard output and standard error together
};

// A run that hangs ends after ten seconds with status 124, so that a hang fails the test
// instead of stopping the suite.
runS runF(const std::string& argsP) {
  // The shell splits argsP, so paths must arrive already quoted. Empty standard input keeps the
  // program from waiting on a terminal.
  const std::string command =
      "timeout 10 " + std::string(VLM_BUILD_DIR) + "/cli/vlm " + argsP + " 2>&1 </dev/null";
  // Status -1 stands for a failed popen or an abnormal end, so it never passes for 0, 1 or 2.
  runS r{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  // Reads to the end of the output before pclose, so the program is not cut off while it still
  // writes.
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
    // Equal lengths keep the size at 10000; the four bytes of "tail" then make NEW 10004, so that
    // NEW can later serve as an OLD of the wrong size.
    n.replace(4000, 300, randomBytesF(300, 2));
    writeFileF(pathF("new"), n + "tail");
  }
  // Single quotes keep the shell from expanding wildcards and backslashes; a path that itself
  // holds a single quote would break the quoting.
  std::string q(const std::string& nameP) const { return "'" + pathF(nameP) + "'"; }
};

TEST_F(OpsCliTest, ExitStatusesFollowTheFlagWord) {
  const std::string files = q("new") + " " + q("old") + " " + q("delta");
  EXPECT_EQ(runF("delta " + files + " --author 4711 --quiet").status, 0);
  EXPECT_EQ(le32F(readFileF(pathF("delta")), deltaFormat::offAuthorId), 4711u);
  runS again = runF("delta " + files);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("You already have a file named \"" + pathF("delta") + "\"."),
            std::string::npos);

  runS rebuild = runF("rebuild " + q("rebuilt") + " " + q("old") + " " + q("delta"));
  EXPECT_EQ(rebuild.status, 0) << rebuild.out;
  EXPECT_NE(rebuild.out.find("bytes were recovered."), std::string::npos);
  EXPECT_EQ(readFileF(pathF("rebuilt")), readFileF(pathF("new")));
  // Same command as before, refused now because "rebuilt" exists; --quiet does not change the
  // status.
  EXPECT_EQ(runF("rebuild " + q("rebuilt") + " " + q("old") + " " + q("delta") + " --quiet").status, 1);
  EXPECT_EQ(runF("rebuild " + q("other") + " " + q("new") + " " + q("delta")).status, 1)
      << "a delta applied to an OLD file of another size";
}

TEST_F(OpsCliTest, UsageErrorsExitTwo) {
  // 4294967296 is 2^32, one more than a 32-bit author id can hold, and 12x has a character left
  // over after the number.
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
  // -2 is stored as 2^32 - 2 = 4294967294, which info must show unsigned, in hex and signed.
  ASSERT_EQ(runF("delta " + q("new") + " " + q("old") + " " + q("delta") + " --author -2 --quiet")
                .status,
            0);
  runS info = runF("info " + q("delta") + " --records");
  ASSERT_EQ(info.status, 0) << info.out;
  // Entries without a newline match only the start of a line, because what follows may vary, as
  // the time of the last write does.
  for (const char* pbLine : {"format version   3\n", "author id        4294967294 (0xfffffffe, signed -2)\n",
                             "OLD size         10000 bytes\n", "NEW size         10004 bytes\n",
                             "file size        10004 bytes", "last write       2", "copy records     ",
                             "literal records  ", "  OLD 0\n", "  pool 0\n"})
    EXPECT_NE(info.out.find(pbLine), std::string::npos) << pbLine << "\n" << info.out;
}

TEST_F(OpsCliTest, InfoRefusesWhatIsNotAReadableDelta) {
  writeFileF(pathF("short"), magicF());
  deltaFormat::draftS damaged;
  // Nonzero sizes avoid the refusal of a zero NEW size, leaving the record count as the thing to
  // refuse.
  damaged.authorId = damaged.cbOld = damaged.cbNew = 1;
  damaged.cntRecords = 1000;   // records that the file does not hold
  writeFileF(pathF("damaged"), deltaBytesF(damaged));
  for (const char* pbName : {"old", "short", "damaged", "missing"}) {
    runS info = runF("info " + q(pbName));
    EXPECT_EQ(info.status, 1) << pbName;
    EXPECT_EQ(info.out.rfind("vlm: ", 0), 0u) << info.out;
  }
}

// Whatever the system can put under a name, info answers at once with exit 1 and says why; it
// never opens a pipe or a device, and never reads a file it will refuse for its size.
struct hostileS {
  // Also the suffix of the test's name, so it must be unique and hold only letters and digits.
  const char* pbName;
  // Puts the hostile object at pathP. It returns void because ASSERT macros can only be used in
  // such functions.
  void (*pSetupF)(const std::string& pathP);
  const char* pbSays;
};

// GoogleTest finds this by argument lookup and prints the name instead of the struct's raw bytes.
void PrintTo(const hostileS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

// A sound header in front of a sparse file of 4 GiB.
void hugeDeltaF(const std::string& pathP) {
  deltaFormat::draftS d;
  d.cbOld = d.cbNew = 10;
  d.aRecords = {{0, 10}};
  writeFileF(pathP, deltaBytesF(d));
  // 0x100000000 is 4294967296, one byte over the limit. The added length is a hole that reads as
  // zeros.
  ASSERT_EQ(truncate(pathP.c_str(), 0x100000000LL), 0);
}

const hostileS aHostile[] = {
    {"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
     "no regular file is named"},
    {"Directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
     "no regular file is named"},
    {"Device", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
     "no regular file is named"},
    {"SparseDeltaOf4GiB", hugeDeltaF, "is too large for a delta file: the limit is 4294967295"},
    {"SparseZerosOf4GiB",
     [](const std::string& p) {
       writeFileF(p, "");
       // Same size as the row above but without a delta's first bytes: the expected answer shows
       // that these are judged before the size.
       ASSERT_EQ(truncate(p.c_str(), 0x100000000LL), 0);
     },
     "is not a delta file"},
    {"Empty", [](const std::string& p) { writeFileF(p, ""); }, "is not a delta file"},
    {"NotADelta", [](const std::string& p) { writeFileF(p, randomBytesF(5000, 9)); },
     "is not a delta file"},
    {"NewSizeZero",
     [](const std::string& p) {
       // cbNew keeps its default, the 0 that the expected message names.
       deltaFormat::draftS d;
       d.cbOld = 10;
       writeFileF(p, deltaBytesF(d));
     },
     "is damaged: its NEW size is 0"},
    {"Wildcard", [](const std::string& p) { writeFileF(p, ""); }, "* and ? are wildcards"},
};

class OpsCliHostileTest : public OpsCliTest, public ::testing::WithParamInterface<hostileS> {};

TEST_P(OpsCliHostileTest, InfoRefusesAtOnce) {
  // The std::string makes this compare text, not pointers. A file named x* really exists, so the
  // refusal is for the wildcard and not for a missing file.
  const std::string name = GetParam().pbName == std::string("Wildcard") ? "x*" : "input";
  // A failed ASSERT in the setup marks the test failed but returns only from the setup; the run
  // below still happens.
  GetParam().pSetupF(pathF(name));
  // Opening a pipe that has no writer would block; runF's time limit would turn that into 124, not
  // the expected 1.
  const runS info = runF("info " + q(name));
  EXPECT_EQ(info.status, 1) << info.out;
  EXPECT_EQ(info.out.rfind("vlm: ", 0), 0u) << info.out;
  EXPECT_NE(info.out.find(GetParam().pbSays), std::string::npos) << info.out;
}

INSTANTIATE_TEST_SUITE_P(Table, OpsCliHostileTest, ::testing::ValuesIn(aHostile),
                         [](const auto& infoP) { return std::string(infoP.param.pbName); });

// Drive letters name the same files for info as for delta and rebuild.
TEST_F(OpsCliTest, InfoMapsDriveLetters) {
  const std::string files = q("new") + " " + q("old") + " 'c:\\sub\\d.vlm'";
  // The directory behind drive C needs the subdirectory before delta can write there.
  std::filesystem::create_directory(driveC + "/sub");
  ASSERT_EQ(runF("delta " + files + " --quiet").status, 0);
  ASSERT_TRUE(std::filesystem::exists(driveC + "/sub/d.vlm"));
  // Upper-case C: here and lower-case c: above must reach the same file.
  const runS info = runF("info 'C:\\sub\\d.vlm'");
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("NEW size         10004 bytes\n"), std::string::npos) << info.out;
}

// info and rebuild judge every delta alike: info exits 1 exactly when rebuild, given an OLD
// file of the size the delta names, refuses it; an OLD file of another size changes nothing
// for info. Over the damaged deltas of the tests and the applier's fuzz corpus, whole and cut.
TEST_F(OpsCliTest, InfoAgreesWithRebuild) {
  std::vector<std::pair<std::string, bytesT>> aDelta;
  for (const damagedS& d : damagedDeltasF())
    aDelta.emplace_back(d.pbName, bytesT(d.abDelta.begin(), d.abDelta.end()));
  const std::filesystem::path corpus = std::filesystem::path(VLM_SOURCE_DIR) / "fuzz/corpus/applier";
  for (const auto& e : std::filesystem::directory_iterator(corpus)) {
    const bytesT ab = readFileF(e.path().string());
    aDelta.emplace_back(e.path().filename().string(), ab);
    // For an empty file size() - 1 wraps to the largest size_t, and substr then gives an empty
    // string.
    aDelta.emplace_back(e.path().filename().string() + " cut", ab.substr(0, ab.size() - 1));
    aDelta.emplace_back(e.path().filename().string() + " header", ab.substr(0, deltaFormat::offRecordsV3));
  }
  // Guards against a corpus directory with too few files, which would let the loop prove little.
  ASSERT_GT(aDelta.size(), 40u);
  int cntRefused = 0, cntSound = 0;
  for (size_t i = 0; i < aDelta.size(); ++i) {
    const auto& [name, ab] = aDelta[i];
    SCOPED_TRACE(name);
    // The index gives each delta its own plain file names, since the labels can hold spaces.
    const std::string n = std::to_string(i);
    writeFileF(pathF("d" + n), ab);
    // A delta too short to hold the OLD size gets 100, since there is no stored size to read.
    const uint32_t cbOld = ab.size() >= deltaFormat::cbThroughOldSize
                               ? le32F(ab, deltaFormat::offOldSize) : 100;
    writeFileF(pathF("o" + n), randomBytesF(cbOld ? cbOld : 1, 5));
    writeFileF(pathF("w" + n), randomBytesF(cbOld + 1, 5));
    const runS info = runF("info " + q("d" + n));
    // The outputs n and m differ, so neither rebuild is refused for finding the other's file.
    const runS rebuild = runF("rebuild " + q("n" + n) + " " + q("o" + n) + " " + q("d" + n));
    const runS other = runF("rebuild " + q("m" + n) + " " + q("w" + n) + " " + q("d" + n));
    // Rules out a usage error, a timeout and a crash, on which the two commands could otherwise
    // agree.
    ASSERT_TRUE(info.status == 0 || info.status == 1) << info.out;
    EXPECT_EQ(info.status, rebuild.status) << info.out << rebuild.out;
    // One byte more than the stored size is refused even when the delta is sound.
    EXPECT_EQ(other.status, 1) << other.out;
    (info.status ? cntRefused : cntSound)++;
  }
  // Both outcomes must occur often enough, or agreement could come from refusing or accepting
  // everything.
  EXPECT_GE(cntRefused, 14);
  EXPECT_GE(cntSound, 10) << "the corpus holds sound deltas";
}

}  // namespace
}  // namespace opsTest
