// The REXX entry points called as the interpreter calls them, for what a script cannot see:
// the usage texts that come with error 40, and the result buffer's size. The rest is tested
// through Regina (tests/rexx).
#include <cstring>

#include "ops/fixture.h"

namespace opsTest {
namespace {

// Calls the two entry points directly with hand-built counted strings and checks the return code,
// the result buffer, the console and the directory. A return of 1 stands for an incorrect call:
// one test checks that the usage text comes with it, the other that a buffer without enough room
// is left alone. Both create NEW and OLD first, so a delta would appear if the work were done.
class OpsRexxTest : public opsFixtureC {};

TEST_F(OpsRexxTest, WrongShapeGivesTheUsageTextAndDoesNothing) {
  writeFileF(pathF("old"), randomBytesF(100, 1));
  writeFileF(pathF("new"), randomBytesF(100, 2));
  std::string a[6] = {pathF("new"), pathF("old"), pathF("delta"), "0", "0", "0"};
  vlmRxStringS args[6];
  // The records point into the strings of a, which must stay alive and unchanged during the calls.
  // The sixth is there for the call with a count of 6.
  for (int i = 0; i < 6; ++i) args[i] = {a[i].size(), a[i].data()};
  const std::string usageDelta =
      "Five parameters are required: pbNewFileP , pbOldFileP , pbDeltaFileP , authorIdP , fQuietP.";
  const std::string usageNew =
      "Four parameters are required: pbNewFileP , pbOldFileP , pbDeltaFileP , fQuietP.";
  ASSERT_EQ(usageDelta.size(), 91u);
  ASSERT_EQ(usageNew.size(), 79u);
  char buffer[256];
  // Takes a fresh record each time, since the call replaces the room in strlength with the text's
  // length. args is captured by reference, so a later change to it is seen.
  auto deltaF = [&](unsigned long cntP) {
    vlmRxStringS r = {sizeof buffer, buffer};
    unsigned long rc = rexxVlmGetDeltaF("rexxVlmGetDeltaF", cntP, args, "SESSION", &r);
    return std::make_pair(rc, std::string(r.strptr, r.strlength));
  };
  auto newF = [&](unsigned long cntP) {
    vlmRxStringS r = {sizeof buffer, buffer};
    unsigned long rc = rexxVlmGetNewF("rexxVlmGetNewF", cntP, args, "SESSION", &r);
    return std::make_pair(rc, std::string(r.strptr, r.strlength));
  };
  for (unsigned long cnt : {0ul, 4ul, 6ul}) EXPECT_EQ(deltaF(cnt), std::make_pair(1ul, usageDelta));
  for (unsigned long cnt : {3ul, 5ul}) EXPECT_EQ(newF(cnt), std::make_pair(1ul, usageNew));
  // The count is now right, but a null pointer among the arguments is treated like a wrong count.
  args[2].strptr = nullptr;   // omitted
  EXPECT_EQ(deltaF(5), std::make_pair(1ul, usageDelta));
  EXPECT_EQ(newF(4), std::make_pair(1ul, usageNew));
  EXPECT_FALSE(std::filesystem::exists(pathF("delta")));
  EXPECT_EQ(consoleF(), "");
}

TEST_F(OpsRexxTest, ResultBufferTooSmallIsAnIncorrectCallAndDoesNothing) {
  writeFileF(pathF("old"), randomBytesF(100, 1));
  writeFileF(pathF("new"), randomBytesF(100, 2));
  std::string a[5] = {pathF("new"), pathF("old"), pathF("delta"), "0", "1"};
  vlmRxStringS args[5];
  for (int i = 0; i < 5; ++i) args[i] = {a[i].size(), a[i].data()};
  char buffer[256];
  // 91 is exactly the length of the delta's usage text, without a terminator, and is still too
  // small.
  for (unsigned long cbRoom : {0ul, 2ul, 91ul}) {
    vlmRxStringS result = {cbRoom, buffer};
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(rexxVlmGetDeltaF("rexxVlmGetDeltaF", 5, args, "SESSION", &result), 1u);
    EXPECT_EQ(buffer[0], '#') << "nothing written into a buffer of " << cbRoom;
    EXPECT_FALSE(std::filesystem::exists(pathF("delta")));
    EXPECT_EQ(rexxVlmGetNewF("rexxVlmGetNewF", 4, args, "SESSION", &result), 1u);
  }
  vlmRxStringS noBuffer = {256, nullptr};
  EXPECT_EQ(rexxVlmGetNewF("rexxVlmGetNewF", 4, args, "SESSION", &noBuffer), 1u);
  EXPECT_EQ(rexxVlmGetDeltaF("rexxVlmGetDeltaF", 5, args, "SESSION", nullptr), 1u);

  // The same arguments succeed with 256 bytes, so the refusals above came from the buffer.
  vlmRxStringS result = {256, buffer};
  EXPECT_EQ(rexxVlmGetDeltaF("rexxVlmGetDeltaF", 5, args, "SESSION", &result), 0u);
  EXPECT_EQ(std::string(result.strptr, result.strlength), "ok");
  // The terminator follows the text but is not counted in strlength, which is 2.
  EXPECT_EQ(buffer[2], '\0');
}

}  // namespace
}  // namespace opsTest
