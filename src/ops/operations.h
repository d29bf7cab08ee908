// The two operations on files, as the four original functions, the programs' interface and the
// vlm tool run them: the paths, and how the call runs beyond them (vlmGetDeltaF and vlmGetNewF
// are these with the defaults).
#pragma once

#include "delta/applier.h"
#include "delta/builder.h"
#include "ops/outcome.h"
#include "os2/os2.h"

// A stream of the caller's that takes an output's bytes in order (standard output): beginF
// with their count, then takeF; a failed write keeps the system's code in rc.
class streamC : public pieceSinkC {
 public:
  APIRET rc = NO_ERROR;

 protected:
  ~streamC() = default;
};

// Whether a checksum of NEW was written into the delta or checked against it.
enum class checksumT : uint8_t { none, written, checked };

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
  // An existing output file is replaced in one step; without it one is refused.
  bool fReplace = false;
  // The four functions: the output's place is judged before anything is read, and told where
  // the write would have failed, after the texts that have always come before that failure.
  bool fPlaceLate = false;
  // By role: an input given as bytes (standard input read whole), named by its path; see
  // prepareHowS.
  const byteT* apbGiven[3] = {nullptr, nullptr, nullptr};
  uint64_t acbGiven[3] = {0, 0, 0};
  // The output's bytes go to this stream instead of a file: no file is made and, rebuilding,
  // no date is restored. A failed write is a cannotWrite with the stream's code.
  streamC* pStream = nullptr;
};


// What an operation came to: the flag word, the first outcome (done when none; its paths are
// not kept), and the sizes it knew.
struct ranS {
  ULONG flags = 0;
  outcomeS outcome;
  ULONG cbNew = 0, cbOld = 0, cbDelta = 0;
  // Done: the delta's records, and the bytes they take from OLD and from its pool.
  uint64_t cntCopy = 0, cbCopy = 0, cntLiteral = 0, cbLiteral = 0;
  bool fDateKept = false;   // rebuild done: NEW keeps the dates that writing gave it (why)
  dateKeptT whyDateKept = dateKeptT::refused;
  checksumT checksum = checksumT::none;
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
