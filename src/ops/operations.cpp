// The two operations that callers reach: make a delta file from a NEW and an OLD file, and
// rebuild the NEW file from the OLD file and a delta file. Everything a user can cause is a
// condition in the flag word with its message; no refusal creates or changes a file.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/newdel.h"
#include "delta/applier.h"
#include "delta/builder.h"
#include "delta/checksum.h"
#include "delta/format.h"
#include "files/files.h"
#include "ops/countdown.h"
#include "ops/messages.h"
#include "ops/operations.h"
#include "ops/output.h"
#include "ops/prepare.h"
#include "startup/startup.h"
#include "vlmcore.h"

namespace {

// An output that could not be put in place is a refusal naming the file: its name taken
// meanwhile by a file, or another reason the code tells.
outcomeS writeOutcomeF(APIRET rcP, roleT roleP, const char* pbFileP) {
  outcomeS o;
  o.role = roleP;
  o.pbPath = pbFileP;
  o.rc = rcP;
  if (rcP == NO_ERROR) return o;
  // The name may be taken by something that fileExistsF does not count as a file.
  o.kind = rcP == ERROR_FILE_EXISTS && diskGlobal.fileExistsF(pbFileP) ? outcomeT::outputExists
                                                                         : outcomeT::cannotWrite;
  return o;
}

// One outcome found by the operation itself, told as the preparation's are.
ULONG tellOneF(ULONG fQuietP, operationT operationP, const outcomeS& outcomeP) {
  outcomesS outcomes;
  if (!outcomeP.okF()) outcomes.addF(outcomeP);
  return tellOutcomesF(fQuietP, operationP, outcomes);
}

// A call that ends with flagsP and outcomeP, which may point into the call's preparation.
ranS ranF(ULONG flagsP, const outcomeS& outcomeP) {
  ranS ran;
  ran.flags = flagsP;
  ran.outcome = outcomeP;
  ran.outcome.pbPath = ran.outcome.pbPathOther = nullptr;
  return ran;
}

ranS refusedF(const runS& runP, operationT operationP, const outcomesS& outcomesP) {
  return ranF(tellOutcomesF(runP.fQuiet, operationP, outcomesP), outcomesP.firstF());
}

ranS refusedF(const runS& runP, operationT operationP, const outcomeS& outcomeP) {
  return ranF(tellOneF(runP.fQuiet, operationP, outcomeP), outcomeP);
}

// The delta's literal bytes as they lie in NEW, written without copying them into the program:
// forEachP names them through a callback, and they go to writeP in batches. (The rebuild's
// pieces go through the applier's own batches.) false when a write failed.
template <typename WriteF, typename ForEachF>
bool piecesToF(WriteF writeP, ForEachF forEachP) {
  constexpr ULONG cntBatch = 1024;
  PIECE aPiece[cntBatch];
  ULONG cnt = 0;
  bool fWritten = true;
  forEachP([&](const byteT* pbP, ULONG cbP) {
    aPiece[cnt++] = {pbP, cbP};
    if (cnt == cntBatch) {
      fWritten = writeP(aPiece, cnt);
      cnt = 0;
    }
    return fWritten;
  });
  if (fWritten && cnt) fWritten = writeP(aPiece, cnt);
  return fWritten;
}

// How the preparation is to treat the call's files.
prepareHowS howF(const runS& runP) {
  prepareHowS how;
  how.fReplace = runP.fReplace;
  how.fPlaceLate = runP.fPlaceLate;
  how.fOutputStream = runP.pStream != nullptr;
  for (int i = 0; i < 3; ++i) {
    how.apbGiven[i] = runP.apbGiven[i];
    how.acbGiven[i] = runP.acbGiven[i];
  }
  return how;
}

// A call done: its sizes and the delta's records by kind.
ranS doneF(ULONG cbNewP, ULONG cbOldP, ULONG cbDeltaP, const deltaFormat::viewS& viewP) {
  ranS ran;
  ran.cbNew = cbNewP;
  ran.cbOld = cbOldP;
  ran.cbDelta = cbDeltaP;
  for (uint32_t i = 0; i < viewP.cntRecords; ++i) {
    const deltaFormat::recordS r = viewP.recordF(i);
    (r.source >= 0 ? ran.cntCopy : ran.cntLiteral) += 1;
    (r.source >= 0 ? ran.cbCopy : ran.cbLiteral) += r.cb;
  }
  return ran;
}

// A stream's write that failed, as the output's refusal.
outcomeS streamOutcomeF(const streamC& streamP, roleT roleP, const char* pbNameP) {
  outcomeS o;
  o.kind = outcomeT::cannotWrite;
  o.role = roleP;
  o.pbPath = pbNameP;
  o.rc = streamP.rc ? streamP.rc : ERROR_GEN_FAILURE;
  return o;
}

}  // namespace

ranS makeDeltaF(const char* pbNewFileP, const char* pbOldFileP, const char* pbDeltaFileP,
                const runS& runP) {
  constexpr operationT op = operationT::makeDelta;
  const ULONG fQuietP = runP.fQuiet;
  quietDrivesC quiet(fQuietP);
  preparedS prepared;
  prepareF(prepared, op, pbNewFileP, pbOldFileP, pbDeltaFileP, howF(runP));
  if (!prepared.outcomes.okF()) return refusedF(runP, op, prepared.outcomes);
  const char* pbDeltaFile = prepared.pathF(roleT::fileDelta);
  const fileViewC& newBytes = prepared.inputF(roleT::fileNew);
  const fileViewC& oldBytes = prepared.inputF(roleT::fileOld);
  const ULONG cbNew = newBytes.cbRead;
  const ULONG cbOld = oldBytes.cbRead;

  // The delta's literal bytes are NEW's: they go to the file from NEW, not through a copy.
  blockC delta;
  ULONG cbHead = 0;
  ULONG cbPool = 0;
  consoleCountdownC countdown;
  const builtT built = deltaHeadFromPBF(delta.pb, cbHead, cbPool, newBytes.pbRead, cbNew,
                                        prepared.statusNew, oldBytes.pbRead, cbOld,
                                        runP.authorId,
                                        runP.pProgress ? *runP.pProgress : countdown, runP.build);
  // The checksum trailer follows the pool, which no record reaches into.
  byteT abTrailer[deltaFormat::cbTrailer];
  const ULONG cbTrailer = runP.fChecksum && built == builtT::done ? deltaFormat::cbTrailer : 0;
  if (cbTrailer)
    deltaFormat::writeTrailerF(
        abTrailer,
        trailerOfF(oldBytes.pbRead, cbOld, newBytes.pbRead, cbNew, runP.build.cntThreads));
  const ULONG cbDelta = cbHead + cbPool + cbTrailer;
  const PIECE trailer = {abTrailer, cbTrailer};
  // The delta's records and the index over OLD are sized by the files: a heap that cannot hold
  // them is refused as a read that runs out of memory is.
  if (built == builtT::noMemory) {
    outcomeS o;
    o.kind = outcomeT::noMemory;
    o.role = roleT::fileDelta;
    o.pbPath = pbDeltaFile;
    o.rc = ERROR_NOT_ENOUGH_MEMORY;
    return refusedF(runP, op, o);
  }
  if (built == builtT::cancelled) {
    outcomeS o;
    o.kind = outcomeT::cancelled;
    return refusedF(runP, op, o);
  }

  tellDifferenceF(fQuietP, op, cbNew, cbDelta);
  // Known before the work began; the four functions tell it here, where they always have.
  if (!prepared.place.okF()) return refusedF(runP, op, prepared.place);

  // The progress hears of the end before the delta has its name: a cancel then leaves none.
  auto cancelledAtEndF = [&] {
    if (!runP.pProgress) return false;
    runP.pProgress->remainF(0);
    return runP.pProgress->stopF();
  };
  outcomeS cancelled;
  cancelled.kind = outcomeT::cancelled;
  if (streamC* pStream = runP.pStream) {
    bool fWritten = pStream->beginF(cbDelta);
    const PIECE head = {delta.pb, cbHead};
    if (fWritten) fWritten = pStream->takeF(&head, 1);
    if (fWritten)
      fWritten = piecesToF([&](const PIECE* aP, ULONG cntP) { return pStream->takeF(aP, cntP); },
                           [&](auto fnP) { forEachLiteralF(delta.pb, cbHead, newBytes.pbRead, fnP); });
    if (fWritten && cbTrailer) fWritten = pStream->takeF(&trailer, 1);
    if (!fWritten) return refusedF(runP, op, streamOutcomeF(*pStream, roleT::fileDelta, pbDeltaFile));
    if (cancelledAtEndF()) return refusedF(runP, op, cancelled);
  } else {
    APIRET rc;
    {
      fileNewC fo(pbDeltaFile);
      rc = fo.writeF(delta.pb, cbHead);
      if (!rc)
        piecesToF([&](const PIECE* aP, ULONG cntP) { return (rc = fo.writeF(aP, cntP)) == NO_ERROR; },
                  [&](auto fnP) { forEachLiteralF(delta.pb, cbHead, newBytes.pbRead, fnP); });
      if (!rc && cbTrailer) rc = fo.writeF(&trailer, 1);
      if (!rc && cancelledAtEndF()) return refusedF(runP, op, cancelled);
      if (!rc) rc = fo.placeF(runP.fReplace);
    }
    if (const outcomeS o = writeOutcomeF(rc, roleT::fileDelta, pbDeltaFile); !o.okF())
      return refusedF(runP, op, o);
  }

  tellConstructedF(fQuietP, op, pbDeltaFile);
  ranS ran = doneF(cbNew, cbOld, cbDelta, deltaFormat::readF(delta.pb, cbHead, cbDelta).view);
  if (cbTrailer) ran.checksum = checksumT::written;
  return ran;
}

namespace {

// Whether an input is no longer the file it was when it was opened: bytes that a view handed
// over since may not be its own.
bool changedF(const fileViewC& inputP) { return inputP.changedF() != NO_ERROR; }

}  // namespace

ranS rebuildF(const char* pbNewFileP, const char* pbOldFileP, const char* pbDeltaFileP,
              const runS& runP) {
  constexpr operationT op = operationT::rebuild;
  const ULONG fQuietP = runP.fQuiet;
  quietDrivesC quiet(fQuietP);
  preparedS prepared;
  prepareF(prepared, op, pbNewFileP, pbOldFileP, pbDeltaFileP, howF(runP));
  if (!prepared.outcomes.okF()) return refusedF(runP, op, prepared.outcomes);
  const char* pbNewFile = prepared.pathF(roleT::fileNew);
  const fileViewC& old = prepared.inputF(roleT::fileOld);
  const fileViewC& delta = prepared.inputF(roleT::fileDelta);
  const ULONG cbDelta = delta.cb;

  // The header and the records have been judged sound against OLD by the preparation.
  const deltaFormat::viewS& view = prepared.reading.view;
  const ULONG cbNew = view.cbNew;
  FILESTATUS3 info{};
  const ULONG fOldFormat = view.pbStatus ? 0 : 1;
  if (view.pbStatus) std::memcpy(&info, view.pbStatus, deltaFormat::cbStatus);

  // A delta with a checksum is applied only to the OLD it was made from: checked before
  // anything is told or written. OLD read whole is hashed where it lies; OLD in a view, which
  // the program never reads, as it is read from the file.
  if (view.fTrailer) {
    digestS digestOld;
    APIRET rcOld = NO_ERROR;
    if (old.cbRead == old.cb)
      digestOld = digestOfF(old.pbRead, old.cb);
    else
      rcOld = digestByReadsF(digestOld, old.cb, [&](byteT* pbP, ULONG cbP, ULONG offP) {
        return old.readAtF(pbP, cbP, offP);
      });
    outcomeS o;
    o.role = roleT::fileOld;
    o.pbPath = prepared.pathF(roleT::fileOld);
    o.rc = rcOld;
    if (rcOld) {
      o.kind = rcOld == ERROR_NOT_ENOUGH_MEMORY ? outcomeT::noMemory : outcomeT::cannotRead;
      return refusedF(runP, op, o);
    }
    if (!sameHashF(view.trailer.abOldHash, digestOld)) {
      o.kind = outcomeT::otherOld;
      o.role = roleT::fileDelta;
      o.pbPath = prepared.pathF(roleT::fileDelta);
      o.pbPathOther = prepared.pathF(roleT::fileOld);
      o.rc = NO_ERROR;
      return refusedF(runP, op, o);
    }
  }

  tellDifferenceF(fQuietP, op, cbNew, cbDelta);
  // Known before the work began; the four functions tell it here, where they always have.
  if (!prepared.place.okF()) return refusedF(runP, op, prepared.place);

  // The status record goes onto the file this call wrote, before it has its name, so it can
  // never land on another file. A record that does not fit the rebuilt bytes is not used; the
  // file is kept all the same, and the user is told why its date is not the one recorded.
  // A stream gets the bytes alone.
  APIRET rc;
  bool fDateKept = false;
  bool fStopped = false;
  dateKeptT whyDateKept = dateKeptT::refused;
  streamC* const pStream = runP.pStream;
  {
    fileNewC fo(pbNewFile);
    // NEW's bytes as they lie in OLD and in the delta's pool, read from the files into a block of
    // the program's own, where they are hashed on their way when the delta has a checksum.
    fileSinkC fileSink(fo);
    pieceSinkC& sink = pStream ? static_cast<pieceSinkC&>(*pStream) : fileSink;
    readingSinkC reading(old, delta, sink, view.fTrailer);
    appliedT applied;
    if (runP.pProgress) {
      progressSinkC reported(reading, *runP.pProgress);
      applied = applyF(view, old.pbAll, delta.pbAll + (cbDelta - view.cbPool), reported);
      fStopped = reported.fStopped;
    } else {
      applied = applyF(view, old.pbAll, delta.pbAll + (cbDelta - view.cbPool), reading);
    }
    rc = pStream ? pStream->rc : fileSink.rc;
    // A call cancelled leaves no file: the one written is never placed.
    if (fStopped) {
      outcomeS o;
      o.kind = outcomeT::cancelled;
      return refusedF(runP, op, o);
    }
    // The blocks that NEW's bytes are put together in found no memory.
    if (reading.rc == ERROR_NOT_ENOUGH_MEMORY || (!rc && applied == appliedT::noMemory)) {
      outcomeS o;
      o.kind = outcomeT::noMemory;
      o.role = roleT::fileNew;
      o.pbPath = pbNewFile;
      o.pbPathOther = prepared.pathF(roleT::fileDelta);
      return refusedF(runP, op, o);
    }
    // An input that could not be read, or that gave fewer bytes than it had at its open.
    if (reading.rc) {
      const roleT role = reading.pFailed == &old ? roleT::fileOld : roleT::fileDelta;
      outcomeS o;
      o.kind = outcomeT::cannotRead;
      o.role = role;
      o.pbPath = prepared.pathF(role);
      o.rc = reading.rc;
      return refusedF(runP, op, o);
    }
    // After the last write and before the name: bytes that are not the NEW the delta was made
    // from are never placed.
    if (!rc && view.fTrailer && applied == appliedT::done &&
        !sameHashF(view.trailer.abNewHash, reading.digestF())) {
      outcomeS o;
      o.kind = outcomeT::otherNew;
      o.role = roleT::fileDelta;
      o.pbPath = prepared.pathF(roleT::fileDelta);
      return refusedF(runP, op, o);
    }
    if (pStream || rc) {
      // A stream has no dates; a failed write has nothing to date.
    } else if (fOldFormat) {
      fDateKept = true;
      whyDateKept = dateKeptT::oldFormat;
    } else if (info.cbFile != cbNew) {
      fDateKept = true;
      whyDateKept = dateKeptT::notFitting;
    } else {
      const APIRET rcInfo = fo.setStatusF(info);
      fDateKept = rcInfo != NO_ERROR;
      whyDateKept = rcInfo == ERROR_INVALID_PARAMETER ? dateKeptT::notValid : dateKeptT::refused;
    }
    // An input rewritten in place after its open has given bytes that are not its own.
    if (!rc && (changedF(old) || changedF(delta))) rc = ERROR_HANDLE_EOF;
    if (!rc && !pStream) rc = fo.placeF(runP.fReplace);
  }
  // The system could not read the bytes of an input, or an input changed: one that changed
  // while it was being used is refused as a read that fell short of the file's size is.
  // Otherwise the write failed.
  if (rc == ERROR_HANDLE_EOF) {
    for (roleT role : {roleT::fileOld, roleT::fileDelta}) {
      const char* pbInput = prepared.pathF(role);
      if (!changedF(prepared.inputF(role))) continue;
      outcomeS o;
      o.kind = outcomeT::cannotRead;
      o.role = role;
      o.pbPath = pbInput;
      o.rc = rcFileChanged;
      return refusedF(runP, op, o);
    }
  }
  if (pStream && rc) return refusedF(runP, op, streamOutcomeF(*pStream, roleT::fileNew, pbNewFile));
  if (const outcomeS o = writeOutcomeF(rc, roleT::fileNew, pbNewFile); !o.okF())
    return refusedF(runP, op, o);

  tellConstructedF(fQuietP, op, pbNewFile);
  if (fDateKept) tellDateKeptF(fQuietP, whyDateKept);
  ranS ran = doneF(cbNew, old.cb, cbDelta, view);
  if (view.fTrailer) ran.checksum = checksumT::checked;
  ran.fDateKept = fDateKept;
  ran.whyDateKept = whyDateKept;
  return ran;
}

// The threads the four original functions make a delta on: VLMCORE_THREADS, a decimal number
// from 1 to VLM_THREADS_MAX; 1 when it is unset or anything else, since their hosts may not
// expect threads.
static ULONG threadsFromEnvironmentF() {
  const char* pb = std::getenv("VLMCORE_THREADS");
  if (!pb || !*pb) return 1;
  ULONG cnt = 0;
  for (; *pb; ++pb) {
    if (*pb < '0' || *pb > '9') return 1;
    cnt = cnt * 10 + static_cast<ULONG>(*pb - '0');
    if (cnt > VLM_THREADS_MAX) return 1;
  }
  return cnt ? cnt : 1;
}

extern "C" uint32_t vlmGetDeltaF(const char* pbNewFileP, const char* pbOldFileP,
                                 const char* pbDeltaFileP, uint32_t authorIdP, uint32_t fQuietP) {
  runS run;
  run.fQuiet = fQuietP;
  run.authorId = authorIdP;
  run.build.cntThreads = threadsFromEnvironmentF();
  run.fPlaceLate = true;
  const ULONG flags = makeDeltaF(pbNewFileP, pbOldFileP, pbDeltaFileP, run).flags;
  VioFlushF();
  return flags;
}

extern "C" uint32_t vlmGetNewF(const char* pbNewFileP, const char* pbOldFileP,
                               const char* pbDeltaFileP, uint32_t fQuietP) {
  runS run;
  run.fQuiet = fQuietP;
  run.fPlaceLate = true;
  const ULONG flags = rebuildF(pbNewFileP, pbOldFileP, pbDeltaFileP, run).flags;
  VioFlushF();
  return flags;
}
