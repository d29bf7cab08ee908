/*
 * Checks how a condition becomes a bit in a flag word and a message, and where that message goes.
 * The process type decides the outlet: 3 leads to a message box, the other types tried to the
 * console. The platform seam stands in for both outlets and records what reached them, so a test
 * sets the type or the button result first, makes the call, then compares the records. Failed
 * argument checks end the process and are therefore run as death tests.
 */
#include "ops/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os2/seam.h"

namespace {

const byteT* textF(const char* pbP) { return reinterpret_cast<const byteT*>(pbP); }

class FlagsTest : public ::testing::Test {
 protected:
  // The seam's state is shared by the whole process, so it is reset before and after a test; the
  // capture is switched on after the reset.
  void SetUp() override {
    seam::resetF();
    seam::captureConsoleF(true);
  }
  void TearDown() override { seam::resetF(); }
};

// One call of flagF: the word before, the arguments, then the word expected after and whether the
// text is shown.
struct flagCaseS {
  ULONG flagsBefore, bit, fQuiet;
  LONG condition;
  ULONG flagsAfter;
  bool fShown;
};

// Quiet holds back the text but not the bit. In the last row position 33 counts as 1, whose value
// 2 is already set, so the word stays 2.
TEST_F(FlagsTest, FlagSetsTheBitAndShowsUnlessQuiet) {
  const flagCaseS aCases[] = {
      {0, 0, 0, 0, 0, false},                  // no condition: nothing at all
      {0, 0, 1, 0, 0, false},
      {4, 3, 0, 0, 4, false},
      {0, 0, 0, 1, 1, true},
      {0, 0, 1, 1, 1, false},                  // quiet: the bit, no text
      {0, 5, 0, -7, 0x20, true},               // any non-zero condition holds
      {1, 0, 0, 1, 1, true},                   // the same bit twice stays one bit
      {0, 31, 0, 1, 0x80000000u, true},
      {0, 32, 0, 1, 1, true},                  // positions are taken modulo 32
      {2, 33, 1, 1, 2, false},
  };
  for (const flagCaseS& c : aCases) {
    SCOPED_TRACE(testing::Message() << "bit " << c.bit << " condition " << c.condition);
    // Clears the console between rows, so that the comparison sees the text of this row alone.
    seam::resetF();
    seam::captureConsoleF(true);
    ULONG flags = c.flagsBefore;
    flagF(&flags, c.bit, c.fQuiet, c.condition, textF("\r\nmsg"));
    EXPECT_EQ(flags, c.flagsAfter);
    EXPECT_EQ(seam::consoleF(), c.fShown ? "\r\nmsg" : "");
  }
}

TEST_F(FlagsTest, TellShowsUnlessQuiet) {
  tellF(1, textF("hidden"));
  tellF(0, textF("shown"));
  EXPECT_EQ(seam::consoleF(), "shown");
  EXPECT_TRUE(seam::boxesF().empty());
}

// Tries the neighbours on both sides of 3, so a test for "at least 3" would fail at 4.
TEST_F(FlagsTest, OnlyProcessTypeThreeIsPresentationManager) {
  for (ULONG type : {0u, 1u, 2u, 3u, 4u}) {
    seam::fixProcessTypeF(type);
    EXPECT_EQ(isPmProcessF(), type == 3) << "type " << type;
  }
}

// The first text is meant for the console, the second for the box. A null one is replaced by the
// other, but the outlet stays: type 0 with a null first text puts "box" on the console.
TEST_F(FlagsTest, ShowPicksTheOutletAndTakesTheOtherTextWhenOneIsNull) {
  struct rowS {
    ULONG type;
    const char* pbC;
    const char* pbP;
    std::string console;
    std::vector<std::string> boxes;
  } aRows[] = {
      {0, "console", "box", "console", {}},
      {0, nullptr, "box", "box", {}},
      {2, "console", nullptr, "console", {}},
      {3, "console", "box", "", {"box"}},
      {3, "console", nullptr, "", {"console"}},
  };
  for (const rowS& row : aRows) {
    seam::resetF();
    seam::captureConsoleF(true);
    seam::fixProcessTypeF(row.type);
    showF(row.pbC ? textF(row.pbC) : nullptr, row.pbP ? textF(row.pbP) : nullptr);
    EXPECT_EQ(seam::consoleF(), row.console);
    EXPECT_EQ(seam::boxesF(), row.boxes);
  }
}

// Both calls reach the box list in call order, with the leading line break kept, and the bit is
// set as on the console.
TEST_F(FlagsTest, MessagesInAPresentationManagerProcessGoToABox) {
  seam::fixProcessTypeF(3);
  ULONG flags = 0;
  flagF(&flags, 0, 0, 1, textF("\r\nCannot find file \"a\"."));
  tellF(0, textF("done"));
  EXPECT_EQ(seam::boxesF(), (std::vector<std::string>{"\r\nCannot find file \"a\".", "done"}));
  EXPECT_EQ(seam::consoleF(), "");
  EXPECT_EQ(flags, 1u);
}

// Needs no check of a result: a refused button would end the test program, as 0 does in the death
// test below.
TEST_F(FlagsTest, AnyButtonResultIsAccepted) {
  seam::answerBoxF(MBID_ERROR);
  messageBoxF(textF("text"));
  EXPECT_EQ(seam::boxesF(), (std::vector<std::string>{"text"}));
}

// EXPECT_EXIT runs its statement in a child process and matches the child's standard error against
// a regular expression, hence the escaped parentheses; (.|\r|\n)* lets a match run across lines.
TEST(FlagsDeathTest, ChecksOfShowAndMessageBox) {
  EXPECT_EXIT(showF(nullptr, nullptr), ::testing::ExitedWithCode(70),
              "0168\\(6\\)(.|\\r|\\n)*1\\(0x1\\) == !pbPP && !pbCP");
  EXPECT_EXIT(messageBoxF(nullptr), ::testing::ExitedWithCode(70),
              "0140\\(6\\)(.|\\r|\\n)*1\\(0x1\\) == !pbP\r\n");
  // The answer 0 is set inside the statement, so it stays in the child and does not reach later
  // tests.
  EXPECT_EXIT(
      {
        seam::resetF();
        seam::answerBoxF(0);
        messageBoxF(textF("text"));
      },
      ::testing::ExitedWithCode(70),
      "0140\\(7\\)(.|\\r|\\n)*1\\(0x1\\) == !WinMessageBox\\( \\(HWND\\)1 , 0 , \\(PSZ\\)pbP , "
      "\\(PSZ\\)\"\" , 0 , 0x0000 \\)");
}

}  // namespace
