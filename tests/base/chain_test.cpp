// Chain and stack.

#include <functional>
#include <vector>

#include "base/chain.h"
#include "fixture.h"

namespace {

// Tests a ring of linked values and the stack of values that goes with it. The helpers walk or
// drain a ring into a vector, so a test can compare whole orders as well as single links. A tour
// is saved, stepped until 0 and restored, and the ring must not gain or lose links between save
// and restore. The death cases break such rules on purpose and compare the resulting report, on
// the console and in the log, with the expected text.
class ChainTest : public baseFixtureC {};
class ChainDeathTest : public baseFixtureC {
 protected:
  void SetUp() override {
    baseFixtureC::SetUp();
    // A report carries the date and time, so the clock is fixed at the moment the expected text
    // spells as 1996.7.4:9.5.3.7.
    seam::fixDateTimeF(dateTimeExampleF());
  }
};

// A whole tour under the chain's baton, as its users run it.
std::vector<poT> tourF(chainC& chainP) {
  std::vector<poT> values;
  chainP.grabF();
  chainP.saveTourF();
  // stepLeftF moves before it returns a value, so the link under the cursor comes last: with the
  // cursor on 3, the tour gives 1, 2, 3.
  for (poT po; (po = chainP.stepLeftF()) != 0;) values.push_back(po);
  chainP.restoreTourF();
  chainP.releaseF();
  return values;
}

// Drains the chain. The 0 that ends the loop cannot be a stored value, because insertF refuses 0.
std::vector<poT> emptyF(chainC& chainP) {
  std::vector<poT> values;
  for (poT po; (po = chainP.removeF()) != 0;) values.push_back(po);
  return values;
}

TEST_F(ChainTest, EmptyChain) {
  chainC chain(1);
  EXPECT_EQ(chain.removeF(), 0u);
  EXPECT_EQ(chain.stepLeftF(), 0u);
  EXPECT_EQ(chain.pTourStart, nullptr);
  EXPECT_EQ(chain.cntF(), 0u);
  // Saving on an empty chain still pushes an entry, so that the restore below has one to pop and
  // both stacks end at 0.
  chain.saveTourF();
  EXPECT_EQ(chain.stackPCursor.cntF(), 1u);
  chain.restoreTourF();
  EXPECT_EQ(chain.pCursor, nullptr);
  EXPECT_EQ(chain.pTourStart, nullptr);
  EXPECT_EQ(chain.stackPCursor.cntF(), 0u);
  EXPECT_EQ(chain.stackPTourStart.cntF(), 0u);
}

TEST_F(ChainTest, OneLink) {
  chainC chain(0);
  chain.insertF(42);
  EXPECT_EQ(chain.pCursor->pLeft, chain.pCursor);
  EXPECT_EQ(chain.pCursor->pRight, chain.pCursor);
  EXPECT_EQ(tourF(chain), std::vector<poT>{42});
  EXPECT_EQ(emptyF(chain), std::vector<poT>{42});
  EXPECT_EQ(chain.pCursor, nullptr);
}

TEST_F(ChainTest, CursorFollowsInsertion) {
  chainC chain(1);
  for (poT po : {1, 2, 3}) chain.insertF(po);
  linkS* pLinkOf3 = chain.pCursor;
  EXPECT_EQ(pLinkOf3->po, 3u);
  EXPECT_EQ(tourF(chain), (std::vector<poT>{1, 2, 3}));
  EXPECT_EQ(chain.pCursor, pLinkOf3);
  EXPECT_EQ(chain.pTourStart, nullptr);
  // Ring invariants.
  linkS* p = chain.pCursor;
  for (int i = 0; i < 3; ++i, p = p->pRight) {
    EXPECT_EQ(p->pRight->pLeft, p);
    EXPECT_EQ(p->pLeft->pRight, p);
  }
  // Removal takes the cursor's link and moves the cursor to its right neighbour, hence 3, then 2,
  // then 1.
  EXPECT_EQ(chain.removeF(), 3u);
  EXPECT_EQ(chain.pCursor->po, 2u);
  EXPECT_EQ(emptyF(chain), (std::vector<poT>{2, 1}));
  EXPECT_EQ(chain.cntF(), 0u);
  EXPECT_EQ(chain.removeF(), 0u);
}

// New links go in to the left of the cursor, which here stays on 1. Leftward the ring reads 3, 2,
// 1, while removal moves right and gives 1, 2, 3.
TEST_F(ChainTest, CursorStaysOnTheFirstLink) {
  chainC chain(0);
  for (poT po : {1, 2, 3}) chain.insertF(po);
  EXPECT_EQ(chain.pCursor->po, 1u);
  EXPECT_EQ(tourF(chain), (std::vector<poT>{3, 2, 1}));
  EXPECT_EQ(chain.cntF(), 3u);
  EXPECT_EQ(emptyF(chain), (std::vector<poT>{1, 2, 3}));
}

// Tours nest: saving keeps the running tour's marker, so an inner tour runs on to the end of the
// outer one, and restoring brings the outer tour back where it stood.
TEST_F(ChainTest, NestedToursResume) {
  chainC chain(1);
  const poT poBig = poT{1} << 40;   // pointer-width values
  for (poT po : {poT{1}, poT{2}, poBig}) chain.insertF(po);
  chain.grabF();
  chain.saveTourF();
  EXPECT_EQ(chain.stepLeftF(), 1u);
  // The inner tour starts from 1, where the outer one stands, and stops after poBig instead of
  // going round to 1 again.
  EXPECT_EQ(tourF(chain), (std::vector<poT>{2, poBig}));
  EXPECT_EQ(chain.pCursor->po, 1u);
  EXPECT_EQ(chain.stepLeftF(), 2u);
  EXPECT_EQ(chain.stepLeftF(), poBig);
  EXPECT_EQ(chain.stepLeftF(), 0u);
  chain.restoreTourF();
  chain.releaseF();
  EXPECT_EQ(emptyF(chain).size(), 3u);
}

TEST_F(ChainTest, StackIsLastInFirstOut) {
  stackC stack;
  const poT poBig = ~poT{0};
  stack.pushF(1);
  stack.pushF(0);
  stack.pushF(poBig);
  EXPECT_EQ(stack.cntF(), 3u);
  EXPECT_EQ(stack.popF(), poBig);
  EXPECT_EQ(stack.popF(), 0u);   // a pushed 0 looks like an empty stack; the count tells
  EXPECT_EQ(stack.cntF(), 1u);
  EXPECT_EQ(stack.popF(), 1u);
  EXPECT_EQ(stack.cntF(), 0u);
  EXPECT_EQ(stack.pTop, nullptr);
}

// One misuse and the report it must cause. The last four fields repeat what the failing check
// passes on, so a change to that check's source tag, line or expression must be made here too.
struct chainFaultS {
  const char* pbName;
  std::function<void()> fn;
  const char* pbSource;
  ULONG line;
  const char* pbShown;
  const char* pbExpression;
};
void PrintTo(const chainFaultS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class ChainFaultDeathTest : public ChainDeathTest,
                            public ::testing::WithParamInterface<chainFaultS> {};

TEST_P(ChainFaultDeathTest, EndsWithItsReport) {
  const chainFaultS& c = GetParam();
  const std::string report =
      reportF(c.pbSource, c.line, c.pbShown, c.pbExpression, "1996.7.4:9.5.3.7");
  // The fault runs in a child process, so the parent outlives the exit and can read the log that
  // the child left.
  EXPECT_EXIT(c.fn(), ::testing::ExitedWithCode(70), exactlyF(report));
  EXPECT_EQ(readLogF(), report);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainFaultDeathTest,
    ::testing::Values(
        chainFaultS{"InsertZero", [] { chainC(1).insertF(0); }, "CHAINC19", 8, "1(0x1)", "!poP"},
        chainFaultS{"InsertDuringTour",
                    [] {
                      chainC chain(1);
                      chain.saveTourF();
                      chain.insertF(1);
                    },
                    "CHAINC19", 10, "1(0x1)", "stackPTourStart.cntF()"},
        chainFaultS{"RemoveDuringTour",
                    [] {
                      chainC chain(1);
                      chain.insertF(1);
                      chain.saveTourF();
                      chain.removeF();
                    },
                    "CHAINC20", 11, "1(0x1)", "stackPTourStart.cntF()"},
        chainFaultS{"BrokenSingleLink",
                    [] {
                      chainC chain(1);
                      chain.insertF(1);
                      chain.insertF(2);
                      // Only the right pointer now claims a lone link; the left one still leads to
                      // 1, and removeF must notice the mismatch.
                      chain.pCursor->pRight = chain.pCursor;
                      chain.removeF();
                    },
                    "CHAINC20", 17, "1(0x1)", "pCursor->pLeft != pCursor"},
        chainFaultS{"RestoreWithoutSave", [] { chainC(1).restoreTourF(); }, "CHAINC24", 9,
                    "1(0x1)", "!stackPTourStart.cntF()"},
        chainFaultS{"PopEmptyStack", [] { stackC().popF(); }, "BATONC05", 10, "288(0x120)",
                    "rc"}),
    [](const auto& infoP) { return std::string(infoP.param.pbName); });

}  // namespace
