// The text builder, the date-time stamp and lower-casing.

#include <cstring>
#include <functional>
#include <string>

#include "base/string.h"
#include "fixture.h"

namespace {

class StringTest : public baseFixtureC {};
class StringDeathTest : public baseFixtureC {
 protected:
  void SetUp() override {
    baseFixtureC::SetUp();
    // The clock is fixed after the base SetUp, because that one resets the seam.
    seam::fixDateTimeF(dateTimeExampleF());
  }
};

// Extracts the builder's text and gives the block back.
std::string textF(stringC& stringP) {
  // The variable must be null on entry, since extractF ends the process with a report when it is
  // given a full one.
  byteT* pb = nullptr;
  stringP.extractF(pb);
  // The text is copied up to its first NUL before the block goes back, so the returned string does
  // not depend on the block.
  std::string text(reinterpret_cast<const char*>(pb));
  deleteF(pb);
  return text;
}

DATETIME dateTimeF(USHORT yearP, UCHAR monthP, UCHAR dayP, UCHAR hoursP, UCHAR minutesP,
                   UCHAR secondsP, UCHAR hundredthsP) {
  DATETIME dt{};
  dt.year = yearP;
  dt.month = monthP;
  dt.day = dayP;
  dt.hours = hoursP;
  dt.minutes = minutesP;
  dt.seconds = secondsP;
  dt.hundredths = hundredthsP;
  return dt;
}

TEST_F(StringTest, NewBuilderGivesOneNul) {
  stringC string;
  byteT* pb = nullptr;
  string.extractF(pb);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb[0], 0);
  deleteF(pb);
  EXPECT_EQ(string.radix, 16u);
  EXPECT_EQ(string.radixLag, 16u);
}

TEST_F(StringTest, TextsAppendInOrder) {
  stringC string;
  // A null pointer and an empty text both add nothing and leave the chain of calls usable. The
  // cast gives the null a type, so that the text overload is chosen.
  string.appendF("\r\nab").appendF(static_cast<const char*>(nullptr)).appendF("").appendF("c");
  const byteT pbHigh[] = {0xDB, 0xC4, 0x01, 0xFF, 0};
  string.appendF(pbHigh);
  EXPECT_EQ(textF(string), "\r\nabc\xDB\xC4\x01\xFF");
  // The count covers text bytes only: 4 from "\r\nab", 1 from "c" and 4 high bytes make 9, without
  // the closing NULs.
  EXPECT_EQ(string.chain.cntF(), 9u);
  // Extracting keeps the text; clearing empties it.
  EXPECT_EQ(textF(string), "\r\nabc\xDB\xC4\x01\xFF");
  string.clearF();
  EXPECT_EQ(textF(string), "");
  string.appendF("again");
  EXPECT_EQ(textF(string), "again");
}

struct numberCaseS {
  ULONG radix;   // 0: the builder as constructed
  bool fSigned;
  // Wide enough for both 0xFFFFFFFF and INT32_MIN; the test narrows it to ULONG or LONG according
  // to fSigned.
  int64_t value;
  const char* pbText;
};
// "Radix10SignedMinus1": the radix (0 for the builder's own), the signedness and the text.
std::string numberNameF(const numberCaseS& caseP) {
  std::string s = "Radix" + std::to_string(caseP.radix) + (caseP.fSigned ? "Signed" : "Unsigned");
  // Test names may hold only letters, digits and underscores, so a minus sign is spelled out: "-9"
  // in radix 8 gives Radix8SignedMinus9.
  for (const char* pb = caseP.pbText; *pb; ++pb) s += *pb == '-' ? std::string("Minus") : std::string(1, *pb);
  return s;
}
void PrintTo(const numberCaseS& caseP, std::ostream* pOsP) { *pOsP << numberNameF(caseP); }

class StringNumberTest : public StringTest, public ::testing::WithParamInterface<numberCaseS> {};

TEST_P(StringNumberTest, Formats) {
  const numberCaseS& c = GetParam();
  stringC string;
  // Zero must not be passed on here, because radixF(0) is the call that undoes a radix.
  if (c.radix) string.radixF(c.radix);
  if (c.fSigned) {
    string.appendF(static_cast<LONG>(c.value));
  } else {
    string.appendF(static_cast<ULONG>(c.value));
  }
  EXPECT_EQ(textF(string), c.pbText);
}

// Of these radixes only 16, which is also the initial one, changes the digits: 2, 8 and 36 are
// accepted but still print decimal, so 35 in radix 36 stays "35". In radix 16 a negative LONG
// shows its 32-bit pattern without a sign, hence "ffffffff" for -1 and "80000000" for INT32_MIN.
INSTANTIATE_TEST_SUITE_P(Cases, StringNumberTest,
                         ::testing::Values(numberCaseS{0, false, 255, "ff"},
                                           numberCaseS{10, false, 255, "255"},
                                           numberCaseS{0, true, -1, "ffffffff"},
                                           numberCaseS{10, true, -1, "-1"},
                                           numberCaseS{0, false, 0, "0"},
                                           numberCaseS{10, false, 0xFFFFFFFF, "4294967295"},
                                           numberCaseS{10, true, INT32_MIN, "-2147483648"},
                                           numberCaseS{16, true, INT32_MIN, "80000000"},
                                           numberCaseS{2, false, 5, "5"},
                                           numberCaseS{8, true, -9, "-9"},
                                           numberCaseS{36, false, 35, "35"}),
                         [](const auto& infoP) { return numberNameF(infoP.param); });

TEST_F(StringTest, RadixUndoesOneLevel) {
  stringC string;
  // Only one earlier radix is remembered. After 10 and then 16 the remembered one is 10, so the
  // first zero brings back 10.
  string.radixF(10).radixF(16).radixF(0);
  EXPECT_EQ(string.radix, 10u);
  // A second zero stays at 10 and does not reach back to the initial 16.
  string.radixF(0);
  EXPECT_EQ(string.radix, 10u);
  // The value 26 tells the two radixes apart, as it would read "1a" in radix 16.
  string.radixF(0).appendF(ULONG{26});
  EXPECT_EQ(textF(string), "26");
}

TEST_F(StringTest, DateTimePiece) {
  seam::fixDateTimeF(dateTimeF(1996, 4, 9, 14, 5, 9, 7));
  stringC string;
  // Here dateTime is an argument of its own and no text, which is why it is replaced by the stamp
  // of the fixed clock.
  string.appendF("<").appendF(dateTime).appendF(">");
  EXPECT_EQ(textF(string), "<960409.140509.07>");
  // Texts are their bytes, whatever they read: a path named "!dateTime" stays that name.
  for (const char* pb : {"!dateTime", "!DateTime", " !dateTime", "!dateTim", "dateTime"}) {
    stringC other;
    other.appendF(pb);
    EXPECT_EQ(textF(other), pb);
  }
}

TEST_F(StringTest, DateTimeStamp) {
  // The stamp keeps the last two digits of the year and pads each field to two digits, so 2000
  // starts with "00" and hundredths of 0 end as "00".
  struct {
    DATETIME dt;
    const char* pbStamp;
  } const cases[] = {
      {dateTimeF(2000, 1, 1, 0, 0, 0, 0), "000101.000000.00"},
      {dateTimeF(1996, 7, 4, 13, 5, 9, 42), "960704.130509.42"},
      {dateTimeF(2026, 12, 31, 23, 59, 59, 99), "261231.235959.99"},
  };
  for (const auto& c : cases) {
    // The clock is set anew for each case before the stamp is taken, as dateTimeStampF gets its
    // time from the seam and not from an argument.
    seam::fixDateTimeF(c.dt);
    byteT* pb = nullptr;
    dateTimeStampF(pb);
    ASSERT_NE(pb, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(pb), c.pbStamp);
    deleteF(pb);
  }
}

struct stringFaultS {
  const char* pbName;
  std::function<void()> fn;
  // The source name and line below are those the report prints, fixed texts and numbers that the
  // cases must match exactly, such as STRING08(7).
  const char* pbSource;
  ULONG line;
  const char* pbExpression;
};
void PrintTo(const stringFaultS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class StringFaultDeathTest : public StringDeathTest,
                             public ::testing::WithParamInterface<stringFaultS> {};

TEST_P(StringFaultDeathTest, EndsWithItsReport) {
  const stringFaultS& c = GetParam();
  // A full variable shows its pointer, whose value is not known in advance.
  const std::string re = literalF("at " + std::string(c.pbSource) + "(" + std::to_string(c.line) +
                                  ") of delta dated: \r\n\r\n") +
                         "-?[0-9]+\\(0x[0-9a-f]+\\) == " + literalF(c.pbExpression) + "\r\n";
  // The failing call runs in a child process, so its exit with code 70 does not end the test
  // program. The expression is not anchored and may match anywhere in standard error.
  EXPECT_EXIT(c.fn(), ::testing::ExitedWithCode(70), re);
}

// Serves only as a non-null address for the full-variable cases. It is static storage and must
// never be handed to deleteF.
byteT pbSomeBlock[1];

// The radix cases sit just outside the accepted range: 1 and 37 are reported, while 2 and 36 pass
// in the number cases above. Each has its own line number, so the two checks cannot be mistaken
// for each other.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringFaultDeathTest,
    ::testing::Values(stringFaultS{"RadixOne", [] { stringC().radixF(1); }, "STRING08", 7,
                                   "radixP == 1"},
                      stringFaultS{"Radix37", [] { stringC().radixF(37); }, "STRING08", 8,
                                   "radixP > 36"},
                      stringFaultS{"ExtractIntoFullVariable",
                                   [] {
                                     byteT* pb = pbSomeBlock;
                                     stringC().extractF(pb);
                                   },
                                   "STRING12", 7, "pbP"},
                      stringFaultS{"StampIntoFullVariable",
                                   [] {
                                     byteT* pb = pbSomeBlock;
                                     dateTimeStampF(pb);
                                   },
                                   "0030", 7, "pbP"}),
    [](const auto& infoP) { return std::string(infoP.param.pbName); });

}  // namespace
