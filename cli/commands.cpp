// The commands: each has its inputs prepared by the library's one preparation (ops/prepare.h)
// or calls the library's exports, and leaves what to say to output.cpp.
#include <cstdio>
#include <cstdlib>

#include <algorithm>

#include "cli.h"
#include "delta/applier.h"
#include "delta/builder.h"
#include "ops/operations.h"
#include "ops/prepare.h"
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

// The library's messages begin with a line break but a refusal's last one does not end with
// one; the shell's prompt belongs on a line of its own.
int doneF(vlmCodeT codeP, bool fQuietP) {
  if (codeP != vlmDone && !fQuietP) std::fputc('\n', stderr);
  return codeP != vlmDone ? exitRefused : exitDone;
}

// delta and rebuild run through the programs' interface: its quiet tells nothing and shows no
// countdown; otherwise the library tells the user what it tells through the four functions.
vlmOptionsS libraryOptionsF(const optionsS& optionsP) {
  vlmOptionsS options;
  vlmOptionsInitF(&options);
  options.fQuiet = optionsP.fQuiet ? 1 : 0;
  options.authorId = optionsP.authorId;
  options.fCompact = optionsP.fCompact ? 1 : 0;
  options.cntThreads = optionsP.cntThreads;
  return options;
}

}  // namespace

int deltaF(const optionsS& o) {
  prepareSignalsF(true);
  const vlmOptionsS options = libraryOptionsF(o);
  return doneF(vlmMakeDeltaF(o.operand[0], o.operand[1], o.operand[2], &options, nullptr),
               o.fQuiet);
}

int rebuildF(const optionsS& o) {
  prepareSignalsF(true);
  const vlmOptionsS options = libraryOptionsF(o);
  return doneF(vlmRebuildF(o.operand[0], o.operand[1], o.operand[2], &options, nullptr),
               o.fQuiet);
}

int infoF(const optionsS& o) {
  prepareSignalsF(false);
  preparedS prepared;
  prepareF(prepared, operationT::info, nullptr, nullptr, o.operand[0]);
  if (!prepared.outcomes.okF()) return refusedF(prepared.outcomes.firstF());
  showInfoF(o.operand[0], prepared.reading.view, o.fJson, o.fRecords);
  return exitDone;
}

// Rebuilds NEW in memory and compares; writes no file. 0 when the bytes are NEW's exactly.
int checkF(const optionsS& o) {
  prepareSignalsF(false);
  const char* pbNew = o.operand[0];
  const char* pbOld = o.operand[1];
  const char* pbDelta = o.operand[2];
  preparedS prepared;
  prepareF(prepared, operationT::check, pbNew, pbOld, pbDelta);
  if (!prepared.outcomes.okF()) return refusedF(prepared.outcomes.firstF());
  const fileViewC& delta = prepared.inputF(roleT::fileDelta);
  const fileViewC& old = prepared.inputF(roleT::fileOld);
  const fileViewC& given = prepared.inputF(roleT::fileNew);

  memorySinkC rebuilt;
  deltaFormat::readingS reading;
  const applyOutcomeS outcome =
      applyFromMemoryF(reading, old.pbRead, old.cbRead, delta.pbRead, delta.cbRead, rebuilt);
  if (outcome.outcome != appliedT::done)   // the preparation judged it sound: the heap
    return cannotApplyF(pbDelta, pbOld);
  const ULONG cbSame = std::min(rebuilt.cb, given.cbRead);
  const ULONG offDiffer = static_cast<ULONG>(
      std::mismatch(rebuilt.pb, rebuilt.pb + cbSame, given.pbRead).first - rebuilt.pb);
  if (offDiffer < cbSame || rebuilt.cb != given.cbRead) {
    if (!o.fQuiet) tellNotRebuiltF(pbDelta, pbNew, offDiffer, rebuilt.cb, given.cbRead);
    return exitRefused;
  }
  if (!o.fQuiet) tellRebuiltF(pbDelta, pbNew, rebuilt.cb, prepared.reading.view, prepared.statusNew);
  return exitDone;
}

}  // namespace cli
