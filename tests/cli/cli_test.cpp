// The vlm command, run as a program: exit statuses 0 (done), 1 (refused), 2 (usage), and what
// info shows.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pty.h>
#include <termios.h>
#include <utime.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>

#include "delta/damaged.h"
#include "ops/fixture.h"

namespace opsTest {
namespace {

struct runS {
  int status;
  std::string out;   // standard output and standard error together
};

const std::string vlmPath = std::string(VLM_BUILD_DIR) + "/cli/vlm";

// A run that hangs ends after ten seconds with status 124, so that a hang fails the test
// instead of stopping the suite. With cwdP, vlm runs in that directory.
runS runF(const std::string& argsP, const std::string& cwdP = "") {
  std::string command = cwdP.empty() ? "" : "cd '" + cwdP + "' && ";
  command += "timeout 10 " + vlmPath + " " + argsP + " 2>&1 </dev/null";
  runS r{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  for (size_t cb; (cb = fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, cb);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Whether textP is like patternP, where "#" stands for a number (digits, commas and points,
// at least one) and "*" for any text within a line; every other character for itself. (Not
// std::regex: GCC 12 warns inside it when it is built for the sanitizers.)
bool fLikeF(const char* pbTextP, const char* pbPatternP) {
  if (!*pbPatternP) return !*pbTextP;
  if (*pbPatternP == '#' || *pbPatternP == '*') {
    const bool fNumber = *pbPatternP == '#';
    const char* pb = pbTextP;
    while (*pb && *pb != '\n' && (!fNumber || std::strchr("0123456789,.", *pb))) ++pb;
    for (; pb >= pbTextP + (fNumber ? 1 : 0); --pb)
      if (fLikeF(pb, pbPatternP + 1)) return true;
    return false;
  }
  return *pbTextP == *pbPatternP && fLikeF(pbTextP + 1, pbPatternP + 1);
}
bool fLikeF(const std::string& textP, const std::string& patternP) {
  return fLikeF(textP.c_str(), patternP.c_str());
}

// 10004 as "10,004", as the tool writes sizes.
std::string groupedF(uint64_t uP) {
  std::string s = std::to_string(uP);
  for (size_t i = s.size(); i > 3; i -= 3) s.insert(i - 3, ",");
  return s;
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
  EXPECT_EQ(le32F(readFileF(pathF("delta")), deltaFormat::offAuthorId), 4711u);
  runS again = runF("delta " + files);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "vlm: \"" + pathF("delta") + "\" exists already (-f replaces it)\n");

  runS rebuild = runF("rebuild " + q("rebuilt") + " " + q("old") + " " + q("delta"));
  EXPECT_EQ(rebuild.status, 0) << rebuild.out;
  EXPECT_EQ(rebuild.out.rfind("vlm: rebuilt " + pathF("rebuilt") + ": 10,004 bytes in ", 0), 0u)
      << rebuild.out;
  EXPECT_EQ(readFileF(pathF("rebuilt")), readFileF(pathF("new")));
  EXPECT_EQ(runF("rebuild " + q("rebuilt") + " " + q("old") + " " + q("delta") + " --quiet").status, 1);
  EXPECT_EQ(runF("rebuild " + q("other") + " " + q("new") + " " + q("delta")).status, 1)
      << "a delta applied to an OLD file of another size";
}

// -T/--threads in each spelling makes the delta the default makes.
TEST_F(OpsCliTest, ThreadCountsMakeTheSameDelta) {
  const std::string files = q("new") + " " + q("old");
  ASSERT_EQ(runF("delta -q " + files + " " + q("default")).status, 0);
  const std::string abDefault = readFileF(pathF("default"));
  int i = 0;
  for (const char* pbOption : {"-T1", "-T 2", "--threads 3", "--threads=7"}) {
    const std::string name = "threads" + std::to_string(i++);
    const runS run = runF(std::string("delta -q ") + pbOption + " " + files + " " + q(name));
    ASSERT_EQ(run.status, 0) << pbOption << run.out;
    EXPECT_EQ(readFileF(pathF(name)), abDefault) << pbOption;
  }
}

// --compact makes a smaller delta that rebuild, check and info take as they take any other, with
// the same messages as the exact delta.
TEST_F(OpsCliTest, CompactDeltaIsSmallerAndRebuildsNew) {
  const std::string files = q("new") + " " + q("old");
  const runS exact = runF("delta " + files + " " + q("exact"));
  const runS compact = runF("delta --compact " + files + " " + q("compact"));
  ASSERT_EQ(exact.status, 0) << exact.out;
  ASSERT_EQ(compact.status, 0) << compact.out;
  EXPECT_LT(readFileF(pathF("compact")).size(), readFileF(pathF("exact")).size());
  EXPECT_EQ(compact.out.rfind("vlm: made " + pathF("compact") + ": ", 0), 0u) << compact.out;
  EXPECT_EQ(runF("check -q " + files + " " + q("compact")).status, 0);
  EXPECT_EQ(runF("info " + q("compact")).status, 0);
  ASSERT_EQ(runF("rebuild -q " + q("rebuilt") + " " + q("old") + " " + q("compact")).status, 0);
  EXPECT_EQ(readFileF(pathF("rebuilt")), readFileF(pathF("new")));
}

// The checksum: delta writes it unless --no-checksum; verify needs no NEW; check, verify and
// rebuild refuse another OLD of the same size; info shows it.
TEST_F(OpsCliTest, ChecksumIsWrittenVerifiedAndShown) {
  const std::string files = q("new") + " " + q("old");
  ASSERT_EQ(runF("-q delta " + files + " " + q("d")).status, 0);
  ASSERT_EQ(runF("-q delta --no-checksum " + files + " " + q("plain")).status, 0);
  ASSERT_EQ(vlmGetDeltaF(pathF("new").c_str(), pathF("old").c_str(), pathF("original").c_str(), 0, 1), 0u);
  EXPECT_EQ(readFileF(pathF("plain")), readFileF(pathF("original")));
  bytesT abOther = readFileF(pathF("old"));
  abOther[4033] ^= 1;
  writeFileF(pathF("other"), abOther);
  const snapshotT before = snapshotF();
  const std::string otherOld = "vlm: \"" + pathF("d") + "\" was made from another OLD file than \"" +
                               pathF("other") + "\": the sizes agree, the bytes do not (its checksum says so)\n";
  const struct {
    std::string args;
    int status;
    std::string out;
  } aCase[] = {
      {"verify " + q("old") + " " + q("d"), 0,
       "\"" + pathF("d") + "\" rebuilds from \"" + pathF("old") +
           "\" the NEW file its checksum names (10004 bytes).\n"},
      {"-q verify " + q("old") + " " + q("d"), 0, ""},
      {"verify " + q("other") + " " + q("d"), 1, otherOld},
      {"check " + q("new") + " " + q("other") + " " + q("d"), 1, otherOld},
      {"rebuild " + q("rebuilt") + " " + q("other") + " " + q("d"), 1, otherOld},
      {"verify " + q("old") + " " + q("plain"), 1,
       "vlm: \"" + pathF("plain") + "\" has no checksum, so it cannot be verified without NEW (check "
       "NEW OLD DELTA compares with NEW)\n"},
  };
  for (const auto& c : aCase) {
    const runS run = runF(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
  }
  EXPECT_EQ(runF("verify " + q("old")).status, 2);
  EXPECT_EQ(snapshotF(), before) << "verify, check or a refused rebuild wrote a file";

  EXPECT_NE(runF("info " + q("d")).out.find("\nchecksum         XXH3-128, OLD "), std::string::npos);
  EXPECT_NE(runF("info " + q("plain")).out.find("\nchecksum         none\n"), std::string::npos);
}

// A usage error names its problem on one line, then gives the one-line usage, and exits 2.
TEST_F(OpsCliTest, UsageErrorsNameTheProblemAndExitTwo) {
  const struct {
    const char* pbArgs;
    const char* pbProblem;
  } aCase[] = {
      {"", "no command given"},
      {"delta", "delta takes NEW OLD DELTA, not 0 operands"},
      {"delta a b", "delta takes NEW OLD DELTA, not 2 operands"},
      {"check a b c d", "check takes NEW OLD DELTA, not 4 operands"},
      {"rebuild a b c --author 1", "--author is an option of delta, not of rebuild"},
      {"check a b c --compact", "--compact is an option of delta, not of check"},
      {"info a --compact", "--compact is an option of delta, not of info"},
      {"check a b c --json", "--json is an option of info, not of check"},
      {"info", "info takes one DELTA, not 0 operands"},
      {"info a b", "info takes one DELTA, not 2 operands"},
      {"-q info a", "--quiet is an option of delta, rebuild and check, not of info"},
      {"info ''", "the DELTA argument is empty"},
      {"delta '' b c", "the NEW argument is empty"},
      {"rebuild a '' c", "the OLD argument is empty"},
      {"check a b ''", "the DELTA argument is empty"},
      {"delta - - c", "standard input (-) can be one input only"},
      {"check -v a b c", "--verbose is an option of delta and rebuild, not of check"},
      {"info -f a", "--force is an option of delta and rebuild, not of info"},
      {"help frobnicate", "unknown command frobnicate"},
      {"frobnicate a b c", "unknown command frobnicate"},
      {"delta a b c --author", "--author needs a number"},
      {"delta a b c -T", "--threads needs a number from 1 to 64"},
      {"delta a b c -T0", "--threads needs a number from 1 to 64, not \"0\""},
      {"delta a b c --threads=65", "--threads needs a number from 1 to 64, not \"65\""},
      {"delta a b c --threads -1", "--threads needs a number from 1 to 64, not \"-1\""},
      {"rebuild a b c -T 2", "--threads is an option of delta, not of rebuild"},
      {"delta a b c --loud", "unknown option --loud"},
      {"-x info a", "unknown option -x"},
  };
  for (const auto& c : aCase) {
    const runS run = runF(c.pbArgs);
    EXPECT_EQ(run.status, 2) << c.pbArgs;
    EXPECT_EQ(run.out, std::string("vlm: ") + c.pbProblem +
                           "\nusage: vlm [OPTIONS] delta|rebuild|check NEW OLD DELTA | vlm [-q] "
                           "verify OLD DELTA | vlm [--json] [--records] info DELTA | vlm help "
                           "[COMMAND]\n")
        << c.pbArgs;
  }
  for (const char* pbArgs : {"--help", "-h", "help"}) {
    const runS help = runF(pbArgs);
    EXPECT_EQ(help.status, 0) << pbArgs;
    EXPECT_EQ(help.out.rfind(
                  "usage: vlm [-q] [-v] [-f] [--author N] [--compact] [-T N] [--no-checksum] "
                   "delta NEW OLD DELTA\n",
                  0),
              0u)
        << help.out;
    EXPECT_NE(help.out.find("See vlm(1)"), std::string::npos) << help.out;
  }
  for (const char* pbArgs : {"--version", "-V"}) {
    const runS version = runF(pbArgs);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vlm " VLM_VERSION_TESTED "\n");
  }
}

// "--" ends the options: what follows is an operand even when it begins with "-".
TEST_F(OpsCliTest, DoubleDashEndsTheOptions) {
  EXPECT_EQ(runF("info -x").status, 2);
  const runS info = runF("info -- -x");
  EXPECT_EQ(info.status, 1) << info.out;
  EXPECT_EQ(info.out, "vlm: \"-x\" does not exist\n");
  const runS delta = runF("delta -q -- new old -q", dir);
  EXPECT_EQ(delta.status, 0) << delta.out;
  EXPECT_EQ(delta.out, "");
  EXPECT_TRUE(std::filesystem::exists(pathF("-q"))) << "\"-q\" names the delta file";
}

// --author takes a 32-bit number in decimal (a negative one keeps its 32-bit pattern) or in
// hexadecimal after 0x, as a separate argument or after "=".
TEST_F(OpsCliTest, AuthorInDecimalOrHex) {
  const struct {
    const char* pbText;
    std::optional<uint32_t> value;   // none: a usage error
  } aCase[] = {
      {"4711", 4711u},      {"-2", 0xFFFFFFFEu},       {"0x1F", 0x1Fu},
      {"0XfF", 0xFFu},      {"0xffffffff", 0xFFFFFFFFu}, {"=0x10", 0x10u},
      {"4294967295", 0xFFFFFFFFu},
      {"0x", std::nullopt}, {"0x100000000", std::nullopt}, {"12x", std::nullopt},
      {"0xg", std::nullopt}, {"4294967296", std::nullopt}, {"-2147483649", std::nullopt},
      {"''", std::nullopt},
  };
  int i = 0;
  for (const auto& c : aCase) {
    std::string delta = "d";   // appended: GCC 12 -Wrestrict misfires on "d" + std::string
    delta += std::to_string(i++);
    const std::string author =
        c.pbText[0] == '=' ? std::string("--author") + c.pbText : std::string("--author ") + c.pbText;
    const runS run = runF("-q " + author + " delta " + q("new") + " " + q("old") + " " + q(delta));
    if (c.value) {
      ASSERT_EQ(run.status, 0) << c.pbText << ": " << run.out;
      EXPECT_EQ(le32F(readFileF(pathF(delta)), deltaFormat::offAuthorId), *c.value) << c.pbText;
    } else {
      EXPECT_EQ(run.status, 2) << c.pbText;
      EXPECT_EQ(run.out.rfind("vlm: --author needs a", 0), 0u) << run.out;
    }
  }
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
  deltaFormat::draftS damaged;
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
  const char* pbName;
  void (*pSetupF)(const std::string& pathP);
  const char* pbSays;
};

void PrintTo(const hostileS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

// A sound header in front of a sparse file of 4 GiB.
void hugeDeltaF(const std::string& pathP) {
  deltaFormat::draftS d;
  d.cbOld = d.cbNew = 10;
  d.aRecords = {{0, 10}};
  writeFileF(pathP, deltaBytesF(d));
  ASSERT_EQ(truncate(pathP.c_str(), 0x100000000LL), 0);
}

const hostileS aHostile[] = {
    {"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
     "\" is a device, pipe or socket, not a delta file\n"},
    {"Directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
     "\" is a directory, not a delta file\n"},
    {"Device", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
     "\" is a device, pipe or socket, not a delta file\n"},
    {"SparseDeltaOf4GiB", hugeDeltaF, "is too large for a delta file: the limit is 4294967295"},
    {"SparseZerosOf4GiB",
     [](const std::string& p) {
       writeFileF(p, "");
       ASSERT_EQ(truncate(p.c_str(), 0x100000000LL), 0);
     },
     "is not a delta file"},
    {"Empty", [](const std::string& p) { writeFileF(p, ""); }, "is not a delta file"},
    {"NotADelta", [](const std::string& p) { writeFileF(p, randomBytesF(5000, 9)); },
     "is not a delta file"},
    {"NewSizeZero",
     [](const std::string& p) {
       deltaFormat::draftS d;
       d.cbOld = 10;
       writeFileF(p, deltaBytesF(d));
     },
     "is damaged: its NEW size is 0"},
    // A name is the name: "x*" is the file of that name, judged like any other.
    {"NameWithStar", [](const std::string& p) { writeFileF(p, "no delta"); }, "is not a delta file"},
};

class OpsCliHostileTest : public OpsCliTest, public ::testing::WithParamInterface<hostileS> {};

TEST_P(OpsCliHostileTest, InfoRefusesAtOnce) {
  const std::string name = GetParam().pbName == std::string("NameWithStar") ? "x*" : "input";
  GetParam().pSetupF(pathF(name));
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
  std::filesystem::create_directory(driveC + "/sub");
  ASSERT_EQ(runF("delta " + files + " --quiet").status, 0);
  ASSERT_TRUE(std::filesystem::exists(driveC + "/sub/d.vlm"));
  const runS info = runF("info 'C:\\sub\\d.vlm'");
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("NEW size         10004 bytes\n"), std::string::npos) << info.out;
}

// info and rebuild judge every delta alike: info exits 1 exactly when rebuild, given an OLD
// file of the size the delta names, refuses it; an OLD file of another size changes nothing
// for info. Over the damaged deltas of the tests and the applier's fuzz corpus, whole and cut.
// The OLD files here are random: a delta whose checksum names its own OLD is refused by rebuild
// for that alone, which is OLD's fault and not the delta's, so info takes it.
TEST_F(OpsCliTest, InfoAgreesWithRebuild) {
  std::vector<std::pair<std::string, bytesT>> aDelta;
  for (const damagedS& d : damagedDeltasF())
    aDelta.emplace_back(d.pbName, bytesT(d.abDelta.begin(), d.abDelta.end()));
  const std::filesystem::path corpus = std::filesystem::path(VLM_SOURCE_DIR) / "fuzz/corpus/applier";
  for (const auto& e : std::filesystem::directory_iterator(corpus)) {
    const bytesT ab = readFileF(e.path().string());
    aDelta.emplace_back(e.path().filename().string(), ab);
    aDelta.emplace_back(e.path().filename().string() + " cut", ab.substr(0, ab.size() - 1));
    aDelta.emplace_back(e.path().filename().string() + " header", ab.substr(0, deltaFormat::offRecordsV3));
  }
  ASSERT_GT(aDelta.size(), 40u);
  int cntRefused = 0, cntSound = 0;
  for (size_t i = 0; i < aDelta.size(); ++i) {
    const auto& [name, ab] = aDelta[i];
    SCOPED_TRACE(name);
    const std::string n = std::to_string(i);
    writeFileF(pathF("d" + n), ab);
    const uint32_t cbOld = ab.size() >= deltaFormat::cbThroughOldSize
                               ? le32F(ab, deltaFormat::offOldSize) : 100;
    writeFileF(pathF("o" + n), randomBytesF(cbOld ? cbOld : 1, 5));
    writeFileF(pathF("w" + n), randomBytesF(cbOld + 1, 5));
    const runS info = runF("info " + q("d" + n));
    const runS rebuild = runF("rebuild " + q("n" + n) + " " + q("o" + n) + " " + q("d" + n));
    const runS other = runF("rebuild " + q("m" + n) + " " + q("w" + n) + " " + q("d" + n));
    ASSERT_TRUE(info.status == 0 || info.status == 1) << info.out;
    const bool fOtherOld = rebuild.out.find("was made from another OLD file") != std::string::npos;
    EXPECT_EQ(info.status, fOtherOld ? 0 : rebuild.status) << info.out << rebuild.out;
    EXPECT_EQ(other.status, 1) << other.out;
    (info.status ? cntRefused : cntSound)++;
  }
  EXPECT_GE(cntRefused, 14);
  EXPECT_GE(cntSound, 10) << "the corpus holds sound deltas";
}

// check rebuilds NEW in memory and compares: exit 0 and a word on the status record when the
// bytes agree, 1 with the first differing offset when they do not; it never writes a file.
TEST_F(OpsCliTest, CheckProvesADeltaAndWritesNothing) {
  ASSERT_EQ(runF("-q delta " + q("new") + " " + q("old") + " " + q("d")).status, 0);
  const bytesT abNew = readFileF(pathF("new"));
  bytesT abChanged = abNew;
  abChanged[5000] ^= 1;
  writeFileF(pathF("changed"), abChanged);
  writeFileF(pathF("longer"), abNew + "x");
  writeFileF(pathF("shorter"), abNew.substr(0, 9000));
  writeFileF(pathF("other-old"), randomBytesF(10001, 1));
  const snapshotT before = snapshotF();
  auto checkF = [&](const std::string& newP, const std::string& oldP = "old",
                    const std::string& optionsP = "") {
    return runF(optionsP + "check " + q(newP) + " " + q(oldP) + " " + q("d"));
  };
  const std::string rebuilds = "\"" + pathF("d") + "\" does not rebuild \"";
  const struct {
    const char* pbNew;
    const char* pbOld;
    int status;
    std::string out;
  } aCase[] = {
      {"new", "old", 0,
       "\"" + pathF("d") + "\" rebuilds \"" + pathF("new") + "\" exactly (10004 bytes).\n"
       "Its file status record matches \"" + pathF("new") +
       "\": size, last write date and time, read-only attribute.\n"
       "Its checksum of OLD and NEW matches.\n"},
      {"changed", "old", 1,
       rebuilds + pathF("changed") + "\": they differ first at offset 5000\n"},
      {"longer", "old", 1,
       rebuilds + pathF("longer") + "\": they differ first at offset 10004 (the rebuilt file is "
       "10004 bytes, \"" + pathF("longer") + "\" is 10005)\n"},
      {"shorter", "old", 1,
       rebuilds + pathF("shorter") + "\": they differ first at offset 9000 (the rebuilt file is "
       "10004 bytes, \"" + pathF("shorter") + "\" is 9000)\n"},
      {"new", "other-old", 1,
       "vlm: \"" + pathF("d") + "\" was made from an OLD file of 10000 bytes; \"" +
       pathF("other-old") + "\" is 10001 bytes\n"},
      {"new", "missing", 1, "vlm: \"" + pathF("missing") + "\" does not exist\n"},
  };
  for (const auto& c : aCase) {
    const runS run = checkF(c.pbNew, c.pbOld);
    EXPECT_EQ(run.status, c.status) << c.pbNew << " " << c.pbOld;
    EXPECT_EQ(run.out, c.out);
    if (c.pbOld == std::string("old")) {
      const runS quiet = checkF(c.pbNew, c.pbOld, "-q ");
      EXPECT_EQ(quiet.status, c.status);
      EXPECT_EQ(quiet.out, "") << "--quiet tells nothing, the exit status tells";
    }
  }
  const runS notDelta = runF("check " + q("new") + " " + q("old") + " " + q("old"));
  EXPECT_EQ(notDelta.status, 1);
  EXPECT_EQ(notDelta.out, "vlm: \"" + pathF("old") + "\" is not a delta file\n");
  EXPECT_EQ(snapshotF(), before) << "check wrote or changed a file";

  // The same bytes with another last-write time and the read-only attribute: still exact, and
  // the status record is said not to match.
  struct utimbuf times {};
  times.actime = times.modtime = 946684800;   // 2000-01-01 UTC
  ASSERT_EQ(utime(pathF("new").c_str(), &times), 0);
  ASSERT_EQ(chmod(pathF("new").c_str(), 0444), 0);
  const runS touched = checkF("new");
  EXPECT_EQ(touched.status, 0) << touched.out;
  const std::string prefix = "\"" + pathF("d") + "\" rebuilds \"" + pathF("new") +
                             "\" exactly (10004 bytes).\nIts file status record does not match \"" +
                             pathF("new") + "\": last write ";
  EXPECT_EQ(touched.out.rfind(prefix, 0), 0u) << touched.out;
  EXPECT_NE(touched.out.find(" in the delta, 2000-01-01 "), std::string::npos) << touched.out;
  EXPECT_NE(touched.out.find("; read-only on the file, not in the delta.\n"), std::string::npos)
      << touched.out;
}

// What the tool tells is the same on a terminal, a pipe and a file: its own lines, "vlm: " and a
// message ending in LF, never the library's countdown; --quiet tells nothing. (A run this short
// shows no progress bar; the bar's rendering is tested on its own.)
struct ptyRunS {
  int status = -1;
  std::string out;
};

ptyRunS runOnTerminalF(const std::string& argsP) {
  ptyRunS run;
  int fdMaster = -1;
  const pid_t pid = forkpty(&fdMaster, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    // Raw output: the terminal hands over the bytes as vlm wrote them, "\n" not made "\r\n".
    termios t;
    tcgetattr(0, &t);
    cfmakeraw(&t);
    tcsetattr(0, TCSANOW, &t);
    const std::string command = "exec timeout 10 " + vlmPath + " " + argsP;
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  char ab[4096];
  for (;;) {
    const ssize_t cb = read(fdMaster, ab, sizeof ab);
    if (cb > 0) {
      run.out.append(ab, static_cast<size_t>(cb));
    } else if (!(cb < 0 && errno == EINTR)) {
      break;   // EIO once the child has closed its side
    }
  }
  close(fdMaster);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(OpsCliTest, TheToolsOwnLinesOnTerminalPipeAndFile) {
  const std::string files = q("new") + " " + q("old") + " ";
  auto madeF = [&](const std::string& deltaP) {
    const size_t cbDelta = readFileF(pathF(deltaP)).size();
    char abShare[16];
    std::snprintf(abShare, sizeof abShare, "%.1f", 100.0 * static_cast<double>(cbDelta) / 10004);
    return "vlm: made " + pathF(deltaP) + ": " + groupedF(cbDelta) + " bytes (" + abShare +
           " % of NEW) in # s\n";
  };

  const ptyRunS terminal = runOnTerminalF("delta " + files + q("d-tty"));
  ASSERT_EQ(terminal.status, 0) << terminal.out;
  EXPECT_TRUE(fLikeF(terminal.out, madeF("d-tty"))) << terminal.out;

  const runS pipe = runF("delta " + files + q("d-pipe"));
  ASSERT_EQ(pipe.status, 0) << pipe.out;
  EXPECT_TRUE(fLikeF(pipe.out, madeF("d-pipe"))) << pipe.out;

  ASSERT_EQ(std::system(("timeout 10 " + vlmPath + " delta " + files + q("d-file") + " 2>" +
                         q("stderr") + " >/dev/null").c_str()),
            0);
  EXPECT_TRUE(fLikeF(readFileF(pathF("stderr")), madeF("d-file")));

  const ptyRunS quiet = runOnTerminalF("--quiet delta " + files + q("d-quiet"));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "") << "--quiet tells nothing";
  EXPECT_EQ(readFileF(pathF("d-quiet")), readFileF(pathF("d-pipe")));
}

}  // namespace
}  // namespace opsTest

namespace opsTest {
namespace {

// Runs shellP through sh with the scratch directory as the working directory; its status as
// waitpid gives it.
int shellStatusF(const std::string& dirP, const std::string& shellP) {
  const std::string command = "cd '" + dirP + "' && " + shellP;
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Every refusal of delta and rebuild is one line of the tool's own, naming the argument or the
// file and saying what it is; nothing is made or changed.
TEST_F(OpsCliTest, RefusalsAreOneLineOfTheToolsOwn) {
  ASSERT_EQ(runF("-q delta " + q("new") + " " + q("old") + " " + q("d")).status, 0);
  std::filesystem::create_directory(pathF("dir"));
  writeFileF(pathF("empty"), "");
  ASSERT_EQ(mkfifo(pathF("fifo").c_str(), 0600), 0);
  const std::string p = dir + "/";
  const struct {
    std::string args;
    std::string out;
  } aCase[] = {
      {"delta new old nodir/d", "vlm: cannot write \"nodir/d\": its directory does not exist\n"},
      {"delta fifo old nodir/d", "vlm: \"fifo\" is a device, pipe or socket, not a file\n"},
      {"delta new old dir", "vlm: cannot write \"dir\": it is a directory\n"},
      {"delta new old dir/", "vlm: cannot write \"dir/\": it is a directory\n"},
      {"delta new old d", "vlm: \"d\" exists already (-f replaces it)\n"},
      {"delta dir old x", "vlm: \"dir\" is a directory, not a file\n"},
      {"delta new missing x", "vlm: \"missing\" does not exist\n"},
      {"delta new new x", "vlm: \"new\" and \"new\" hold the same bytes: there is no delta to make\n"},
      {"delta empty old x", "vlm: \"empty\" is empty\n"},
      {"rebuild x old dir", "vlm: \"dir\" is a directory, not a delta file\n"},
      {"rebuild nodir/x old d", "vlm: cannot write \"nodir/x\": its directory does not exist\n"},
      {"rebuild x old old", "vlm: \"old\" is not a delta file\n"},
      {"rebuild x new d", "vlm: \"d\" was made from an OLD file of 10000 bytes; \"new\" is 10004 bytes\n"},
  };
  for (const auto& c : aCase) {
    const snapshotT before = snapshotF();
    const runS run = runF(c.args, dir);
    EXPECT_EQ(run.status, 1) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
    EXPECT_EQ(snapshotF(), before) << c.args;
  }
}

// -v adds the records, the speed and whether a checksum was written or checked; rebuild tells
// what it made, and why NEW keeps the date of the rebuild when it does.
TEST_F(OpsCliTest, VerboseAddsRecordsSpeedAndChecksum) {
  const runS delta = runF("-v delta new old d", dir);
  ASSERT_EQ(delta.status, 0) << delta.out;
  EXPECT_TRUE(fLikeF(delta.out,
                     "vlm: made d: # bytes (# % of NEW) in # s\n"
                     "vlm: records: # cop* of # bytes from OLD, # literal* of # bytes\n"
                     "vlm: speed: # MB/s of NEW\n"
                     "vlm: checksum: written, of OLD and NEW: every rebuild checks it\n"))
      << delta.out;
  const runS rebuild = runF("--verbose rebuild n old d", dir);
  ASSERT_EQ(rebuild.status, 0) << rebuild.out;
  EXPECT_EQ(rebuild.out.rfind("vlm: rebuilt n: 10,004 bytes in ", 0), 0u) << rebuild.out;
  EXPECT_NE(rebuild.out.find("\nvlm: records: "), std::string::npos) << rebuild.out;
  EXPECT_NE(rebuild.out.find("\nvlm: checksum: checked: OLD and NEW are the files the delta was "
                             "made from\n"),
            std::string::npos)
      << rebuild.out;
  ASSERT_EQ(runF("-v --no-checksum delta new old plain", dir).status, 0);
  EXPECT_NE(runF("-v rebuild n3 old plain", dir).out.find(
                "\nvlm: checksum: none in the delta: NEW is not checked\n"),
            std::string::npos);

  deltaFormat::draftS v2;   // format version 2: no dates to restore
  v2.version = 2;
  v2.cbOld = 10000;
  v2.cbNew = 10;
  v2.aRecords = {{0, 10}};
  writeFileF(pathF("v2"), deltaBytesF(v2));
  const runS old = runF("rebuild n2 old v2", dir);
  ASSERT_EQ(old.status, 0) << old.out;
  EXPECT_NE(old.out.find("\nvlm: n2 keeps the date of the rebuild: the delta is of format "
                         "version 2, which records none\n"),
            std::string::npos)
      << old.out;
}

// "-": standard input read whole for one input, standard output for the output; a rebuild to
// standard output makes no file and restores no dates; a file named "-" is "./-".
TEST_F(OpsCliTest, DashIsStandardInputOrOutput) {
  const std::string vlm = "timeout 10 " + vlmPath;
  auto shF = [&](const std::string& shellP) { return shellStatusF(dir, shellP); };
  EXPECT_EQ(shF("cat new | " + vlm + " -q delta - old d1"), 0);
  EXPECT_EQ(shF("cat old | " + vlm + " -q delta new - d2"), 0);
  EXPECT_EQ(shF(vlm + " -q delta new old - > d3"), 0);
  EXPECT_EQ(readFileF(pathF("d3")), readFileF(pathF("d2"))) << "OLD from a pipe or a file alike";
  EXPECT_EQ(shF(vlm + " -q rebuild - old d3 > n1 2>err"), 0);
  EXPECT_EQ(readFileF(pathF("n1")), readFileF(pathF("new")));
  EXPECT_EQ(readFileF(pathF("err")), "");
  EXPECT_EQ(shF("cat d1 | " + vlm + " -q rebuild n2 old -"), 0);
  EXPECT_EQ(readFileF(pathF("n2")), readFileF(pathF("new")));
  EXPECT_EQ(shF("cat d3 | " + vlm + " info - >info"), 0);
  EXPECT_NE(readFileF(pathF("info")).find("NEW size         10004 bytes\n"), std::string::npos);
  EXPECT_EQ(shF("cat new | " + vlm + " check - old d3 2>err"), 0) << readFileF(pathF("err"));
  EXPECT_FALSE(std::filesystem::exists(pathF("-"))) << "no file is named -";
  // The delta of NEW from a pipe records NEW's size alone: a rebuild keeps its own dates.
  EXPECT_EQ(shF(vlm + " info d1 | grep -q '^last write       none$'"), 0);

  EXPECT_EQ(shF(vlm + " -q delta new old ./-"), 0);
  EXPECT_EQ(readFileF(pathF("-")), readFileF(pathF("d3")));
  EXPECT_EQ(shF(": | " + vlm + " delta - old d4 2>err"), 1 << 8);
  EXPECT_EQ(readFileF(pathF("err")), "vlm: standard input is empty\n");
  EXPECT_EQ(shF(vlm + " delta new old - 2>err >/dev/full"), 1 << 8);
  EXPECT_EQ(readFileF(pathF("err")), "vlm: cannot write standard output: the drive is full\n");
  // A reader that reads nothing and goes: a refusal that says so, not a signal. NEW is larger
  // than a pipe holds, so the write fails however the two processes run.
  writeFileF(pathF("big-old"), randomBytesF(300000, 7));
  writeFileF(pathF("big-new"), randomBytesF(300000, 8));
  ASSERT_EQ(shF(vlm + " -q delta big-new big-old big-d"), 0);
  EXPECT_EQ(shF("(" + vlm + " rebuild - big-old big-d 2>err; echo $? >status) | true"), 0);
  EXPECT_EQ(readFileF(pathF("status")), "1\n");
  EXPECT_EQ(readFileF(pathF("err")),
            "vlm: cannot write standard output: the program reading it has ended\n");
}

// Without -f nothing is overwritten; with it the output is replaced in one step (a new file
// takes the name), never a directory.
TEST_F(OpsCliTest, ForceReplacesInOneStep) {
  writeFileF(pathF("d"), "precious");
  struct stat stBefore {};
  ASSERT_EQ(stat(pathF("d").c_str(), &stBefore), 0);
  EXPECT_EQ(runF("-q delta new old d", dir).status, 1);
  EXPECT_EQ(readFileF(pathF("d")), "precious");
  ASSERT_EQ(runF("-q -f delta new old d", dir).status, 0);
  EXPECT_EQ(runF("-q check new old d", dir).status, 0);
  struct stat stAfter {};
  ASSERT_EQ(stat(pathF("d").c_str(), &stAfter), 0);
  EXPECT_NE(stAfter.st_ino, stBefore.st_ino) << "a new file, not the old one rewritten";
  writeFileF(pathF("n"), "old contents");
  ASSERT_EQ(runF("--force -q rebuild n old d", dir).status, 0);
  EXPECT_EQ(readFileF(pathF("n")), readFileF(pathF("new")));
  std::filesystem::create_directory(pathF("dir"));
  EXPECT_EQ(runF("-f delta new old dir", dir).out, "vlm: cannot write \"dir\": it is a directory\n");
}

// Each command has its help: usage, options and an example, from "vlm COMMAND --help" and
// "vlm help COMMAND" alike.
TEST_F(OpsCliTest, HelpPerCommand) {
  for (const char* pbCommand : {"delta", "rebuild", "check", "verify", "info"}) {
    const std::string command = pbCommand;
    const runS help = runF(command + " --help");
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_EQ(help.out.rfind("usage: vlm ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find(" " + command + " "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  -"), std::string::npos) << "options: " << help.out;
    EXPECT_NE(help.out.find("Example:\n  vlm " + command + " "), std::string::npos)
        << help.out;
    EXPECT_EQ(runF("help " + command).out, help.out);
  }
}

// The tool keeps its documented statuses: a standard error whose reader has gone does not kill
// it with SIGPIPE, and a file size limit does not kill it with SIGXFSZ; the write that fails is
// the library's refusal.
TEST_F(OpsCliTest, BrokenStandardErrorAndSizeLimitKeepTheStatuses) {
  const std::string vlm = std::string(VLM_BUILD_DIR) + "/cli/vlm";
  // Standard error is a pipe whose reader is gone before vlm writes anything: once for a
  // delta made, once for one refused.
  for (int expected : {0, 1}) {
    int afd[2];
    ASSERT_EQ(pipe(afd), 0);
    close(afd[0]);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(afd[1], 2);
      execl(vlm.c_str(), "vlm", "delta", pathF("new").c_str(), pathF("old").c_str(),
            pathF("d2").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(afd[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), expected);
  }

  // 1 block of 512 bytes: the rebuilt file of 10004 bytes does not fit.
  const int status = shellStatusF(dir, "ulimit -f 1; exec '" + vlm + "' rebuild rebuilt old d2 2>/dev/null");
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(std::filesystem::exists(pathF("rebuilt")));
}

// What the tool prints on standard output that cannot be written is a refusal: exit 1 and the
// reason, for a full device and for a closed descriptor.
TEST_F(OpsCliTest, StandardOutputErrorsAreRefusals) {
  const std::string vlm = std::string(VLM_BUILD_DIR) + "/cli/vlm";
  ASSERT_EQ(shellStatusF(dir, "'" + vlm + "' -q delta new old d"), 0);
  const struct {
    const char* pbArgs;
    const char* pbRedirect;
    const char* pbReason;
  } aCase[] = {
      {"info d", ">/dev/full", "No space left on device"},
      {"info --json d", ">&-", "Bad file descriptor"},
      {"check new old d", ">/dev/full", "No space left on device"},
      {"check new old d", ">&-", "Bad file descriptor"},
      {"-h", ">/dev/full", "No space left on device"},
      {"-V", ">&-", "Bad file descriptor"},
  };
  for (const auto& c : aCase) {
    const std::string shell = "'" + vlm + "' " + c.pbArgs + " " + c.pbRedirect + " 2>err";
    const int status = shellStatusF(dir, shell);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << shell;
    EXPECT_EQ(readFileF(pathF("err")),
              std::string("vlm: cannot write standard output: ") + c.pbReason + "\n")
        << shell;
  }
  // A delta made to a file writes nothing on standard output: a closed one is no matter.
  EXPECT_EQ(shellStatusF(dir, "'" + vlm + "' -q delta new old d2 >&-"), 0);
}

}  // namespace
}  // namespace opsTest

namespace opsTest {
namespace {

// Where the file system cannot make files without a name, the output is written under a hidden
// name first; vlm stopped by SIGINT, SIGTERM or SIGHUP removes it, and dies of the signal,
// whether the output was named by a POSIX path or a drive path.
class OpsCliSignalTest : public OpsCliTest,
                         public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(OpsCliSignalTest, TemporaryIsRemovedWhenASignalStopsVlm) {
  const int sig = std::get<0>(GetParam());
  const std::string output = std::get<1>(GetParam()) ? "q:\\rebuilt" : pathF("rebuilt");
  ASSERT_EQ(runF("delta " + q("new") + " " + q("old") + " " + q("delta") + " --quiet").status, 0);
  const std::string vlm = std::string(VLM_BUILD_DIR) + "/cli/vlm";
  const std::string ready = driveC + "/ready";
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("LD_PRELOAD", VLM_SHIM_NO_UNNAMED, 1);
    setenv("VLM_SHIM_READY", ready.c_str(), 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
    setenv("VLMCORE_DRIVE_Q", dir.c_str(), 1);
    execl(vlm.c_str(), "vlm", "rebuild", output.c_str(), pathF("old").c_str(),
          pathF("delta").c_str(), "--quiet", static_cast<char*>(nullptr));
    _exit(127);
  }
  auto temporariesF = [this] {
    int cnt = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().rfind(".vlmcore-", 0) == 0) ++cnt;
    return cnt;
  };
  for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(ready));
  EXPECT_EQ(temporariesF(), 1) << "the stand-in for the unnamed file";
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), sig);
  EXPECT_EQ(temporariesF(), 0);
  EXPECT_FALSE(std::filesystem::exists(pathF("rebuilt")));
}

INSTANTIATE_TEST_SUITE_P(Signals, OpsCliSignalTest,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP),
                                            ::testing::Bool()),
                         [](const auto& infoP) {
                           return std::string(sigabbrev_np(std::get<0>(infoP.param))) +
                                  (std::get<1>(infoP.param) ? "DrivePath" : "Path");
                         });

}  // namespace
}  // namespace opsTest
