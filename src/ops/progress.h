// The programs' progress callback (vlmProgressF) behind an operation's reports: the programs'
// interface and the vlm tool's bar are both told through it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "delta/builder.h"
#include "ops/countdown.h"
#include "vlmcore.h"

// The caller's progress callback: called once with nothing done, then when 1 % more is done or
// 50 ms have passed, and once with everything done; its non-zero answer stops the call. As a
// progressC it follows an operation's reports of the NEW bytes still to cover, the first of
// which is the whole, and passes the build's on to the console's countdown when the caller is
// not quiet.
class callerProgressC final : public progressC {
 public:
  // fBuildP: it follows a build, whose steps the console's countdown shows.
  callerProgressC(const vlmOptionsS& optionsP, bool fBuildP)
      : fn(optionsP.progressF), pUser(optionsP.pUser), fCountdown(fBuildP && !optionsP.fQuiet) {}

  // cbAllP in all, nothing done yet. false: stop.
  bool beginF(uint64_t cbAllP) {
    fBegun = true;
    cbAll = cbAllP;
    cbStep = cbAllP / 100 ? cbAllP / 100 : 1;
    return !fn || callF(0);
  }
  // cbDoneP done: calls the caller when it is due, and always when all is done. false: stop.
  bool doneF(uint64_t cbDoneP) {
    if (!fn || fStop) return !fStop;
    if (cbDoneP >= cbAll) {
      if (fEnded) return true;
      fEnded = true;
      return callF(cbAll);
    }
    if (cbDoneP < cbNextAt && clockT::now() < tNextAt) return true;
    return callF(cbDoneP);
  }

  void remainF(ULONG cbRemainP) override {
    // The countdown is the build's; the end is told after the build has closed it.
    if (fCountdown && cbRemainP) countdown.remainF(cbRemainP);
    if (!fBegun)
      beginF(cbRemainP);
    else
      doneF(cbAll - std::min<uint64_t>(cbRemainP, cbAll));
  }
  void closeF() override {
    if (fCountdown) countdown.closeF();
  }
  bool stopF() override { return fStop; }

 private:
  using clockT = std::chrono::steady_clock;

  bool callF(uint64_t cbDoneP) {
    fStop = fn(cbDoneP, cbAll, pUser) != 0;
    cbNextAt = cbDoneP + cbStep;
    tNextAt = clockT::now() + std::chrono::milliseconds(50);
    return !fStop;
  }

  const vlmProgressF fn;
  void* const pUser;
  const bool fCountdown;
  consoleCountdownC countdown;
  bool fBegun = false, fEnded = false, fStop = false;
  uint64_t cbAll = 0, cbStep = 1, cbNextAt = 0;
  clockT::time_point tNextAt{};
};
