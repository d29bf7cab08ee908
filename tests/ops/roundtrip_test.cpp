// Make a delta from real files, rebuild NEW from it, and compare: bytes, messages, the delta's
// header, and the dates, times and attributes that the rebuilt file gets back.
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include "delta/builder.h"
#include "ops/fixture.h"

namespace opsTest {
namespace {

// Builds pairs of OLD and NEW files, runs vlmGetDeltaF and then vlmGetNewF on them, and compares
// what comes out. The first group takes its pairs from a table of shapes and also checks the delta
// against one that deltaFromPBF builds in memory. Some status tests change NEW or the delta
// between the two calls, so that what the rebuilt file gets can be traced to the delta's record.
// The console text accumulates during a test, so what came before the second call is noted and set
// aside.
struct shapeS {
  const char* pbName;
  // A plain function pointer, so the lambdas in the table cannot capture. The result must differ
  // from OLD, because equal data is refused and no delta would be made.
  bytesT (*pNewF)(const bytesT& oldP);
  size_t cbOld;
};

// Test names and failure output show the case by its name.
void PrintTo(const shapeS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

// Changes one byte at everyP / 2 and then one every everyP bytes, keeping the length. XOR with a
// value other than zero changes the byte whatever it was. With 20000 bytes and 4000, the edits
// fall at 2000, 6000, 10000, 14000 and 18000. everyP must not be 0, or the loop would not advance.
bytesT withEditsF(const bytesT& oldP, size_t everyP) {
  bytesT s = oldP;
  for (size_t i = everyP / 2; i < s.size(); i += everyP) s[i] = static_cast<char>(s[i] ^ 0x5A);
  return s;
}

// OldWithBytesInFront drops OLD's last byte, so both files have 1000 bytes and the contents are
// shifted by one. Shrunk cuts 4000 bytes out of the middle, and MovedBlocks puts OLD's three parts
// in reverse order. ManyLiteralRuns edits bytes 99, 298, 497 and so on, 2010 in total, with
// unchanged OLD bytes between them.
const shapeS aShape[] = {
    {"OneByte", [](const bytesT&) { return bytesT("x"); }, 100},
    {"EightBytes", [](const bytesT&) { return bytesT("abcdefgh"); }, 100},
    {"PrefixOfOld", [](const bytesT& o) { return o.substr(0, 9); }, 100},
    {"OldWithBytesAppended", [](const bytesT& o) { return o + "appended tail"; }, 5000},
    {"OldWithBytesInFront", [](const bytesT& o) { return bytesT("\x01").append(o, 0, 999); }, 1000},
    {"NothingShared", [](const bytesT&) { return randomBytesF(300, 99); }, 300},
    {"OldOfOneByte", [](const bytesT&) { return randomBytesF(1000, 98); }, 1},
    {"ScatteredEdits", [](const bytesT& o) { return withEditsF(o, 997); }, 100000},
    {"Shrunk", [](const bytesT& o) { return o.substr(0, 3000) + o.substr(7000); }, 10000},
    {"Zeros", [](const bytesT&) { return bytesT(5000, '\0'); }, 4000},
    {"MovedBlocks",
     [](const bytesT& o) { return o.substr(60000) + o.substr(20000, 40000) + o.substr(0, 20000); },
     100000},
    {"OneMebibyteEdited", [](const bytesT& o) { return withEditsF(o, 65521); }, 1 << 20},
    // Thousands of literal runs: the delta file gets them from NEW in more than one batch.
    {"ManyLiteralRuns", [](const bytesT& o) { return withEditsF(o, 199); }, 400000},
};

class OpsRoundTripTest : public opsFixtureC, public ::testing::WithParamInterface<shapeS> {};

TEST_P(OpsRoundTripTest, RebuildsNewByteForByteWithItsMessages) {
  const shapeS& shape = GetParam();
  // The size 4000 marks the Zeros row, whose OLD is zeros like its NEW of 5000 bytes. Another row
  // with that size would get zeros instead of random bytes.
  bytesT oldBytes = shape.cbOld == 4000 ? bytesT(4000, '\0') : randomBytesF(shape.cbOld, 7);
  bytesT newBytes = shape.pNewF(oldBytes);
  ASSERT_NE(newBytes, oldBytes);
  const std::string pbNew = pathF("new.bin"), pbOld = pathF("old.bin"), pbDelta = pathF("d.vlm"),
                    pbRebuilt = pathF("rebuilt.bin");
  writeFileF(pbNew, newBytes);
  writeFileF(pbOld, oldBytes);

  ASSERT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbDelta.c_str(), 0xA5A5F00Du, 0), 0u);
  const bytesT delta = readFileF(pbDelta);
  ASSERT_GE(delta.size(), 75u);
  EXPECT_EQ(delta.substr(0, deltaFormat::cbMagic), magicF());
  EXPECT_EQ(le32F(delta, deltaFormat::offVersion), 3u);
  EXPECT_EQ(le32F(delta, deltaFormat::offAuthorId), 0xA5A5F00Du);
  EXPECT_EQ(le32F(delta, deltaFormat::offOldSize), oldBytes.size());
  EXPECT_EQ(le32F(delta, deltaFormat::offNewSize), newBytes.size());
  {
    // Records and pool as the engine makes the delta whole (the status record aside).
    byteT* pbEngine = nullptr;
    ULONG cbEngine = 0;
    silentProgressC silent;
    // The engine gets an empty status record while the delta file carries NEW's own, so the
    // comparison below leaves that range out.
    ASSERT_EQ(deltaFromPBF(pbEngine, cbEngine, reinterpret_cast<const byteT*>(newBytes.data()),
                           static_cast<ULONG>(newBytes.size()), FILESTATUS3{},
                           reinterpret_cast<const byteT*>(oldBytes.data()),
                           static_cast<ULONG>(oldBytes.size()), 0xA5A5F00Du, silent),
              builtT::done);
    const bytesT engine(reinterpret_cast<const char*>(pbEngine), cbEngine);
    // The bytes are copied first, so the engine's block is released before a failed assertion
    // below can leave the test.
    deleteF(pbEngine);
    constexpr size_t offAfterStatus = deltaFormat::offStatus + deltaFormat::cbStatus;
    ASSERT_EQ(delta.size(), engine.size());
    EXPECT_EQ(delta.substr(0, deltaFormat::offStatus), engine.substr(0, deltaFormat::offStatus));
    EXPECT_TRUE(delta.compare(offAfterStatus, bytesT::npos, engine, offAfterStatus) == 0);
  }

  // Signed, because a delta can be larger than NEW: for OneByte, 1 minus at least 75 is -74 or
  // less. An unsigned difference would wrap.
  const long long cbSaved = static_cast<long long>(newBytes.size()) - static_cast<long long>(delta.size());
  const std::string console = consoleF();
  // rfind with position 0 tests for a prefix: a carriage return, eight blanks that wipe the line,
  // another carriage return, then the number.
  EXPECT_EQ(console.rfind("\r        \r" + std::to_string(newBytes.size()), 0), 0u)
      << "the first countdown line shows the NEW size";
  EXPECT_EQ(withoutCountdownF(console), std::to_string(cbSaved) + " bytes were eliminated.\r\nDelta file \"" +
                                            pbDelta + "\" has been constructed.\r\n");

  const std::string before = consoleF();
  ASSERT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 0), 0u);
  EXPECT_EQ(readFileF(pbRebuilt), newBytes);
  EXPECT_EQ(consoleF().substr(before.size()),
            "\r\n" + std::to_string(cbSaved) + " bytes were recovered.\r\nNew file \"" + pbRebuilt +
                "\" has been constructed.\r\n");
}

INSTANTIATE_TEST_SUITE_P(Shapes, OpsRoundTripTest, ::testing::ValuesIn(aShape),
                         [](const auto& infoP) { return std::string(infoP.param.pbName); });

class OpsStatusTest : public opsFixtureC {
 protected:
  // A local time with even seconds: the format keeps times to two seconds.
  static time_t localTimeF(int yearP, int monthP, int dayP, int hourP, int minuteP, int secondP) {
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so July 2003 becomes 103 and 6.
    t.tm_year = yearP - 1900;
    t.tm_mon = monthP - 1;
    t.tm_mday = dayP;
    t.tm_hour = hourP;
    t.tm_min = minuteP;
    t.tm_sec = secondP;
    // -1 lets mktime work out whether summer time holds at that date.
    t.tm_isdst = -1;
    return mktime(&t);
  }
  static void setTimesF(const std::string& pathP, time_t accessP, time_t writeP) {
    struct timespec ts[2] = {{accessP, 0}, {writeP, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, pathP.c_str(), ts, 0), 0);
  }
};

TEST_F(OpsStatusTest, DatesTimesAndReadOnlyComeBack) {
  const std::string pbNew = pathF("new.txt"), pbOld = pathF("old.txt"), pbDelta = pathF("d.vlm"),
                    pbRebuilt = pathF("rebuilt.txt");
  writeFileF(pbOld, randomBytesF(20000, 1));
  writeFileF(pbNew, withEditsF(readFileF(pbOld), 4000));
  // 52 is even, so the write time survives the two-second format and can be compared exactly
  // below.
  const time_t written = localTimeF(2003, 7, 14, 9, 26, 52);
  setTimesF(pbNew, localTimeF(2011, 12, 31, 23, 59, 58), written);
  ASSERT_EQ(chmod(pbNew.c_str(), 0444), 0);

  ASSERT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbDelta.c_str(), 1, 1), 0u);
  // Reading NEW may have moved its access time: the delta carries the time NEW had then.
  struct stat stNew;
  ASSERT_EQ(stat(pbNew.c_str(), &stNew), 0);
  // The delta must carry what NEW had, not what NEW has at rebuild time.
  ASSERT_EQ(chmod(pbNew.c_str(), 0644), 0);
  // Both times move one day on, so a rebuild that took its dates from NEW would show it.
  setTimesF(pbNew, written + 86400, written + 86400);
  ASSERT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 1), 0u);

  struct stat st;
  ASSERT_EQ(stat(pbRebuilt.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, written);
  // An access time set by a read may be odd: second 57 is kept as 56, and both halve to 28.
  EXPECT_EQ(st.st_atim.tv_sec / 2, stNew.st_atim.tv_sec / 2) << "kept to two seconds";
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only restored";
  EXPECT_EQ(readFileF(pbRebuilt), readFileF(pbNew));
}

TEST_F(OpsStatusTest, WritableNewStaysWritable) {
  const std::string pbNew = pathF("new"), pbOld = pathF("old"), pbDelta = pathF("d"),
                    pbRebuilt = pathF("r");
  writeFileF(pbOld, randomBytesF(3000, 2));
  writeFileF(pbNew, readFileF(pbOld) + "more");
  ASSERT_EQ(chmod(pbNew.c_str(), 0644), 0);
  ASSERT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbDelta.c_str(), 0, 1), 0u);
  ASSERT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 1), 0u);
  struct stat st;
  ASSERT_EQ(stat(pbRebuilt.c_str(), &st), 0);
  // Tests the owner's write bit alone, since the umask may take the others away.
  EXPECT_NE(st.st_mode & 0200, 0u);
}

// A version 2 delta, made by hand: literal "HELLO", OLD bytes 10 to 59, literal "xyz".
TEST_F(OpsStatusTest, OldFormatDeltaRebuildsAndSaysTheDateWasNotRestored) {
  const bytesT oldBytes = randomBytesF(200, 3);
  deltaFormat::draftS draft;
  draft.version = 2;
  draft.authorId = 77;
  draft.cbOld = 200;
  draft.cbNew = 58;
  // A negative source is a pool position, with -1 for position 0, so -6 is position 5, where "xyz"
  // starts. A source of 10 is an offset in OLD. The lengths 5, 50 and 3 add up to cbNew, 58.
  draft.aRecords = {{-1, 5}, {10, 50}, {-6, 3}};
  for (char c : std::string("HELLOxyz")) draft.abPool.push_back(static_cast<uint8_t>(c));
  const bytesT delta = deltaBytesF(draft);
  ASSERT_EQ(delta.size(), 75u);
  const std::string pbOld = pathF("old"), pbDelta = pathF("v2.vlm"), pbRebuilt = pathF("NEW.Out");
  writeFileF(pbOld, oldBytes);
  writeFileF(pbDelta, delta);
  const time_t before = time(nullptr);

  ASSERT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 0), 0u);
  EXPECT_EQ(readFileF(pbRebuilt), "HELLO" + oldBytes.substr(10, 50) + "xyz");
  // 58 bytes of NEW less 75 bytes of delta give -17.
  EXPECT_EQ(consoleF(), "\r\n-17 bytes were recovered.\r\nNew file \"" + pbRebuilt +
                            "\" has been constructed.\r\n\r\nFile date was not restored.  (Delta "
                            "file was an old format.)\r\n");
  struct stat st;
  ASSERT_EQ(stat(pbRebuilt.c_str(), &st), 0);
  EXPECT_GE(st.st_mtim.tv_sec, before - 1) << "keeps the dates that writing gave it";
}

// A status record that cannot go onto the rebuilt file leaves the file in place, and the user
// is told which case it was.
struct dateCaseS {
  const char* pbName;
  void (*pArrangeF)(bytesT& deltaP);   // changes the delta's status record, or arms the seam
  const char* pbWhy;
};

void PrintTo(const dateCaseS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class OpsStatusDateTest : public OpsStatusTest, public ::testing::WithParamInterface<dateCaseS> {};

TEST_P(OpsStatusDateTest, FileIsKeptAndTheReasonTold) {
  const std::string pbNew = pathF("new"), pbOld = pathF("old"), pbDelta = pathF("d"),
                    pbRebuilt = pathF("r");
  writeFileF(pbOld, randomBytesF(3000, 4));
  writeFileF(pbNew, withEditsF(readFileF(pbOld), 500));
  ASSERT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbDelta.c_str(), 0, 1), 0u);
  bytesT delta = readFileF(pbDelta);
  // Runs after the delta was made, so an armed failure meets the rebuild and not the making of the
  // delta.
  GetParam().pArrangeF(delta);
  std::filesystem::remove(pbDelta);
  writeFileF(pbDelta, delta);
  // The quiet call above still wrote its countdown, so the search has to start after it.
  const size_t cbBefore = consoleF().size();

  // The call still returns 0 when the date cannot be set; the message is what tells the user.
  ASSERT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 0), 0u);
  EXPECT_EQ(readFileF(pbRebuilt), readFileF(pbNew));
  const std::string told = consoleF().substr(cbBefore);
  EXPECT_NE(told.find(std::string("\" has been constructed.\r\n\r\nFile date was not restored.  (") +
                      GetParam().pbWhy + ")\r\n"),
            std::string::npos)
      << told;
}

constexpr size_t offStatus = 43;   // the version 3 status record: write date at +8, size at +12

// The cases are a size that disagrees with NEW, a date that does not exist, and a futimens call
// made to fail with EPERM while the delta stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpsStatusDateTest,
    ::testing::Values(
        dateCaseS{"SizeDiffers",
                  [](bytesT& d) { d[offStatus + 12] = static_cast<char>(d[offStatus + 12] + 1); },
                  "The date record in the delta file does not fit the new file."},
        // FDATE: day in bits 0-4, month in bits 5-8; month 13 with day 1.
        dateCaseS{"MonthThirteen",
                  [](bytesT& d) {
                    // The year field counts from 1980, so 20 is 2000. The sum 416 + 1 + 10240 is
                    // 10657, or 0x29A1, stored low byte first as A1 29.
                    const uint16_t fdate = (13u << 5) | 1u | (20u << 9);
                    d[offStatus + 8] = static_cast<char>(fdate & 0xFF);
                    d[offStatus + 9] = static_cast<char>(fdate >> 8);
                  },
                  "The date in the delta file is not a valid date."},
        dateCaseS{"SystemRefuses",
                  [](bytesT&) { seam::failCallF("futimens", EPERM); },
                  "The system did not let the date be set."}),
    [](const auto& infoP) { return std::string(infoP.param.pbName); });

TEST_F(OpsStatusTest, QuietCallsPrintNothingButTheCountdown) {
  const std::string pbNew = pathF("new"), pbOld = pathF("old"), pbDelta = pathF("d"),
                    pbRebuilt = pathF("r");
  writeFileF(pbOld, randomBytesF(5000, 5));
  writeFileF(pbNew, withEditsF(readFileF(pbOld), 700));
  ASSERT_EQ(vlmGetDeltaF(pbNew.c_str(), pbOld.c_str(), pbDelta.c_str(), 0, 1), 0u);
  const std::string console = consoleF();
  EXPECT_FALSE(console.empty()) << "the countdown is written whatever the quiet flag";
  EXPECT_EQ(withoutCountdownF(console), "");
  ASSERT_EQ(vlmGetNewF(pbRebuilt.c_str(), pbOld.c_str(), pbDelta.c_str(), 1), 0u);
  // The first call's countdown is still in the text, so equality means that the quiet rebuild
  // added nothing.
  EXPECT_EQ(consoleF(), console) << "rebuilding writes no countdown";
}

}  // namespace
}  // namespace opsTest

namespace opsTest {
namespace {

// Paths keep their case: New.Bin and new.bin are two files here, and messages name a path as
// it was given, drive letter included.
TEST_F(OpsStatusTest, DrivePathsKeepTheirCase) {
  writeFileF(driveC + "/old", randomBytesF(3000, 21));
  // The endings differ, so the comparison at the end tells which of the two files was read. On a
  // file system that ignores case they would be one file.
  writeFileF(driveC + "/New.Bin", readFileF(driveC + "/old") + "upper");
  writeFileF(driveC + "/new.bin", readFileF(driveC + "/old") + "lower");
  // Both C: and c: lead to driveC, while the rest of the path keeps its case.
  ASSERT_EQ(vlmGetDeltaF("C:\\New.Bin", "c:\\old", "C:\\D.vlm", 0, 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(driveC + "/D.vlm"));
  EXPECT_FALSE(std::filesystem::exists(driveC + "/d.vlm"));
  EXPECT_NE(consoleF().find("\r\nDelta file \"C:\\D.vlm\" has been constructed.\r\n"),
            std::string::npos);
  ASSERT_EQ(vlmGetNewF("c:\\Rebuilt", "C:\\old", "c:\\D.vlm", 1), 0u);
  EXPECT_EQ(readFileF(driveC + "/Rebuilt"), readFileF(driveC + "/New.Bin"));
}

}  // namespace
}  // namespace opsTest
