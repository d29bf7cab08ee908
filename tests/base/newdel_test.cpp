// Tracked allocation: the variable discipline and its reports.

#include <sys/resource.h>

#include <functional>

#include "base/newdel.h"
#include "fixture.h"

namespace {

class NewDelTest : public baseFixtureC {};
class NewDelDeathTest : public baseFixtureC {
 protected:
  void SetUp() override {
    baseFixtureC::SetUp();
    seam::fixDateTimeF(dateTimeExampleF());
  }
};

TEST_F(NewDelTest, BlocksComeAndGoThroughTheirVariables) {
  byteT* pb = nullptr;
  newF(pb, 1);
  ASSERT_NE(pb, nullptr);
  pb[0] = 7;
  deleteF(pb);
  EXPECT_EQ(pb, nullptr);
  newF(pb, 3u << 20);   // big enough for huge pages
  ASSERT_NE(pb, nullptr);
  pb[0] = 1;
  pb[(3u << 20) - 1] = 2;
  deleteF(pb);
  EXPECT_EQ(pb, nullptr);

  FILESTATUS3* pfs = nullptr;
  newF(pfs);
  ASSERT_NE(pfs, nullptr);
  pfs->cbFile = 24;
  deleteF(pfs);
  EXPECT_EQ(pfs, nullptr);
  newF(pfs);
  deleteF(pfs);
}

struct misuseS {
  const char* pbName;
  std::function<void()> fn;
  std::string pbShownRe;   // the value and expression of the report's third piece
};
void PrintTo(const misuseS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class NewDelMisuseDeathTest : public NewDelDeathTest,
                              public ::testing::WithParamInterface<misuseS> {};

TEST_P(NewDelMisuseDeathTest, IsReported) {
  const misuseS& c = GetParam();
  EXPECT_EXIT(c.fn(), ::testing::ExitedWithCode(70), c.pbShownRe);
}

// The value of a full variable is its pointer; only its form is known in advance.
const char* const pbPointerRe = "[0-9]+\\(0x[0-9a-f]+\\) == poP\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, NewDelMisuseDeathTest,
    ::testing::Values(
        misuseS{"FullByteVariable",
                [] {
                  byteT* pb = nullptr;
                  newF(pb, 4);
                  newF(pb, 4);
                },
                std::string("at NEWDELET\\(4\\) of delta dated: \r\n\r\n") + pbPointerRe},
        misuseS{"ZeroBytes",
                [] {
                  byteT* pb = nullptr;
                  newF(pb, 0);
                },
                literalF("at NEWDELET(4) of delta dated: \r\n\r\n1(0x1) == !cntP\r\n")},
        misuseS{"EmptyByteVariable",
                [] {
                  byteT* pb = nullptr;
                  newF(pb, 4);
                  deleteF(pb);
                  deleteF(pb);
                },
                literalF("at NEWDELET(4) of delta dated: \r\n\r\n1(0x1) == !poP\r\n")},
        misuseS{"FullRecordVariable",
                [] {
                  FILESTATUS3* p = nullptr;
                  newF(p);
                  newF(p);
                },
                std::string("at NEWDELET\\(8\\) of delta dated: \r\n\r\n") + pbPointerRe},
        misuseS{"EmptyRecordVariable",
                [] {
                  FILESTATUS3* p = nullptr;
                  deleteF(p);
                },
                literalF("at NEWDELET(8) of delta dated: \r\n\r\n1(0x1) == !poP\r\n")}),
    [](const auto& infoP) { return std::string(infoP.param.pbName); });

// An exhausted heap reaches its check. The address space of the dying child is capped so that
// the request cannot be met; sanitizers keep their own heaps and are left out.
TEST_F(NewDelDeathTest, ExhaustedHeapIsReported) {
  if (VLM_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer's allocator does not return null";
  const std::string report =
      reportF("NEWDELET", 4, "1(0x1)", "(byteT*)0 == ( poP = new byteT[ cntP ] )",
              "1996.7.4:9.5.3.7");
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = rlim_t{1} << 31;
        setrlimit(RLIMIT_AS, &limit);
        byteT* pb = nullptr;
        newF(pb, 0xFFFFFFF0u);
      },
      ::testing::ExitedWithCode(70), exactlyF(report));
  EXPECT_EQ(readLogF(), report);
}

}  // namespace
