// The commands: each has its inputs prepared by the library's one preparation (ops/prepare.h),
// directly or through the operations (ops/operations.h), and leaves what to say to output.cpp.
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <optional>

#include "cli.h"
#include "delta/applier.h"
#include "delta/builder.h"
#include "ops/operations.h"
#include "ops/prepare.h"
#include "ops/progress.h"
#include "vlmcore.h"

namespace cli {

namespace {

// A block the applier made, given back at the end of the scope.
struct blockS {
  byteT* pb = nullptr;
  ULONG cb = 0;
  blockS() = default;
  blockS(const blockS&) = delete;
  blockS& operator=(const blockS&) = delete;
  ~blockS() {
    if (pb) deleteF(pb);
  }
};

// Standard input, read whole for the one input that is "-", given back at the end.
struct givenS {
  byteT* pb = nullptr;
  uint64_t cb = 0;
  int iRole = -1;   // the role it is given for; -1: none
  givenS() = default;
  givenS(const givenS&) = delete;
  givenS& operator=(const givenS&) = delete;
  ~givenS() {
    if (pb) DosFreeMem(pb);
  }
};

// The largest input a role may hold, as the preparation judges it.
uint64_t cbMostF(int iRoleP) {
  return static_cast<uint64_t>(iRoleP == static_cast<int>(roleT::fileDelta) ? cbDeltaMost
                                                                            : cbFileMost);
}

// Reads standard input whole when an input of operationP's is "-" (the parser allows one);
// on failure the refusal is told and exitRefused returned, else exitDone.
int readGivenF(givenS& givenP, operationT operationP, const optionsS& o) {
  const int iOutput = operationP == operationT::makeDelta ? 2
                      : operationP == operationT::rebuild ? 0
                                                          : -1;
  for (int i = 0; i < static_cast<int>(o.operand.size()); ++i)
    if (i != iOutput && fStandardF(o.operand[i])) givenP.iRole = operationP == operationT::info ? 2 : i;
  if (givenP.iRole < 0) return exitDone;
  if (const APIRET rc = readStandardInputF(givenP.pb, givenP.cb, cbMostF(givenP.iRole))) {
    outcomeS out;
    out.kind = rc == ERROR_NOT_ENOUGH_MEMORY ? outcomeT::noMemory : outcomeT::cannotRead;
    out.role = static_cast<roleT>(givenP.iRole);
    out.pbPath = "-";
    out.rc = rc;
    return refusedF(out, operationP);
  }
  return exitDone;
}

// NEW not given by the applier from a delta the preparation judged sound: its checksum's
// verdicts, told as refusals, or the heap. exitDone when it was given.
int notAppliedF(appliedT appliedP, const char* pbOldP, const char* pbDeltaP, operationT opP) {
  if (appliedP == appliedT::done) return exitDone;
  if (appliedP != appliedT::otherOld && appliedP != appliedT::otherNew)
    return cannotApplyF(pbDeltaP, pbOldP);
  outcomeS o;
  o.kind = appliedP == appliedT::otherOld ? outcomeT::otherOld : outcomeT::otherNew;
  o.role = roleT::fileDelta;
  o.pbPath = pbDeltaP;
  o.pbPathOther = pbOldP;
  return refusedF(o, opP);
}

// NEW's bytes to nothing: verify needs only their hash, which the applier checks.
class dropSinkC final : public pieceSinkC {
 public:
  bool beginF(ULONG) override { return true; }
  bool takeF(const PIECE*, ULONG) override { return true; }
};

// The outcome of an operation with the paths as the user gave them: ranS keeps none.
outcomeS namedF(outcomeS outcomeP, operationT operationP, const optionsS& o) {
  if (outcomeP.role != roleT::none) outcomeP.pbPath = o.operand[static_cast<int>(outcomeP.role)];
  if (outcomeP.kind == outcomeT::sameFiles || outcomeP.kind == outcomeT::wrongOld ||
      outcomeP.kind == outcomeT::otherOld)
    outcomeP.pbPathOther = o.operand[1];
  if (outcomeP.kind == outcomeT::noMemory && operationP == operationT::rebuild)
    outcomeP.pbPathOther = o.operand[2];
  return outcomeP;
}

// delta and rebuild run through the operations as the programs' interface runs them: the
// library tells nothing, the tool renders what came of it, and the progress goes through the
// programs' callback to the tool's bar.
int operateF(operationT operationP, const optionsS& o) {
  prepareSignalsF(true);
  givenS given;
  if (readGivenF(given, operationP, o) != exitDone) return exitRefused;
  const bool fMake = operationP == operationT::makeDelta;
  const char* pbOutput = o.operand[fMake ? 2 : 0];

  barC bar(!o.fQuiet && VioIsTerminalF());
  vlmOptionsS callback;
  vlmOptionsInitF(&callback);
  callback.progressF = barC::callbackF;
  callback.pUser = &bar;
  callerProgressC progress(callback, fMake);

  runS run;
  run.fQuiet = 1;
  run.authorId = o.authorId;
  run.build.fCompact = o.fCompact;
  run.fChecksum = !o.fNoChecksum;
  run.build.cntThreads =
      o.cntThreads ? o.cntThreads : std::min<ULONG>(DosQueryProcessorsF(), cntThreadsChosenMax);
  run.fReplace = o.fForce;
  run.pProgress = &progress;
  if (given.iRole >= 0) {
    run.apbGiven[given.iRole] = given.pb;
    run.acbGiven[given.iRole] = given.cb;
  }
  std::optional<standardOutputC> out;
  if (fStandardF(pbOutput)) run.pStream = &out.emplace();

  const double tStart = secondsF();
  const ranS ran = fMake ? makeDeltaF(o.operand[0], o.operand[1], o.operand[2], run)
                         : rebuildF(o.operand[0], o.operand[1], o.operand[2], run);
  const double seconds = secondsF() - tStart;
  bar.endF();
  if (ran.flags) return refusedF(namedF(ran.outcome, operationP, o), operationP);
  if (!o.fQuiet) tellMadeF(operationP, pbOutput, ran, seconds, o.fVerbose);
  return exitDone;
}

}  // namespace

int deltaF(const optionsS& o) { return operateF(operationT::makeDelta, o); }

int rebuildF(const optionsS& o) { return operateF(operationT::rebuild, o); }

int infoF(const optionsS& o) {
  prepareSignalsF(false);
  givenS given;
  if (readGivenF(given, operationT::info, o) != exitDone) return exitRefused;
  prepareHowS how;
  how.apbGiven[2] = given.pb;
  how.acbGiven[2] = given.cb;
  preparedS prepared;
  prepareF(prepared, operationT::info, nullptr, nullptr, o.operand[0], how);
  if (!prepared.outcomes.okF()) return refusedF(prepared.outcomes.firstF());
  showInfoF(o.operand[0], prepared.reading.view, o.fJson, o.fRecords);
  return exitDone;
}

// Rebuilds NEW in memory and compares; writes no file. 0 when the bytes are NEW's exactly.
int checkF(const optionsS& o) {
  prepareSignalsF(false);
  givenS given;
  if (readGivenF(given, operationT::check, o) != exitDone) return exitRefused;
  prepareHowS how;
  if (given.iRole >= 0) {
    how.apbGiven[given.iRole] = given.pb;
    how.acbGiven[given.iRole] = given.cb;
  }
  const char* pbNew = o.operand[0];
  const char* pbOld = o.operand[1];
  const char* pbDelta = o.operand[2];
  preparedS prepared;
  prepareF(prepared, operationT::check, pbNew, pbOld, pbDelta, how);
  if (!prepared.outcomes.okF()) return refusedF(prepared.outcomes.firstF(), operationT::check);
  const fileViewC& delta = prepared.inputF(roleT::fileDelta);
  const fileViewC& old = prepared.inputF(roleT::fileOld);
  const fileViewC& newGiven = prepared.inputF(roleT::fileNew);

  memorySinkC rebuilt;
  deltaFormat::readingS reading;
  const applyOutcomeS outcome =
      applyFromMemoryF(reading, old.pbRead, old.cbRead, delta.pbRead, delta.cbRead, rebuilt);
  if (const int status = notAppliedF(outcome.outcome, pbOld, pbDelta, operationT::check);
      status != exitDone)
    return status;
  const ULONG cbSame = std::min(rebuilt.cb, newGiven.cbRead);
  const ULONG offDiffer = static_cast<ULONG>(
      std::mismatch(rebuilt.pb, rebuilt.pb + cbSame, newGiven.pbRead).first - rebuilt.pb);
  if (offDiffer < cbSame || rebuilt.cb != newGiven.cbRead) {
    if (!o.fQuiet) tellNotRebuiltF(pbDelta, pbNew, offDiffer, rebuilt.cb, newGiven.cbRead);
    return exitRefused;
  }
  if (!o.fQuiet)
    tellRebuiltF(pbDelta, pbNew, rebuilt.cb, prepared.reading.view, prepared.statusNew);
  return exitDone;
}

// Rebuilds NEW from OLD and DELTA to nothing and compares its hash with the delta's checksum;
// writes no file. 0 when they match.
int verifyF(const optionsS& o) {
  prepareSignalsF(false);
  givenS given;
  optionsS shifted = o;   // the operands in the preparation's places: OLD, then DELTA
  shifted.operand.insert(shifted.operand.begin(), "");
  if (readGivenF(given, operationT::verify, shifted) != exitDone) return exitRefused;
  prepareHowS how;
  if (given.iRole >= 0) {
    how.apbGiven[given.iRole] = given.pb;
    how.acbGiven[given.iRole] = given.cb;
  }
  const char* pbOld = o.operand[0];
  const char* pbDelta = o.operand[1];
  preparedS prepared;
  prepareF(prepared, operationT::verify, nullptr, pbOld, pbDelta, how);
  if (!prepared.outcomes.okF()) return refusedF(prepared.outcomes.firstF(), operationT::verify);
  if (!prepared.reading.view.fTrailer) {
    outcomeS none;
    none.kind = outcomeT::noChecksum;
    none.role = roleT::fileDelta;
    none.pbPath = pbDelta;
    return refusedF(none, operationT::verify);
  }
  const fileViewC& delta = prepared.inputF(roleT::fileDelta);
  const fileViewC& old = prepared.inputF(roleT::fileOld);
  dropSinkC dropped;
  deltaFormat::readingS reading;
  const applyOutcomeS outcome =
      applyFromMemoryF(reading, old.pbRead, old.cbRead, delta.pbRead, delta.cbRead, dropped);
  if (const int status = notAppliedF(outcome.outcome, pbOld, pbDelta, operationT::verify);
      status != exitDone)
    return status;
  if (!o.fQuiet) tellVerifiedF(pbDelta, pbOld, reading.view.cbNew);
  return exitDone;
}

}  // namespace cli
