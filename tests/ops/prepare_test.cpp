// The one preparation of inputs: the typed outcome every face renders. Each case sets up files,
// prepares them for one operation and checks the kind, the file and the numbers of what was
// found first, and how many outcomes were found in all.
#include <unistd.h>

#include "ops/fixture.h"
#include "ops/prepare.h"

namespace opsTest {
namespace {

namespace df = deltaFormat;

// A sound delta of a 10-byte NEW made of one literal record, for an OLD file of cbOldP bytes.
bytesT deltaF(uint32_t cbOldP, uint32_t posLiteralP = 0, uint32_t versionP = 3) {
  df::draftS d;
  d.version = versionP;
  d.cbOld = cbOldP;
  d.cbNew = 10;
  // The one record takes all 10 bytes of NEW from the literal pool, starting at posLiteralP. The
  // pool also holds 10 bytes, so position 0 covers bytes 0 to 9, while position 5 would need bytes
  // 5 to 14 and makes the record unsound under a header that is still good.
  d.aRecords = {{df::literalSourceF(posLiteralP), 10}};
  for (char c : std::string("0123456789")) d.abPool.push_back(static_cast<uint8_t>(c));
  return deltaBytesF(d);
}

// Makes a file of cbP bytes by stretching an empty one, so gigabytes need not be written. The
// stretch reads as zeros, which is why a file made this way is no delta either.
void sparseF(const std::string& pathP, off_t cbP) {
  writeFileF(pathP, "");
  ASSERT_EQ(truncate(pathP.c_str(), cbP), 0);
}

// One row of the table: the files to set up, the operation, and what the first outcome must hold.
// In a row that expects done, role and the fields after cnt are not compared.
struct prepareS {
  const char* pbName;
  operationT operation;
  // A plain function pointer, so a lambda given here cannot capture; it reaches its files through
  // the directory it is handed.
  void (*pSetupF)(const std::string& dirP);
  const char* pbMissing;   // the argument given as "" ("n", "o", "d"), or ""
  // Expected both of the first outcome and of the whole collection.
  outcomeT kind;
  roleT role;
  ULONG cnt;               // outcomes found
  uint64_t cbMost;         // inputTooLarge
  uint32_t cbOldNeeded;    // wrongOld
  df::refusalT refusal;    // the delta's verdict, also with a size refusal
  df::checkT check;
};

void PrintTo(const prepareS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

constexpr roleT rNew = roleT::fileNew, rOld = roleT::fileOld, rDelta = roleT::fileDelta;
constexpr df::refusalT none = df::refusalT::none;
constexpr df::checkT noCheck = df::checkT::none;

// Writes all three files under the names the tests look for. The delta asks for an OLD of 400
// bytes, which is the size written here. A row that makes a delta must then remove "delta", and
// one that rebuilds must remove "new", or the output counts as already there.
void filesF(const std::string& dP) {
  writeFileF(dP + "/new", randomBytesF(500, 1));
  writeFileF(dP + "/old", randomBytesF(400, 2));
  writeFileF(dP + "/delta", deltaF(400));
}

// Rows may find several outcomes, and cnt counts them all while the other fields describe the
// first. In EveryAbsentNamed, NEW and OLD are absent and the output delta exists, which makes 3,
// with NEW first.
const prepareS aPrepare[] = {
    {"ReadyToMake", operationT::makeDelta,
     [](const std::string& d) {
       filesF(d);
       std::filesystem::remove(d + "/delta");
     },
     "", outcomeT::done, roleT::none, 0, 0, 0, none, noCheck},
    {"ReadyToRebuild", operationT::rebuild,
     [](const std::string& d) {
       filesF(d);
       std::filesystem::remove(d + "/new");
     },
     "", outcomeT::done, roleT::none, 0, 0, 0, none, noCheck},
    {"ReadyToCheck", operationT::check, filesF, "", outcomeT::done, roleT::none, 0, 0, 0, none,
     noCheck},
    {"PathMissing", operationT::rebuild, filesF, "o", outcomeT::pathMissing, rOld, 1, 0, 0, none,
     noCheck},
    {"EveryAbsentNamed", operationT::makeDelta,
     [](const std::string& d) { writeFileF(d + "/delta", "x"); }, "", outcomeT::notFound, rNew, 3,
     0, 0, none, noCheck},
    {"DirectoryIsNotFound", operationT::info,
     [](const std::string& d) { std::filesystem::create_directory(d + "/delta"); }, "",
     outcomeT::notFound, rDelta, 1, 0, 0, none, noCheck},
    {"OutputExists", operationT::rebuild, filesF, "", outcomeT::outputExists, rNew, 1, 0, 0, none,
     noCheck},
    // Its place is judged with the presences, before any input is read.
    {"OutputIsADirectory", operationT::makeDelta,
     [](const std::string& d) {
       filesF(d);
       std::filesystem::remove(d + "/delta");
       std::filesystem::create_directory(d + "/delta");
       // An empty NEW would be an outcome of its own; the expected count of 1 shows that the
       // refused place ends the preparation before that is found.
       writeFileF(d + "/new", "");
     },
     "", outcomeT::cannotWrite, rDelta, 1, 0, 0, none, noCheck},
    {"BothInputsEmpty", operationT::makeDelta,
     [](const std::string& d) {
       writeFileF(d + "/new", "");
       writeFileF(d + "/old", "");
     },
     "", outcomeT::emptyInput, rNew, 2, 0, 0, none, noCheck},
    {"EmptyDeltaIsNoDelta", operationT::info, [](const std::string& d) { writeFileF(d + "/delta", ""); },
     "", outcomeT::emptyInput, rDelta, 1, 0, 0, df::refusalT::notDelta, noCheck},
    {"OldTooLarge", operationT::rebuild,
     [](const std::string& d) {
       filesF(d);
       std::filesystem::remove(d + "/new");
       // 0x80000000 is one byte more than the largest OLD accepted, 0x7FFFFFFF.
       sparseF(d + "/old", 0x80000000LL);
     },
     "", outcomeT::inputTooLarge, rOld, 1, 0x7FFFFFFF, 0, none, noCheck},
    {"LargeDeltaWithSoundHead", operationT::info,
     [](const std::string& d) {
       writeFileF(d + "/delta", deltaF(400));
       // Stretching keeps the sound header at the front and takes the size one byte past
       // 0xFFFFFFFF. The refusal is then for size alone, with the delta's own verdict still none.
       ASSERT_EQ(truncate((d + "/delta").c_str(), 0x100000000LL), 0);
     },
     "", outcomeT::inputTooLarge, rDelta, 1, 0xFFFFFFFF, 0, none, noCheck},
    {"LargeFileThatIsNoDelta", operationT::info,
     [](const std::string& d) { sparseF(d + "/delta", 0x100000000LL); }, "",
     outcomeT::inputTooLarge, rDelta, 1, 0xFFFFFFFF, 0, df::refusalT::notDelta, noCheck},
    {"NotDelta", operationT::check,
     [](const std::string& d) {
       filesF(d);
       writeFileF(d + "/delta", randomBytesF(300, 4));
     },
     "", outcomeT::notDelta, rDelta, 1, 0, 0, df::refusalT::notDelta, noCheck},
    {"WrongOld", operationT::rebuild,
     [](const std::string& d) {
       filesF(d);
       std::filesystem::remove(d + "/new");
       // OLD has 400 bytes and this delta asks for 401, so the outcome names the delta and carries
       // 401 as the size needed.
       writeFileF(d + "/delta", deltaF(401));
     },
     "", outcomeT::wrongOld, rDelta, 1, 0, 401, none, noCheck},
    {"InfoTakesAnyOld", operationT::info,
     [](const std::string& d) { writeFileF(d + "/delta", deltaF(401)); }, "", outcomeT::done,
     roleT::none, 0, 0, 0, none, noCheck},
    {"UnknownVersion", operationT::info,
     [](const std::string& d) { writeFileF(d + "/delta", deltaF(400, 0, 4)); }, "",
     outcomeT::unknownVersion, rDelta, 1, 0, 0, df::refusalT::unknownVersion, noCheck},
    // Found only once the records are read: the header alone is sound.
    {"DamagedRecord", operationT::rebuild,
     [](const std::string& d) {
       filesF(d);
       std::filesystem::remove(d + "/new");
       writeFileF(d + "/delta", deltaF(400, 5));
     },
     "", outcomeT::damaged, rDelta, 1, 0, 0, df::refusalT::damaged, df::checkT::literalOutsidePool},
    {"SameFiles", operationT::makeDelta,
     [](const std::string& d) {
       // The same length and seed give the same bytes in both files.
       writeFileF(d + "/new", randomBytesF(300, 5));
       writeFileF(d + "/old", randomBytesF(300, 5));
     },
     "", outcomeT::sameFiles, rNew, 1, 0, 0, none, noCheck},
};

class OpsPrepareTest : public opsFixtureC, public ::testing::WithParamInterface<prepareS> {};

TEST_P(OpsPrepareTest, FindsTheKindTheFileAndTheNumbers) {
  const prepareS& c = GetParam();
  c.pSetupF(dir);
  // The order must match the values of roleT, because an outcome's role is used below as an index
  // into this array.
  const std::string apath[3] = {pathF("new"), pathF("old"), pathF("delta")};
  const char* apbArg[3];
  // The letters of "nod" stand for the arguments in order: "o" matches at i = 1 and blanks OLD. An
  // empty pbMissing starts with the terminating zero, which matches no letter, so all three paths
  // are passed.
  for (int i = 0; i < 3; ++i) apbArg[i] = c.pbMissing[0] == "nod"[i] ? "" : apath[i].c_str();
  // Taken after the setup, so that any difference later comes from the preparation.
  const snapshotT before = snapshotF();
  preparedS prepared;
  prepareF(prepared, c.operation, apbArg[0], apbArg[1], apbArg[2]);
  EXPECT_EQ(snapshotF(), before) << "preparing created or changed a file";
  EXPECT_EQ(consoleF(), "") << "preparing tells nobody";
  ASSERT_EQ(prepared.outcomes.cnt, c.cnt);
  // This is also reached with no outcomes at all; the first one then has to read as done.
  const outcomeS& o = prepared.outcomes.firstF();
  EXPECT_EQ(o.kind, c.kind);
  EXPECT_EQ(prepared.outcomes.kindF(), c.kind);
  if (c.kind == outcomeT::done) {
    // Making a delta has no delta to read, so only the other operations have a reading to check.
    // The 10 is the NEW size that deltaF declares.
    if (c.operation != operationT::makeDelta) {
      EXPECT_EQ(prepared.reading.refusal, none);
      EXPECT_EQ(prepared.reading.view.cbNew, 10u);
    }
    return;
  }
  EXPECT_EQ(o.role, c.role);
  // With an empty argument there is no path to compare, only the role.
  if (c.kind != outcomeT::pathMissing) {
    EXPECT_EQ(o.pbPath, apath[static_cast<int>(c.role)]);
  }
  EXPECT_EQ(o.cbMost, c.cbMost);
  EXPECT_EQ(o.cbOldNeeded, c.cbOldNeeded);
  EXPECT_EQ(o.refusal, c.refusal);
  EXPECT_EQ(o.check, c.check);
  // The outcome is laid to the delta, so OLD appears as the other path, with its actual size of
  // 400 in cb.
  if (c.kind == outcomeT::wrongOld) {
    EXPECT_EQ(o.cb, 400u);
    EXPECT_EQ(o.pbPathOther, apath[1]);
  }
  if (c.kind == outcomeT::sameFiles) {
    EXPECT_EQ(o.pbPathOther, apath[1]);
  }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, OpsPrepareTest, ::testing::ValuesIn(aPrepare),
                         [](const auto& infoP) { return std::string(infoP.param.pbName); });

// Inputs given as bytes (standard input) are judged as files of that size are; a NEW given so
// has a status record of its size alone; the four functions' late place is noted aside.
// Each input is opened once for everything its preparation and its operation ask of it: its
// size, a delta's first and last bytes, its bytes, NEW's status record.
class OpsPrepareOpensTest : public opsFixtureC {};

TEST_F(OpsPrepareOpensTest, EachInputIsOpenedOnce) {
  filesF(dir);
  const struct {
    operationT operation;
    // The name passed as NEW. A rebuild writes there, so it gets a name that does not exist, as
    // making a delta gets "delta2" for its output. The expected opens count inputs only: two for
    // making or rebuilding, three for a check, and the delta alone for info.
    const char* pbNew;
    ULONG cntOpens;
  } aCase[] = {{operationT::makeDelta, "new", 2}, {operationT::rebuild, "rebuilt", 2},
               {operationT::check, "new", 3}, {operationT::info, "", 1}};
  for (const auto& c : aCase) {
    SCOPED_TRACE(static_cast<int>(c.operation));
    // Clears the call counts, so that each row counts its own opens.
    seam::resetF();
    preparedS prepared;
    prepareF(prepared, c.operation, pathF(c.pbNew).c_str(), pathF("old").c_str(),
             pathF(c.operation == operationT::makeDelta ? "delta2" : "delta").c_str());
    EXPECT_TRUE(prepared.outcomes.okF());
    EXPECT_EQ(seam::callsF("DosOpen"), c.cntOpens);
  }
}

class OpsPrepareGivenTest : public opsFixtureC {};

TEST_F(OpsPrepareGivenTest, GivenBytesAndALatePlace) {
  filesF(dir);
  std::filesystem::remove(pathF("delta"));
  const bytesT abNew = randomBytesF(500, 1);
  const byteT* pbNew = reinterpret_cast<const byteT*>(abNew.data());
  const struct {
    uint64_t cb;
    outcomeT kind;
  } aCase[] = {{500, outcomeT::done}, {0, outcomeT::emptyInput},
               {0x80000000ULL, outcomeT::inputTooLarge}};
  for (const auto& c : aCase) {
    prepareHowS how;
    // Slot 0 is NEW's, in the same order as the path arguments; the "-" passed as its path is not
    // opened as a file here.
    how.apbGiven[0] = pbNew;
    how.acbGiven[0] = c.cb;
    preparedS prepared;
    prepareF(prepared, operationT::makeDelta, "-", pathF("old").c_str(), pathF("delta").c_str(),
             how);
    EXPECT_EQ(prepared.outcomes.kindF(), c.kind) << c.cb;
    if (c.kind == outcomeT::inputTooLarge) {
      EXPECT_EQ(prepared.outcomes.firstF().cb, c.cb);
    }
    if (c.kind != outcomeT::done) continue;
    // The same pointer, not merely equal bytes, so abNew must outlive the prepared inputs.
    EXPECT_EQ(prepared.inputF(roleT::fileNew).pbRead, pbNew) << "not copied";
    EXPECT_EQ(prepared.statusNew.cbFile, 500u);
    EXPECT_EQ(prepared.statusNew.attrFile, 0u);
  }

  prepareHowS late;
  // Without this, a place that cannot be written is an outcome and ends the preparation. With it,
  // the refusal goes to prepared.place, and the outcomes stay good although "nodir" does not
  // exist.
  late.fPlaceLate = true;
  preparedS prepared;
  const std::string noPlace = pathF("nodir/delta");
  prepareF(prepared, operationT::makeDelta, pathF("new").c_str(), pathF("old").c_str(),
           noPlace.c_str(), late);
  EXPECT_TRUE(prepared.outcomes.okF()) << "the inputs are read as they always were";
  EXPECT_EQ(prepared.place.kind, outcomeT::cannotWrite);
  EXPECT_EQ(prepared.place.rc, static_cast<APIRET>(ERROR_PATH_NOT_FOUND));
}

// A read that fails for want of memory is its own kind, with the file and the code.
class OpsPrepareMemoryTest : public opsFixtureC {};

TEST_F(OpsPrepareMemoryTest, AReadWithoutMemoryIsItsOwnKind) {
  filesF(dir);
  std::filesystem::remove(pathF("delta"));
  const std::string aPath[2] = {pathF("new"), pathF("old")};
  seam::failCallF("malloc", ENOMEM);
  preparedS prepared;
  prepareF(prepared, operationT::makeDelta, aPath[0].c_str(), aPath[1].c_str(),
           pathF("delta").c_str());
  // Lifts the fault before the checks, so that they do not run with allocation failing.
  seam::resetF();
  ASSERT_EQ(prepared.outcomes.cnt, 1u);
  EXPECT_EQ(prepared.outcomes.firstF().kind, outcomeT::noMemory);
  EXPECT_EQ(prepared.outcomes.firstF().rc, static_cast<APIRET>(ERROR_NOT_ENOUGH_MEMORY));
  // NEW is named and the count is 1, so OLD is not reported as well.
  EXPECT_EQ(prepared.outcomes.firstF().pbPath, aPath[0]);
}

}  // namespace
}  // namespace opsTest
