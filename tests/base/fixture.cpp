#include "fixture.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/baton.h"

namespace {

constexpr const char* pbScenarioVariable = "VLM_TEST_TERMINAL_SCENARIO";

struct scenarioS {
  const char* pbName;
  void (*fn)();
};

const scenarioS scenarios[] = {
    {"report", [] { checkF(6, "DosClose( hfi )", "FILEIN11", 7); }},
    {"logGrabFails",
     [] {
       seam::failF("DosRequestMutexSem", ERROR_INVALID_HANDLE);
       errorLogF("\r\nnever");
     }},
    {"logReleaseFails",
     [] {
       batonErrorLog.grabF();
       seam::failF("DosReleaseMutexSem", ERROR_NOT_OWNER);
       batonErrorLog.releaseF();
     }},
    {"logCloseFails",
     [] {
       seam::failF("DosCloseMutexSem", ERROR_GEN_FAILURE);
       batonErrorLog.~batonC();
     }},
};

// In the child run, the scenario takes the place of the tests: it runs before main, after the
// library's own static objects, and ends the process.
[[maybe_unused]] const bool fScenarioRun = [] {
  const char* pbName = std::getenv(pbScenarioVariable);
  if (!pbName) return false;
  for (const scenarioS& scenario : scenarios) {
    if (!std::strcmp(scenario.pbName, pbName)) scenario.fn();
  }
  _exit(1);   // every scenario ends the process itself
}();

}  // namespace

ptyRunS runOnTerminalF(const char* pbScenarioP) {
  ptyRunS run;
  int fdMaster = -1;
  const pid_t pid = forkpty(&fdMaster, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    setenv(pbScenarioVariable, pbScenarioP, 1);
    execl("/proc/self/exe", "vlm_test_base", static_cast<char*>(nullptr));
    _exit(127);
  }
  char pb[4096];
  for (;;) {
    const ssize_t cb = read(fdMaster, pb, sizeof pb);
    if (cb > 0) {
      run.output.append(pb, static_cast<size_t>(cb));
    } else if (cb < 0 && errno == EINTR) {
      continue;
    } else {
      break;   // EIO once the child has closed its side
    }
  }
  close(fdMaster);
  waitpid(pid, &run.status, 0);
  return run;
}
