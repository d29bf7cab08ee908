// The fault gate and the test seam. All state lives in storage that is never destroyed, so
// static constructors and destructors of any priority may call the services.
#include "os2/seam.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>

#include "os2/layer.h"
#include "os2/syscalls.h"

namespace os2 {

std::atomic<uint32_t> gateState{0};

namespace {

constexpr const char* apbServiceName[cntServices] = {
#define VLM_SERVICE_NAME(nameP) #nameP,
    VLM_SERVICES(VLM_SERVICE_NAME)
#undef VLM_SERVICE_NAME
};

// One armed fault: of a service, which the gate then answers with a return code without
// acting, or of a system call of the table, which then fails with an errno or moves less.
struct faultS {
  unsigned what;      // serviceT, or syscallT (cntSyscalls: every call of the table)
  ULONG code;         // the service's return code, or the call's errno
  bool fShorten;      // a call of the table moves less instead of failing
  ULONG cntToGo;      // calls still to pass before the first failure
  ULONG cntTimes;     // failures still to give; 0: without end
  std::string match;  // only calls with a path that contains it count; empty: every call
};

// Something a test does just before the cntToGo-th next call of a system call.
struct callHookS {
  syscallT sys;
  ULONG cntToGo;
  std::function<void()> fn;
};

struct seamS {
  std::mutex mtx;
  std::vector<callHookS> callHooks;
  std::atomic<ULONG> acntCalls[cntServices] = {};
  std::vector<faultS> faults;       // of the services
  ULONG acntSyscalls[cntSyscalls + 1] = {};   // the last: every call of the table
  std::vector<faultS> callFaults;   // of the system calls
  std::string capture;
  std::vector<std::pair<ULONG, ULONG>> beeps;
  std::vector<ULONG> sleeps;
  std::deque<ULONG> answers;
  std::vector<std::string> boxes;
  DATETIME dt{};
  ULONG ppid = 0, pid = 0, tid = 0;
  ULONG type = 0;
};

// Built on first use and never destroyed: the services must work after every static
// destructor has run.
seamS& seamF() {
  static seamS* pSeam = new seamS;
  return *pSeam;
}

serviceT serviceFromNameF(const char* pbCallP) {
  for (unsigned i = 0; i < cntServices; ++i)
    if (0 == std::strcmp(apbServiceName[i], pbCallP)) return static_cast<serviceT>(i);
  // A misspelt name in a test would otherwise arm nothing and pass silently.
  std::fprintf(stderr, "seam: unknown service \"%s\"\n", pbCallP);
  std::abort();
}

syscallT syscallFromTestF(const char* pbCallP) {
  if (0 == std::strcmp(pbCallP, "*")) return cntSyscalls;
  syscallT sys = syscallFromNameF(pbCallP);
  if (sys == cntSyscalls) {
    std::fprintf(stderr, "seam: unknown system call \"%s\"\n", pbCallP);
    std::abort();
  }
  return sys;
}

// The one matcher of both lists: whether this call of whatP, with its path arguments, meets an
// armed fault (one of whatAllP meets every call); *pcodeP and *pfShortenP are then that
// fault's, which is used up once it has given its failures. The caller holds the seam's lock.
template <size_t N>
bool meetF(std::vector<faultS>& faultsP, unsigned whatP, unsigned whatAllP,
           const char* const (&apbPathP)[N], ULONG* pcodeP, bool* pfShortenP) {
  for (size_t i = 0; i < faultsP.size(); ++i) {
    faultS& f = faultsP[i];
    if (f.what != whatP && f.what != whatAllP) continue;
    if (!f.match.empty() &&
        std::none_of(std::begin(apbPathP), std::end(apbPathP), [&](const char* pbP) {
          return pbP && std::strstr(pbP, f.match.c_str());
        }))
      continue;
    if (f.cntToGo > 1) {
      --f.cntToGo;
      continue;
    }
    *pcodeP = f.code;
    *pfShortenP = f.fShorten;
    if (f.cntTimes != 0 && 0 == --f.cntTimes) faultsP.erase(faultsP.begin() + i);
    return true;
  }
  return false;
}

void addFaultF(std::vector<faultS>& faultsP, unsigned whatP, ULONG codeP, bool fShortenP,
               ULONG nthP, ULONG cntTimesP, const char* pbMatchP) {
  faultsP.push_back(
      faultS{whatP, codeP, fShortenP, nthP ? nthP : 1, cntTimesP, pbMatchP ? pbMatchP : ""});
}

// Seam features in force. Each works whether or not resetF was called; a plain word, so that
// a service that asks pays one load.
constexpr uint32_t fCapture = 0x1, fFakeSleeps = 0x2, fDateTime = 0x4, fIds = 0x8, fType = 0x10;
constinit std::atomic<uint32_t> features{0};

bool hasF(uint32_t fP) { return features.load(std::memory_order_relaxed) & fP; }
void setF(uint32_t fP, bool fOnP) {
  if (fOnP)
    features.fetch_or(fP);
  else
    features.fetch_and(~fP);
}

// The thread that owns the critical section; 0 while none does.
std::atomic<uint32_t> tidCritSec{0};

}  // namespace

void forkSeamF(forkT stepP) {
  if (stepP == forkT::prepare)
    seamF().mtx.lock();
  else
    seamF().mtx.unlock();
}

void enterCritSecF() {
  uint32_t tidSelf = threadIdF();
  uint32_t tidNone = 0;
  // A second caller finds the section taken and is parked by the gate it passed through.
  if (tidCritSec.compare_exchange_strong(tidNone, tidSelf) || tidNone == tidSelf)
    gateState.fetch_or(fGateCritSec);
}

void parkIfOutsiderF() {
  if (!(gateState.load() & fGateCritSec)) return;
  uint32_t tidOwner = tidCritSec.load();
  if (tidOwner != 0 && tidOwner != threadIdF()) {
    // Linux cannot suspend the other threads of a process; a thread that comes into the
    // layer after the critical section was entered stays here instead, and never returns
    // into library code.
    for (;;) pause();
  }
}

bool gateSlowF(serviceT svcP, const char* pbPathP, APIRET* prcP) {
  uint32_t state = gateState.load(std::memory_order_acquire);
  if (state & fGateCritSec) parkIfOutsiderF();
  if (!(state & (fGateCounting | fGateFaults))) return false;
  seamS& s = seamF();
  s.acntCalls[svcP].fetch_add(1, std::memory_order_relaxed);
  if (!(state & fGateFaults)) return false;
  std::lock_guard<std::mutex> lock(s.mtx);
  const char* const apbPath[1] = {pbPathP};
  bool fShorten = false;
  // No service is "every service": cntServices matches none.
  return meetF(s.faults, svcP, cntServices, apbPath, prcP, &fShorten);
}

faultT syscallFaultF(syscallT sysP, const char* const (&apbPathP)[cntPathsMost], int* perrP) {
  seamS& s = seamF();
  std::unique_lock<std::mutex> lock(s.mtx);
  for (size_t i = 0; i < s.callHooks.size(); ++i) {
    callHookS& hook = s.callHooks[i];
    if (hook.sys != sysP || --hook.cntToGo != 0) continue;
    std::function<void()> fn = std::move(hook.fn);
    s.callHooks.erase(s.callHooks.begin() + i);
    // Outside the lock: the hook may make calls of its own through the table.
    lock.unlock();
    fn();
    lock.lock();
    break;
  }
  ++s.acntSyscalls[sysP];
  ++s.acntSyscalls[cntSyscalls];
  ULONG err = 0;
  bool fShorten = false;
  if (!meetF(s.callFaults, sysP, cntSyscalls, apbPathP, &err, &fShorten)) return faultPass;
  *perrP = static_cast<int>(err);
  return fShorten ? faultShorten : faultFail;
}

bool seamActiveF() { return gateState.load(std::memory_order_relaxed) & fGateCounting; }

bool seamCapturingF() { return hasF(fCapture); }

bool seamCaptureF(const char* pbP, size_t cbP) {
  if (!hasF(fCapture)) return false;
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.capture.append(pbP, cbP);
  return true;
}

void seamBeepF(ULONG freqP, ULONG durP) {
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.beeps.emplace_back(freqP, durP);
}

bool seamSleepF(ULONG msP) {
  bool fFake = hasF(fFakeSleeps);
  if (!fFake && !seamActiveF()) return false;
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.sleeps.push_back(msP);
  return fFake;
}

ULONG seamBoxF(const char* pbTextP) {
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.boxes.emplace_back(pbTextP ? pbTextP : "");
  if (s.answers.empty()) return MBID_OK;
  ULONG mbid = s.answers.front();
  s.answers.pop_front();
  return mbid;
}

bool seamDateTimeF(DATETIME* pdtP) {
  if (!hasF(fDateTime)) return false;
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  *pdtP = s.dt;
  return true;
}

bool seamIdsF(ULONG* pppidP, ULONG* ppidP, ULONG* ptidP) {
  if (!hasF(fIds)) return false;
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  *pppidP = s.ppid;
  *ppidP = s.pid;
  *ptidP = s.tid;
  return true;
}

bool seamProcessTypeF(ULONG* ptypeP) {
  if (!hasF(fType)) return false;
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  *ptypeP = s.type;
  return true;
}

}  // namespace os2

namespace seam {

using namespace os2;

void failF(const char* pbCallP, APIRET rcP, ULONG nthP, ULONG cntTimesP, const char* pbMatchP) {
  serviceT svc = serviceFromNameF(pbCallP);
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  addFaultF(s.faults, svc, rcP, false, nthP, cntTimesP, pbMatchP);
  gateState.fetch_or(fGateFaults);
}

void failCallF(const char* pbCallP, int errP, ULONG nthP, ULONG cntTimesP, const char* pbMatchP) {
  syscallT sys = syscallFromTestF(pbCallP);
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  addFaultF(s.callFaults, sys, static_cast<ULONG>(errP), false, nthP, cntTimesP, pbMatchP);
}

void shortenCallF(const char* pbCallP, ULONG nthP, ULONG cntTimesP) {
  syscallT sys = syscallFromTestF(pbCallP);
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  addFaultF(s.callFaults, sys, 0, true, nthP, cntTimesP, nullptr);
}

void onCallF(const char* pbCallP, ULONG nthP, std::function<void()> fnP) {
  syscallT sys = syscallFromTestF(pbCallP);
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.callHooks.push_back(callHookS{sys, nthP ? nthP : 1, std::move(fnP)});
}

ULONG syscallsF(const char* pbCallP) {
  syscallT sys = syscallFromTestF(pbCallP);
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  return s.acntSyscalls[sys];
}

ULONG callsF(const char* pbCallP) {
  return seamF().acntCalls[serviceFromNameF(pbCallP)].load();
}

void captureConsoleF(bool fOnP) {
  VioFlushF();
  setF(fCapture, fOnP);
}

std::string consoleF() {
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  return s.capture;
}

std::vector<std::pair<ULONG, ULONG>> beepsF() {
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  return s.beeps;
}

void fakeSleepsF(bool fOnP) { setF(fFakeSleeps, fOnP); }

std::vector<ULONG> sleepsF() {
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  return s.sleeps;
}

void answerBoxF(ULONG mbidP) {
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.answers.push_back(mbidP);
}

std::vector<std::string> boxesF() {
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  return s.boxes;
}

void fixDateTimeF(const DATETIME& dtP) {
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.dt = dtP;
  setF(fDateTime, true);
}

void fixIdsF(ULONG ppidP, ULONG pidP, ULONG tidP) {
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.ppid = ppidP;
  s.pid = pidP;
  s.tid = tidP;
  setF(fIds, true);
}

void fixProcessTypeF(ULONG typeP) {
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.type = typeP;
  setF(fType, true);
}

void resetF() {
  VioFlushF();
  seamS& s = seamF();
  std::lock_guard<std::mutex> lock(s.mtx);
  for (auto& cnt : s.acntCalls) cnt.store(0);
  s.faults.clear();
  for (auto& cnt : s.acntSyscalls) cnt = 0;
  s.callFaults.clear();
  s.callHooks.clear();
  s.capture.clear();
  s.beeps.clear();
  s.sleeps.clear();
  s.answers.clear();
  s.boxes.clear();
  features.store(0);
  gateState.fetch_and(~fGateFaults);
  gateState.fetch_or(fGateCounting);
  syscallsCountedF(true);
}

}  // namespace seam
