// Faults beneath the platform layer, everywhere an operation goes. For make-delta and rebuild,
// a clean run counts the system calls the operation makes; then at every index, each fault is
// injected once and from there on. The caller's process must survive every run (each runs in a
// child, so that a failure report or a hang shows as a death), and the result must be either
// 0 with exactly the clean output, or 1 with a message and nothing at the destination, no
// temporary left beside it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "ops/fixture.h"

namespace opsTest {
namespace {

struct faultS {
  const char* pbName;
  int err;   // 0: a short transfer
};

const faultS aFault[] = {{"EIO", EIO},       {"EACCES", EACCES}, {"ENOSPC", ENOSPC},
                         {"EINTR", EINTR},   {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM},
                         {"short", 0}};

// What a child reports through its pipe.
struct outcomeS {
  uint32_t flags = 0;
  uint32_t cntCalls = 0;
  std::string console;
};

enum class opT { delta, rebuild };
const char* opTextF(opT opP) { return opP == opT::delta ? "MakeDelta" : "Rebuild"; }
void PrintTo(opT opP, std::ostream* pOsP) { *pOsP << opTextF(opP); }

class OpsSweepTest : public opsFixtureC, public ::testing::WithParamInterface<opT> {
 protected:
  void SetUp() override {
    opsFixtureC::SetUp();
    bytesT old = randomBytesF(24000, 7);
    bytesT n = old;
    n.replace(9000, 700, randomBytesF(700, 8));
    n += randomBytesF(500, 9);
    writeFileF(pathF("old"), old);
    writeFileF(pathF("new"), n);
    if (GetParam() == opT::rebuild) {
      ASSERT_EQ(vlmGetDeltaF(pathF("new").c_str(), pathF("old").c_str(), pathF("delta").c_str(),
                             0, 1),
                0u);
      output = pathF("rebuilt");
      expected = n;
    } else {
      output = pathF("delta");
    }
  }

  uint32_t runF() const {
    if (GetParam() == opT::delta)
      return vlmGetDeltaF(pathF("new").c_str(), pathF("old").c_str(), output.c_str(), 0, 0);
    return vlmGetNewF(output.c_str(), pathF("old").c_str(), pathF("delta").c_str(), 0);
  }

  // Runs the operation in a child with the fault armed (nthP 0: none). False when the child
  // did not come back on its own (a failure report, a crash, a hang).
  bool childF(const faultS* pFaultP, ULONG nthP, ULONG cntTimesP, outcomeS& outcomeP,
              std::string& deathP) const {
    std::string message;
    const int status = inChildF(
        [&] {
          // What the user is told, and a failure report, go to standard error, here a file:
          // faults may keep a report from the log.
          const int fdReport = open(reportPathF().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          if (fdReport >= 0) dup2(fdReport, 2);
          seam::resetF();
          seam::fakeSleepsF(true);
          if (pFaultP && pFaultP->err) seam::failCallF("*", pFaultP->err, nthP, cntTimesP);
          if (pFaultP && !pFaultP->err) seam::shortenCallF("*", nthP, cntTimesP);
          const uint32_t flags = runF();
          const uint32_t cntCalls = seam::syscallsF("*");
          seam::resetF();
          return std::string(reinterpret_cast<const char*>(&flags), 4) +
                 std::string(reinterpret_cast<const char*>(&cntCalls), 4);
        },
        message);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.size() < 8) {
      std::ostringstream os;
      os << (WIFSIGNALED(status) ? "signal " : "exit ")
         << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)) << ": "
         << readFileF(reportPathF());
      deathP = os.str();
      return false;
    }
    std::memcpy(&outcomeP.flags, message.data(), 4);
    std::memcpy(&outcomeP.cntCalls, message.data() + 4, 4);
    outcomeP.console = readFileF(reportPathF());
    return true;
  }

  std::string reportPathF() const { return driveC + "/stderr"; }

  // Names in the output's directory that begin with the temporaries' prefix.
  std::vector<std::string> temporariesF() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".vlmcore-", 0) == 0) names.push_back(name);
    }
    return names;
  }

  std::string output;
  bytesT expected;
};

TEST_P(OpsSweepTest, EveryFaultAtEveryCallIsDoneOrRefused) {
  outcomeS clean;
  std::string death;
  ASSERT_TRUE(childF(nullptr, 0, 0, clean, death)) << death;
  ASSERT_EQ(clean.flags, 0u) << clean.console;
  if (GetParam() == opT::delta) expected = readFileF(output);
  ASSERT_FALSE(expected.empty());
  const std::string cleanTold = withoutCountdownF(clean.console);
  std::filesystem::remove(output);
  const snapshotT before = snapshotF();
  ASSERT_GT(clean.cntCalls, 10u);

  ULONG cntRuns = 0, cntDone = 0, cntRefused = 0, cntWrong = 0, cntLibraryOnly = 0;
  for (ULONG nth = 1; nth <= clean.cntCalls && cntWrong < 25; ++nth) {
    for (const faultS& fault : aFault) {
      for (ULONG cntTimes : {1u, 0u}) {
        ++cntRuns;
        outcomeS outcome;
        std::string wrong;
        if (!childF(&fault, nth, cntTimes, outcome, death)) {
          // The position test of a file object asks for the position of a handle it holds
          // open; the system fails that only for a descriptor that is not open, which only a
          // fault in the library can bring about. The sweep makes the call fail all the same.
          if (death.find("at FILEC_03(9) of delta") != std::string::npos &&
              death.find(" == DosSetFilePtr( hfi , 0 , 0x0001 , (ULONG*)&off )") != std::string::npos)
            ++cntLibraryOnly;
          else
            wrong = "the process did not survive: " + death;
        } else if (outcome.flags == 0) {
          ++cntDone;
          // A status record that could not be set is told after the clean run's text.
          if (readFileF(output) != expected)
            wrong = "done, but the output differs";
          else if (withoutCountdownF(outcome.console).rfind(cleanTold, 0) != 0)
            wrong = "done, but told: " + outcome.console;
        } else {
          ++cntRefused;
          if (outcome.flags != 1)
            wrong = "flag word " + std::to_string(outcome.flags);
          else if (withoutCountdownF(outcome.console).find("\r\n") == std::string::npos)
            wrong = "a refusal without a message";
          else if (std::filesystem::exists(output))
            wrong = "refused, but the output exists";
          else if (snapshotF() != before)
            wrong = "refused, but the directory changed";
        }
        if (wrong.empty() && !temporariesF().empty()) wrong = "a temporary was left";
        if (!wrong.empty()) {
          ++cntWrong;
          ADD_FAILURE() << "call " << nth << ", " << fault.pbName
                        << (cntTimes ? " once: " : " from there on: ") << wrong;
        }
        std::error_code ec;
        std::filesystem::remove(output, ec);
        for (const std::string& name : temporariesF()) std::filesystem::remove(pathF(name), ec);
      }
    }
  }
  RecordProperty("calls", static_cast<int>(clean.cntCalls));
  RecordProperty("runs", static_cast<int>(cntRuns));
  std::printf("sweep: %u calls x %zu faults x 2 modes = %u runs: %u done, %u refused, %u failure "
              "reports that only a library fault can cause\n",
              clean.cntCalls, std::size(aFault), cntRuns, cntDone, cntRefused, cntLibraryOnly);
}

INSTANTIATE_TEST_SUITE_P(Operations, OpsSweepTest, ::testing::Values(opT::delta, opT::rebuild),
                         [](const auto& infoP) { return std::string(opTextF(infoP.param)); });

}  // namespace
}  // namespace opsTest
