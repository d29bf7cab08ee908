// The programs' interface: its result record says what the original functions say on the
// console, its options record, its refusals of what a caller can get wrong, progress and
// cancel, and calls from several threads.
#include <thread>
#include <vector>

#include "ops/fixture.h"

namespace opsTest {
namespace {

class ProgramsTest : public opsFixtureC {
 protected:
  void SetUp() override {
    opsFixtureC::SetUp();
    oldBytes = randomBytesF(40000, 5);
    newBytes = oldBytes.substr(0, 15000) + "something new" + oldBytes.substr(15500);
    writeFileF(pathF("old"), oldBytes);
    writeFileF(pathF("new"), newBytes);
  }

  bytesT oldBytes, newBytes;
  vlmResultS result;
};

// One situation, as the original function and as the interface for programs meet it.
struct situationS {
  const char* name;
  bool fRebuild;
  const char *pbNew, *pbOld, *pbDelta;   // names in the test's directory; "" stays ""
  bool fDeltaFirst;                      // make "delta" from new and old before the call
  vlmCodeT code;
  uint32_t argument;
};
// A case shows as its name in ctest's list, not as its bytes.
void PrintTo(const situationS& caseP, std::ostream* pOsP) { *pOsP << caseP.name; }

const situationS aSituation[] = {
    {"Made", false, "new", "old", "made", false, vlmDone, vlmArgNone},
    {"Rebuilt", true, "rebuilt", "old", "delta", true, vlmDone, vlmArgNone},
    {"NoPaths", false, "", "", "", false, vlmPathMissing, vlmArgNew},
    {"OnlyOldPathMissing", true, "rebuilt", "", "delta", true, vlmPathMissing, vlmArgOld},
    {"AllAbsentOrPresent", false, "none1", "none2", "old", false, vlmNotFound, vlmArgNew},
    {"OutputExists", true, "new", "old", "delta", true, vlmExists, vlmArgNew},
    {"SameData", false, "old", "old", "made", false, vlmSameData, vlmArgNew},
    {"NotADelta", true, "rebuilt", "old", "new", false, vlmNotDelta, vlmArgDelta},
    {"WrongOld", true, "rebuilt", "new", "delta", true, vlmWrongOld, vlmArgDelta},
    {"NoDirectory", false, "new", "old", "no/such/dir", false, vlmCannotWrite, vlmArgDelta},
};

class ProgramsSituationTest : public ProgramsTest,
                              public ::testing::WithParamInterface<situationS> {
 protected:
  std::string argF(const char* pbP) const { return *pbP ? pathF(pbP) : std::string(); }
};

// The result record holds exactly the console's text of the original function, told or not
// as the caller asks, and the kind and argument of the first refusal.
TEST_P(ProgramsSituationTest, RecordHoldsTheOriginalText) {
  const situationS& s = GetParam();
  if (s.fDeltaFirst) {
    ASSERT_EQ(vlmGetDeltaF(pathF("new").c_str(), pathF("old").c_str(), pathF("delta").c_str(), 9,
                           1), 0u);
  }
  const std::string n = argF(s.pbNew), o = argF(s.pbOld), d = argF(s.pbDelta);
  const std::string output = s.fRebuild ? n : d;
  auto originalF = [&] {
    return s.fRebuild ? vlmGetNewF(n.c_str(), o.c_str(), d.c_str(), 0)
                      : vlmGetDeltaF(n.c_str(), o.c_str(), d.c_str(), 9, 0);
  };
  auto programsF = [&](uint32_t fQuietP) {
    vlmOptionsS options;
    vlmOptionsInitF(&options);
    options.fQuiet = fQuietP;
    options.authorId = 9;
    options.fNoChecksum = 1;   // the original builder's bytes, as the original function's
    return s.fRebuild ? vlmRebuildF(n.c_str(), o.c_str(), d.c_str(), &options, &result)
                      : vlmMakeDeltaF(n.c_str(), o.c_str(), d.c_str(), &options, &result);
  };
  const bool fMakes = s.code == vlmDone;

  // The console is captured from the start; each call's part is what it adds.
  size_t cbSeen = 0;
  auto toldF = [&] {
    const std::string console = consoleF();
    const std::string told = withoutCountdownF(console.substr(cbSeen));
    cbSeen = console.size();
    return told;
  };
  const uint32_t flags = originalF();
  const std::string toldOriginal = toldF();
  // An output that cannot be placed is refused before any work, so without the bytes
  // eliminated that the original function tells first.
  const size_t offWrite = toldOriginal.find("\r\nCannot write file");
  const std::string told = s.code == vlmCannotWrite ? toldOriginal.substr(offWrite) : toldOriginal;
  const bytesT made = fMakes ? readFileF(output) : bytesT();
  if (fMakes) std::filesystem::remove(output);

  const snapshotT before = snapshotF();
  EXPECT_EQ(programsF(1), s.code);
  EXPECT_EQ(flags, s.code == vlmDone ? 0u : 1u);
  EXPECT_EQ(result.code, s.code);
  EXPECT_EQ(result.argument, s.argument);
  EXPECT_EQ(std::string(result.message), told);
  EXPECT_EQ(toldF(), "") << "quiet";
  if (fMakes) {
    EXPECT_EQ(readFileF(output), made) << "the same bytes as the original function's";
    std::filesystem::remove(output);
  }
  EXPECT_EQ(snapshotF(), before);

  EXPECT_EQ(programsF(0), s.code);
  EXPECT_EQ(toldF(), told) << "told when not quiet";
}

INSTANTIATE_TEST_SUITE_P(Situations, ProgramsSituationTest, ::testing::ValuesIn(aSituation),
                         [](const auto& infoP) { return std::string(infoP.param.name); });

TEST_F(ProgramsTest, OptionsRecordGrowsButMustHoldItsFirstVersion) {
  struct largerS {
    vlmOptionsS o;
    uint64_t later[4];
  } larger{};
  vlmOptionsInitF(&larger.o);
  larger.o.cbSize = sizeof larger;
  larger.o.authorId = 77;
  larger.later[0] = ~uint64_t{0};
  void* pb = nullptr;
  size_t cb = 0;
  ASSERT_EQ(vlmMakeDeltaMemF(newBytes.data(), newBytes.size(), oldBytes.data(), oldBytes.size(),
                             nullptr, &larger.o, &pb, &cb, &result), vlmDone);
  vlmInfoS info;
  EXPECT_EQ(vlmInfoMemF(pb, cb, &info, nullptr), vlmDone);
  EXPECT_EQ(info.authorId, 77u);
  vlmFreeF(pb);

  // The first version ends with pUser.
  const uint32_t cbFirst = offsetof(vlmOptionsS, pUser) + sizeof(void*);
  for (uint32_t cbSize : {0u, 4u, cbFirst - 1}) {
    vlmOptionsS small;
    vlmOptionsInitF(&small);
    small.cbSize = cbSize;
    EXPECT_EQ(vlmMakeDeltaMemF(newBytes.data(), newBytes.size(), oldBytes.data(),
                               oldBytes.size(), nullptr, &small, &pb, &cb, &result),
              vlmInvalidArgument)
        << cbSize;
    EXPECT_EQ(result.argument, uint32_t{vlmArgOptions});
    EXPECT_EQ(pb, nullptr);
  }
}

TEST_F(ProgramsTest, WhatACallerGetsWrongIsRefusedNotFatal) {
  void* pb = nullptr;
  size_t cb = 0;
  vlmInfoS info;
  const char* d = newBytes.data();
  const size_t n = newBytes.size();
  struct caseS {
    vlmCodeT code;
    uint32_t argument;
  };
  const std::vector<std::pair<caseS, vlmCodeT>> aCase = {
      {{vlmInvalidArgument, vlmArgOutput},
       vlmMakeDeltaMemF(d, n, d, n, nullptr, nullptr, nullptr, &cb, &result)},
      {{vlmInvalidArgument, vlmArgNew},
       vlmMakeDeltaMemF(nullptr, n, d, n, nullptr, nullptr, &pb, &cb, &result)},
      {{vlmInvalidArgument, vlmArgDelta},
       vlmRebuildMemF(d, n, nullptr, 5, nullptr, &pb, &cb, nullptr, &result)},
      {{vlmInvalidArgument, vlmArgOutput}, vlmInfoMemF(d, n, nullptr, &result)},
      {{vlmInvalidArgument, vlmArgOutput}, vlmInfoF(pathF("new").c_str(), nullptr, &result)},
      {{vlmEmpty, vlmArgNew}, vlmMakeDeltaMemF(nullptr, 0, d, n, nullptr, nullptr, &pb, &cb,
                                               &result)},
      {{vlmTooLarge, vlmArgOld},
       vlmMakeDeltaMemF(d, n, d, size_t{1} << 31, nullptr, nullptr, &pb, &cb, &result)},
      {{vlmNotDelta, vlmArgDelta}, vlmInfoMemF(d, 10, &info, &result)},
      {{vlmPathMissing, vlmArgDelta}, vlmInfoF(nullptr, &info, &result)},
  };
  for (size_t i = 0; i < aCase.size(); ++i) {
    EXPECT_EQ(aCase[i].second, aCase[i].first.code) << "case " << i;
    EXPECT_EQ(pb, nullptr) << "case " << i;
  }
  EXPECT_EQ(result.argument, uint32_t{vlmArgDelta});
  EXPECT_EQ(consoleF(), "");
  EXPECT_STREQ(vlmCodeTextF(1000), "unknown result code");
  vlmFreeF(nullptr);
}

// Progress: every call in order, from 0 to all; no more than about one per 1 %. A cancel at
// each of the first calls leaves no block.
TEST_F(ProgramsTest, ProgressIsThrottledAndCancelLeavesNothing) {
  const bytesT bigOld = randomBytesF(4 << 20, 8);
  const bytesT bigNew = bigOld.substr(0, 1 << 20) + "x" + bigOld.substr(1 << 20);
  struct seenS {
    std::vector<uint64_t> aDone;
    uint64_t cbAll = 0;
    size_t iCancel = 0;
  } seen;
  vlmOptionsS options;
  vlmOptionsInitF(&options);
  // On one thread a build reports at the same steps every time, so that its last report can
  // be found again.
  options.cntThreads = 1;
  options.pUser = &seen;
  options.progressF = [](uint64_t cbDoneP, uint64_t cbAllP, void* pUserP) {
    auto* p = static_cast<seenS*>(pUserP);
    p->aDone.push_back(cbDoneP);
    p->cbAll = cbAllP;
    return p->iCancel && p->aDone.size() >= p->iCancel ? 1 : 0;
  };
  void* pbDelta = nullptr;
  size_t cbDelta = 0;
  ASSERT_EQ(vlmMakeDeltaMemF(bigNew.data(), bigNew.size(), bigOld.data(), bigOld.size(), nullptr,
                             &options, &pbDelta, &cbDelta, &result), vlmDone);
  ASSERT_GE(seen.aDone.size(), 2u);
  EXPECT_EQ(seen.aDone.front(), 0u);
  EXPECT_EQ(seen.aDone.back(), bigNew.size());
  EXPECT_EQ(seen.cbAll, bigNew.size());
  EXPECT_TRUE(std::is_sorted(seen.aDone.begin(), seen.aDone.end()));
  EXPECT_LE(seen.aDone.size(), 110u);

  // Each call cancelled at its first, its second and its last report.
  auto cancelEachF = [&](const char* pbWhatP, const std::function<vlmCodeT(void**, size_t*)>& callP) {
    seen = seenS{};
    void* pb = nullptr;
    size_t cb = 0;
    ASSERT_EQ(callP(&pb, &cb), vlmDone) << pbWhatP;
    vlmFreeF(pb);
    const size_t cntCalls = seen.aDone.size();
    ASSERT_GE(cntCalls, 2u) << pbWhatP;
    for (size_t iCancel : {size_t{1}, size_t{2}, cntCalls}) {
      seen = seenS{};
      seen.iCancel = iCancel;
      pb = reinterpret_cast<void*>(1);
      cb = 1;
      EXPECT_EQ(callP(&pb, &cb), vlmCancelled) << pbWhatP << " " << iCancel;
      EXPECT_EQ(pb, nullptr);
      EXPECT_EQ(cb, 0u);
      EXPECT_EQ(seen.aDone.size(), iCancel) << "nothing is called after a cancel";
    }
  };
  cancelEachF("make", [&](void** ppbP, size_t* pcbP) {
    return vlmMakeDeltaMemF(bigNew.data(), bigNew.size(), bigOld.data(), bigOld.size(), nullptr,
                            &options, ppbP, pcbP, &result);
  });
  cancelEachF("rebuild", [&](void** ppbP, size_t* pcbP) {
    return vlmRebuildMemF(bigOld.data(), bigOld.size(), pbDelta, cbDelta, &options, ppbP, pcbP,
                          nullptr, &result);
  });
  vlmFreeF(pbDelta);
}

// A delta made from bytes keeps the caller's status record, or NEW's size alone.
TEST_F(ProgramsTest, StatusRecordInMemory) {
  vlmStatusS status{};
  status.fdateLastWrite = (44 << 9) | (2 << 5) | 29;   // 2024-02-29
  status.ftimeLastWrite = (13 << 11) | (37 << 5) | 21;
  status.cbFile = static_cast<uint32_t>(newBytes.size());
  status.attrFile = 0x21;
  for (const vlmStatusS* pStatus : {static_cast<const vlmStatusS*>(&status),
                                    static_cast<const vlmStatusS*>(nullptr)}) {
    void *pbDelta = nullptr, *pbNew = nullptr;
    size_t cbDelta = 0, cbNew = 0;
    ASSERT_EQ(vlmMakeDeltaMemF(newBytes.data(), newBytes.size(), oldBytes.data(),
                               oldBytes.size(), pStatus, nullptr, &pbDelta, &cbDelta, &result),
              vlmDone);
    vlmInfoS info;
    ASSERT_EQ(vlmRebuildMemF(oldBytes.data(), oldBytes.size(), pbDelta, cbDelta, nullptr, &pbNew,
                             &cbNew, &info, &result), vlmDone);
    EXPECT_EQ(bytesT(static_cast<char*>(pbNew), cbNew), newBytes);
    vlmStatusS want{};
    want.cbFile = static_cast<uint32_t>(newBytes.size());
    if (pStatus) want = status;
    EXPECT_EQ(info.fStatus, 1u);
    EXPECT_EQ(std::memcmp(&info.status, &want, sizeof want), 0);
    // Written to a file, it rebuilds with the stored dates, or the ones writing gives.
    writeFileF(pathF("d"), bytesT(static_cast<char*>(pbDelta), cbDelta));
    std::filesystem::remove(pathF("r"));
    ASSERT_EQ(vlmRebuildF(pathF("r").c_str(), pathF("old").c_str(), pathF("d").c_str(), nullptr,
                          &result), vlmDone);
    EXPECT_EQ(std::string(result.message).find("File date was not restored"), std::string::npos);
    vlmFreeF(pbDelta);
    vlmFreeF(pbNew);
  }
}

TEST_F(ProgramsTest, CheckTellsSameDifferentOrRefused) {
  ASSERT_EQ(vlmMakeDeltaF(pathF("new").c_str(), pathF("old").c_str(), pathF("d").c_str(), nullptr,
                          &result), vlmDone);
  EXPECT_EQ(vlmCheckF(pathF("new").c_str(), pathF("old").c_str(), pathF("d").c_str(), nullptr,
                      &result), vlmDone);
  bytesT other = newBytes;
  other[20000] ^= 1;
  writeFileF(pathF("other"), other);
  EXPECT_EQ(vlmCheckF(pathF("other").c_str(), pathF("old").c_str(), pathF("d").c_str(), nullptr,
                      &result), vlmDifferent);
  EXPECT_EQ(result.offDiffer, 20000u);
  EXPECT_EQ(vlmCheckF(pathF("new").c_str(), pathF("new").c_str(), pathF("d").c_str(), nullptr,
                      &result), vlmWrongOld);
  EXPECT_EQ(result.cbOldNeeded, oldBytes.size());
  EXPECT_EQ(consoleF(), "");
}

// Several threads at once, on bytes and on files of their own (run under ThreadSanitizer).
TEST_F(ProgramsTest, ConcurrencyOfRoundTrips) {
  constexpr int cntThread = 4;
  std::vector<int> aFailures(cntThread, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < cntThread; ++t) {
    threads.emplace_back([&, t] {
      const bytesT o = randomBytesF(30000, 50 + t);
      const bytesT n = o.substr(0, 7000) + randomBytesF(100, 60 + t) + o.substr(8000);
      const std::string base = pathF("t" + std::to_string(t));
      writeFileF(base + ".new", n);
      writeFileF(base + ".old", o);
      for (int r = 0; r < 3; ++r) {
        vlmResultS res;
        void *pbDelta = nullptr, *pbNew = nullptr;
        size_t cbDelta = 0, cbNew = 0;
        aFailures[t] += vlmMakeDeltaMemF(n.data(), n.size(), o.data(), o.size(), nullptr,
                                         nullptr, &pbDelta, &cbDelta, &res) != vlmDone;
        aFailures[t] += vlmRebuildMemF(o.data(), o.size(), pbDelta, cbDelta, nullptr, &pbNew,
                                       &cbNew, nullptr, &res) != vlmDone;
        aFailures[t] += bytesT(static_cast<char*>(pbNew), cbNew) != n;
        vlmFreeF(pbDelta);
        vlmFreeF(pbNew);
        const std::string d = base + ".d" + std::to_string(r);
        aFailures[t] += vlmMakeDeltaF((base + ".new").c_str(), (base + ".old").c_str(),
                                      d.c_str(), nullptr, &res) != vlmDone;
        aFailures[t] += vlmCheckF((base + ".new").c_str(), (base + ".old").c_str(), d.c_str(),
                                  nullptr, &res) != vlmDone;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(aFailures, std::vector<int>(cntThread, 0));
  EXPECT_EQ(consoleF(), "");
}

}  // namespace
}  // namespace opsTest
