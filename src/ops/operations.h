// The two operations on files, as the four original functions, the programs' interface and the
// vlm tool run them: the paths, and how the call runs beyond them (vlmGetDeltaF and vlmGetNewF
// are these with the defaults).
#pragma once

#include "delta/applier.h"
#include "delta/builder.h"
#include "ops/outcome.h"
#include "os2/os2.h"

// What the original functions fix and the programs' interface lets its caller choose.
struct runS {
  ULONG fQuiet = 0;    // tell the user nothing (messages still reach a messageCaptureC)
  ULONG authorId = 0;  // makeDelta: stored in the delta
  buildOptionsS build;  // makeDelta: compact or exact, on how many threads (the exact by default)
  // makeDelta: end the delta with the checksum trailer. The four original functions write the
  // original builder's bytes and leave it off; every rebuild checks a trailer it finds.
  bool fChecksum = false;
  // NEW bytes still to cover, with remainF. makeDelta: the build's reports instead of the
  // console's countdown, then 0 once the delta is written; rebuild: NEW's size before the
  // writes and what is left after each batch, 0 after the last. Both report 0 before the
  // output has its name. Its stopF, asked after each, cancels the call, which then leaves
  // nothing. Null: the countdown, and a rebuild that reports nothing.
  progressC* pProgress = nullptr;
};

// What an operation came to: the flag word, the first outcome (done when none; its paths are
// not kept), and the sizes it knew.
struct ranS {
  ULONG flags = 0;
  outcomeS outcome;
  ULONG cbNew = 0, cbOld = 0, cbDelta = 0;
};

ranS makeDeltaF(const char* pbNewFileP, const char* pbOldFileP, const char* pbDeltaFileP,
                const runS& runP);
ranS rebuildF(const char* pbNewFileP, const char* pbOldFileP, const char* pbDeltaFileP,
              const runS& runP);

// NEW's pieces passed on to sinkP, with the bytes still to take reported to progressP: NEW's
// size before the first, what is left after each batch, 0 after the last. When progressP's
// stopF asks, the pieces stop and fStopped is set (a stop at the start is no "would not
// begin": fStopped tells them apart).
class progressSinkC final : public pieceSinkC {
 public:
  progressSinkC(pieceSinkC& sinkP, progressC& progressP) : sink(sinkP), progress(progressP) {}
  bool beginF(ULONG cbNewP) override {
    cbLeft = cbNewP;
    progress.remainF(cbLeft);
    if ((fStopped = progress.stopF())) return false;
    return sink.beginF(cbNewP);
  }
  bool takeF(const PIECE* aPieceP, ULONG cntPiecesP) override {
    if (!sink.takeF(aPieceP, cntPiecesP)) return false;
    for (ULONG i = 0; i < cntPiecesP; ++i) cbLeft -= aPieceP[i].cb;
    progress.remainF(cbLeft);
    return !(fStopped = progress.stopF());
  }

  pieceSinkC& sink;
  progressC& progress;
  ULONG cbLeft = 0;
  bool fStopped = false;
};
