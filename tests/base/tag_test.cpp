// Tags and the system information blocks.

#include <string>
#include <thread>

#include "base/newdel.h"
#include "base/tag.h"
#include "fixture.h"

namespace {

// Checks the text tagF builds and the process and thread blocks it draws on, with clock and
// identifiers pinned so that whole strings can be compared. SetUp fixes the moment; each tag test
// then fixes the identifiers before asking for a tag. The death tests expect exit code 70 and a
// message holding the failed value in decimal and hex.
class TagTest : public baseFixtureC {
 protected:
  void SetUp() override {
    baseFixtureC::SetUp();
    DATETIME dt{};
    dt.year = 1996;
    dt.month = 7;
    dt.day = 4;
    dt.hours = 13;
    dt.minutes = 5;
    dt.seconds = 9;
    dt.hundredths = 42;
    seam::fixDateTimeF(dt);
  }
};
class TagConcurrencyTest : public TagTest {};
// GoogleTest runs suites whose names end in DeathTest before the others, so the suffix matters.
class TagDeathTest : public TagTest {};

std::string tagTextF() {
  byteT* pb = nullptr;
  // The pointer must be null on entry: tagF reports any other value and exits. The caller frees
  // the buffer, here after copying the text.
  tagF(&pb);
  std::string text(reinterpret_cast<const char*>(pb));
  deleteF(pb);
  return text;
}

TEST_F(TagTest, FirstThreadWithHexIdentifiers) {
  seam::fixIdsF(0x1a, 0x2b, 0);
  // The literals are split because a hex escape takes every hex digit after it: "\xDB1a" would be
  // one escape.
  EXPECT_EQ(tagTextF(), "960704.130509.42\xDB" "1a\xDB" "2b\xDB" "1\xDB");
  EXPECT_EQ(threadInfoF()->tib_ptib2->tib2_ultid, 1u);
  EXPECT_EQ(processInfoF()->pib_ulpid, 0x2bu);
  EXPECT_EQ(processInfoF()->pib_ulppid, 0x1au);
  EXPECT_NE(processInfoF()->pib_ultype, 3u);
}

// Two tags of the same moment on two threads differ only in the thread identifier.
TEST_F(TagConcurrencyTest, TagsOfTwoThreadsDifferOnlyInTheThread) {
  // 26 and 43 are 0x1a and 0x2b, which the prefix below shows in hex.
  seam::fixIdsF(26, 43, 0);
  const std::string tagMain = tagTextF();
  std::string tagOther;
  ULONG tidOther = 0;
  std::thread([&] {
    tagOther = tagTextF();
    // Read inside the thread, since the block describes the calling thread; join makes both
    // results ready for the checks.
    tidOther = threadInfoF()->tib_ptib2->tib2_ultid;
  }).join();
  ASSERT_NE(tidOther, 1u);
  const std::string prefix = "960704.130509.42\xDB" "1a\xDB" "2b\xDB";
  EXPECT_EQ(tagMain, prefix + "1\xDB");
  char pbTid[16];
  snprintf(pbTid, sizeof pbTid, "%x", tidOther);
  EXPECT_EQ(tagOther, prefix + pbTid + "\xDB");
}

TEST_F(TagDeathTest, FullVariableIsReported) {
  byteT b = 0;
  byteT* pb = &b;
  // A regular expression, because the reported address changes from run to run.
  EXPECT_EXIT(tagF(&pb), ::testing::ExitedWithCode(70),
              "at 0111\\(7\\) of delta dated: \r\n\r\n[0-9]+\\(0x[0-9a-f]+\\) == pbTagP\r\n");
}

TEST_F(TagDeathTest, MissingVariableIsReported) {
  EXPECT_EXIT(tagF(nullptr), ::testing::ExitedWithCode(70),
              literalF("at 0111(6) of delta dated: \r\n\r\n1(0x1) == !pbTagP\r\n"));
}

TEST_F(TagDeathTest, InformationBlockFailureIsReported) {
  // The failure is set inside the statement, so it takes effect only in the child process.
  EXPECT_EXIT(
      {
        seam::failF("DosGetInfoBlocks", ERROR_INVALID_PARAMETER);
        processInfoF();
      },
      ::testing::ExitedWithCode(70),
      literalF("at 0052(11) of delta dated: \r\n\r\n87(0x57) == DosGetInfoBlocks( &pTib , &pPib )"));
  EXPECT_EXIT(
      {
        seam::failF("DosGetInfoBlocks", ERROR_INVALID_PARAMETER);
        threadInfoF();
      },
      ::testing::ExitedWithCode(70), literalF("at 0053(11) of delta dated: "));
}

}  // namespace
