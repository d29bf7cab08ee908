// Every refusal of the two operations: its messages, exactly and in order; result 1; no file
// created or changed; and nothing at all on the console when the caller asks for quiet.
#include <unistd.h>

#include "ops/fixture.h"

namespace opsTest {
namespace {

// Runs a table of calls that must be refused through one parameterized test. A row gives the
// operation, a function that fills the test's directory, the three path arguments and the expected
// console text. The test runs that function, takes a snapshot of the directory, then makes the
// call twice, first told and then quiet. The snapshot has to come after the setup, or the setup's
// own files would count as changes. Arguments and expected text both pass through expandF, so rows
// need not know the directory.
enum class opE { delta, rebuild };

// Files are named new, old and delta inside the test's directory; {dir} in arguments and
// messages stands for that directory, and "<null>" for a null argument.
struct refusalS {
  // Goes into the test name after the operation's prefix, so it must be unique within its
  // operation and use characters that GoogleTest accepts in a name.
  const char* pbName;
  opE op;
  void (*pSetupF)(const std::string& dirP);
  // In the order NEW, OLD, delta for both operations. "<null>" must be the whole argument, since
  // callF compares for equality.
  const char* apbArg[3];
  const char* pbTold;
};

// Test names and failure output show the case by its name.
void PrintTo(const refusalS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

// Makes a file of the given size without writing its bytes: truncate extends the empty file, and
// the added range reads as zeros. A failed assertion returns from this function alone, so the test
// goes on but is marked as failed.
void sparseF(const std::string& pathP, off_t cbP) {
  writeFileF(pathP, "");
  ASSERT_EQ(truncate(pathP.c_str(), cbP), 0);
}

// A sound delta of a 10-byte NEW file made of one literal record, for an OLD file of cbOldP
// (of version 3 unless another is asked for); pool positions beyond the pool damage it.
bytesT deltaF(uint32_t versionP, uint32_t cbOldP, uint32_t posLiteralP = 0) {
  deltaFormat::draftS d;
  d.version = versionP;
  d.cbOld = cbOldP;
  d.cbNew = 10;
  // The literal takes pool bytes posLiteralP to posLiteralP + 9. Position 0 fits the ten digits
  // exactly, while 250 asks for bytes 250 to 259 of a pool that ends at 9.
  d.aRecords = {{deltaFormat::literalSourceF(posLiteralP), 10}};
  for (char c : std::string("0123456789")) d.abPool.push_back(static_cast<uint8_t>(c));
  return deltaBytesF(d);
}

// Different sizes and seeds give two files that are neither empty nor alike, so the rows that use
// them are refused for their paths.
void newOldF(const std::string& dP) {
  writeFileF(dP + "/new", randomBytesF(500, 1));
  writeFileF(dP + "/old", randomBytesF(400, 2));
}

// Faults of one kind are told together: three bad paths give three messages, and absent inputs are
// named along with an output that already exists. Bad paths end the call there, without a message
// about files.
const refusalS aRefusal[] = {
    {"AllPathsNull", opE::delta, [](const std::string&) {}, {"<null>", "<null>", "<null>"},
     "\r\npbNewFileP is null or begins with a blank.\r\npbOldFileP is null or begins with a "
     "blank.\r\npbDeltaFileP is null or begins with a blank.\r\nNothing has been done."},
    {"OnlyOldEmpty", opE::delta, newOldF, {"{dir}/new", "", "{dir}/delta"},
     "\r\npbOldFileP is null or begins with a blank.\r\nNothing has been done."},
    {"InputsAbsentDeltaPresent", opE::delta,
     [](const std::string& d) { writeFileF(d + "/delta", "x"); },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nCannot find file \"{dir}/new\".\r\nCannot find file \"{dir}/old\".\r\nYou already have "
     "a file named \"{dir}/delta\"."},
    {"CapitalsKept", opE::delta, newOldF, {"{dir}/DATA/NEW.DAT", "{dir}/old", "{dir}/delta"},
     "\r\nCannot find file \"{dir}/DATA/NEW.DAT\"."},
    {"LeadingBlankPasses", opE::delta, newOldF, {" {dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nCannot find file \" {dir}/new\"."},
    {"SamePath", opE::delta, newOldF, {"{dir}/new", "{dir}/new", "{dir}/delta"},
     "\r\nFiles \"{dir}/new\" and \"{dir}/new\" contain the same data."},
    {"SameData", opE::delta,
     [](const std::string& d) {
       // The same size and seed give the same bytes, so the paths differ but the data does not.
       writeFileF(d + "/new", randomBytesF(700, 3));
       writeFileF(d + "/old", randomBytesF(700, 3));
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nFiles \"{dir}/new\" and \"{dir}/old\" contain the same data."},
    {"EmptyNew", opE::delta,
     [](const std::string& d) {
       writeFileF(d + "/new", "");
       writeFileF(d + "/old", "abc");
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"}, "\r\nFile \"{dir}/new\" is empty."},
    {"BothEmpty", opE::delta,
     [](const std::string& d) {
       // The two files are also equal, yet the expected text tells of emptiness and not of the
       // same data.
       writeFileF(d + "/new", "");
       writeFileF(d + "/old", "");
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nFile \"{dir}/new\" is empty.\r\nFile \"{dir}/old\" is empty."},
    {"NewOf2GiB", opE::delta,
     [](const std::string& d) {
       // 0x80000000 is 2147483648, one byte over the limit.
       sparseF(d + "/new", 0x80000000LL);
       writeFileF(d + "/old", "abc");
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nFile \"{dir}/new\" is too large: the limit is 2147483647 bytes."},
    {"OldOf4GiB", opE::delta,
     [](const std::string& d) {
       writeFileF(d + "/new", "abc");
       // 4294967296 has zeros in its low 32 bits, so a size cut to 32 bits would make this file
       // look empty instead of too large.
       sparseF(d + "/old", 0x100000000LL);
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nFile \"{dir}/old\" is too large: the limit is 2147483647 bytes."},

    {"AllPathsEmpty", opE::rebuild, [](const std::string&) {}, {"", "", ""},
     "\r\npbNewFileP is null or begins with a blank.\r\npbOldFileP is null or begins with a "
     "blank.\r\npbDeltaFileP is null or begins with a blank.\r\nNothing has been done."},
    {"InputsAbsentNewPresent", opE::rebuild,
     [](const std::string& d) { writeFileF(d + "/new", "x"); },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nCannot find file \"{dir}/old\".\r\nCannot find file \"{dir}/delta\".\r\nYou already "
     "have a file named \"{dir}/new\"."},
    {"NotADelta", opE::rebuild,
     [](const std::string& d) {
       writeFileF(d + "/old", randomBytesF(100, 4));
       writeFileF(d + "/delta", randomBytesF(100, 5));
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nFile \"{dir}/delta\" does not appear to be a delta file.\r\nNothing has been done."},
    {"MagicAlone", opE::rebuild,
     [](const std::string& d) {
       writeFileF(d + "/old", randomBytesF(100, 4));
       writeFileF(d + "/delta", magicF());
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nFile \"{dir}/delta\" does not appear to be a delta file.\r\nNothing has been done."},
    {"OtherOldFile", opE::rebuild,
     [](const std::string& d) {
       writeFileF(d + "/old", randomBytesF(999, 4));
       writeFileF(d + "/delta", deltaF(3, 1000));
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nDelta file \"{dir}/delta\" is derived from\r\nan OLD file that is 1000 bytes.  You have "
     "attempted\r\nto apply it to another file, which is 999 bytes.\r\nNothing has been done."},
    {"Version4", opE::rebuild,
     [](const std::string& d) {
       writeFileF(d + "/old", randomBytesF(999, 4));
       // OLD's size matches at 999, which leaves the version as the reason.
       writeFileF(d + "/delta", deltaF(4, 999));
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nDelta file \"{dir}/delta\" is in a format that\r\nI don't know how to read.\r\nNothing "
     "has been done."},
    {"DamagedDelta", opE::rebuild,
     [](const std::string& d) {
       writeFileF(d + "/old", randomBytesF(999, 4));
       writeFileF(d + "/delta", deltaF(3, 999, 250));   // the literal reaches beyond the pool
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nDelta file \"{dir}/delta\" is damaged.\r\nNothing has been done."},
    {"EmptyDelta", opE::rebuild,
     [](const std::string& d) {
       writeFileF(d + "/old", "abc");
       writeFileF(d + "/delta", "");
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"}, "\r\nFile \"{dir}/delta\" is empty."},
    {"EmptyOld", opE::rebuild,
     [](const std::string& d) {
       writeFileF(d + "/old", "");
       // The delta asks for an OLD of 0 bytes, so the sizes agree and the refusal is for the empty
       // file itself.
       writeFileF(d + "/delta", deltaF(3, 0));
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"}, "\r\nFile \"{dir}/old\" is empty."},
    {"DeltaOf4GiB", opE::rebuild,
     [](const std::string& d) {
       writeFileF(d + "/old", "abc");
       // The limit for a delta is higher than for NEW and OLD; this is one byte over it.
       sparseF(d + "/delta", 0x100000000LL);
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nFile \"{dir}/delta\" is too large: the limit is 4294967295 bytes."},
    {"OldOf2GiB", opE::rebuild,
     [](const std::string& d) {
       sparseF(d + "/old", 0x80000000LL);
       writeFileF(d + "/delta", deltaF(3, 0));
     },
     {"{dir}/new", "{dir}/old", "{dir}/delta"},
     "\r\nFile \"{dir}/old\" is too large: the limit is 2147483647 bytes."},
};

// Replaces "{dir}" until none is found, which ends only if dirP itself does not contain it. Text
// without the placeholder, such as "<null>", comes back unchanged.
std::string expandF(std::string s, const std::string& dirP) {
  for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dirP);
  return s;
}

class OpsRefusalTest : public opsFixtureC, public ::testing::WithParamInterface<refusalS> {
 protected:
  // The strings in arg must live until the call returns, because pbArg points into them. Each
  // pointer is taken after its string has been assigned.
  uint32_t callF(ULONG fQuietP) {
    const refusalS& r = GetParam();
    std::string arg[3];
    const char* pbArg[3];
    for (int i = 0; i < 3; ++i) {
      arg[i] = expandF(r.apbArg[i], dir);
      pbArg[i] = arg[i] == "<null>" ? nullptr : arg[i].c_str();
    }
    return r.op == opE::delta ? vlmGetDeltaF(pbArg[0], pbArg[1], pbArg[2], 0, fQuietP)
                              : vlmGetNewF(pbArg[0], pbArg[1], pbArg[2], fQuietP);
  }
};

TEST_P(OpsRefusalTest, RefusesWithItsMessagesAndTouchesNothing) {
  GetParam().pSetupF(dir);
  const snapshotT before = snapshotF();

  EXPECT_EQ(callF(0), 1u);
  EXPECT_EQ(consoleF(), expandF(GetParam().pbTold, dir));
  EXPECT_EQ(snapshotF(), before);

  // The second call meets the same files because the first changed none, so it is refused again
  // and must add nothing to the console.
  const size_t cbTold = consoleF().size();
  EXPECT_EQ(callF(1), 1u);
  EXPECT_EQ(consoleF().size(), cbTold) << "quiet: nothing shown";
  EXPECT_EQ(snapshotF(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, OpsRefusalTest, ::testing::ValuesIn(aRefusal),
                         [](const auto& infoP) {
                           return std::string(infoP.param.op == opE::delta ? "Delta" : "Rebuild") +
                                  infoP.param.pbName;
                         });

}  // namespace
}  // namespace opsTest
