// The delta applier: the one that rebuild, `vlm check`, the tests, the bench and the fuzzer use.
// It takes a delta in the order a rebuild reads one from its file:
//   1. headOutcomeF: the first bytes (up to cbHeadRead) and the delta's size, before anything
//      else is read; it says how many bytes the header and the records take (the lead);
//   2. leadOutcomeF: the lead, which holds everything that can be judged (the pool is not read);
//   3. tailOutcomeF: the delta's last bytes, which may be a checksum trailer (format.h);
//   4. applyF: NEW's pieces, the stretches of OLD and of the pool, to a sink.
// A delta with a trailer is applied only to the OLD its hash names, and NEW's pieces are hashed
// on their way (checksum.h): applyFromMemoryF does both, a rebuild of files the same.
// It reads no file: the reads between the steps are the caller's; applyFromMemoryF runs the
// three over a delta in memory, as a rebuild runs them over its file. It says what it found as
// an outcome; the operations turn an outcome into the user's message.
#pragma once

#include "base/newdel.h"
#include "delta/format.h"
#include "os2/os2.h"

// What the applier found, in the order it looks.
enum class appliedT : uint8_t {
  done,
  notDelta,        // too short, or not the magic
  wrongOld,        // made from an OLD file of another size (cbOldStored)
  unknownVersion,  // neither version 2 nor 3
  damaged,         // fails the reader's check (check)
  noMemory,        // sound, but the sink cannot hold the NEW bytes
  stopped,         // the sink stopped the pieces: the sink knows why
  otherOld,        // the trailer's hash of OLD is not OLD's: another OLD of the same size
  otherNew,        // the pieces are not the NEW whose hash the trailer holds
};

struct applyOutcomeS {
  appliedT outcome = appliedT::done;
  ULONG cbOldStored = 0;   // with wrongOld
  deltaFormat::checkT check = deltaFormat::checkT::none;   // with damaged
};

// What applyF finds of a reading (the delta's header and records) against an OLD file of
// cbOldP bytes, in the order it looks; done when the delta is sound and made from such a file.
applyOutcomeS outcomeOfF(const deltaFormat::readingS& readingP, ULONG cbOldP);

// Step 1: how many of a delta's first bytes are read to judge it before the rest.
inline constexpr ULONG cbHeadRead = deltaFormat::offRecordsV3;
// pbHeadP holds the first cbHeadP bytes (at most cbHeadRead; fewer only when the delta is that
// short) of a delta of cbDeltaP bytes, to be applied to an OLD file of cbOldP bytes. On done,
// cbLeadP is the size of the delta's header and records: what step 2 needs in hand.
applyOutcomeS headOutcomeF(const byteT* pbHeadP, ULONG cbHeadP, uint64_t cbDeltaP, ULONG cbOldP,
                         ULONG& cbLeadP);

// Step 2: pbLeadP holds at least the first cbLead bytes (cbLeadP of them, the pool too when the
// delta was read whole) of the same delta. readingP receives the reading; on done its view
// holds the header and the records, and NEW's pieces can be taken from them (step 3).
applyOutcomeS leadOutcomeF(deltaFormat::readingS& readingP, const byteT* pbLeadP, ULONG cbLeadP,
                         uint64_t cbDeltaP, ULONG cbOldP);

// Step 3: pbTailP holds the delta's last deltaFormat::cbTailF(readingP.view) bytes; readingP,
// found sound by step 2, gets the checksum trailer when there is one. done, or damaged with the
// trailer's check.
applyOutcomeS tailOutcomeF(deltaFormat::readingS& readingP, const byteT* pbTailP);

// Where the pieces of NEW go: a file in gathered writes (the rebuild's), a block in memory.
class pieceSinkC {
 public:
  // Once, before any piece: NEW's size. false when the sink cannot hold that many bytes.
  virtual bool beginF(ULONG cbNewP) = 0;
  // The next pieces of NEW, in order, none empty. false stops the applier.
  virtual bool takeF(const PIECE* aPieceP, ULONG cntPiecesP) = 0;

 protected:
  ~pieceSinkC() = default;
};

// NEW in a block of the heap, given back with the sink.
class memorySinkC final : public pieceSinkC {
 public:
  memorySinkC() = default;
  ~memorySinkC();
  memorySinkC(const memorySinkC&) = delete;
  memorySinkC& operator=(const memorySinkC&) = delete;
  bool beginF(ULONG cbNewP) override;
  bool takeF(const PIECE* aPieceP, ULONG cntPiecesP) override;

  byteT* pb = nullptr;   // cb bytes once begun; filled up to cbTaken
  ULONG cb = 0;
  ULONG cbTaken = 0;
};

// Step 4: NEW's pieces from a view that leadOutcomeF found sound, in order, to sinkP in batches;
// pbPoolP is where the delta's pool lies (inside the delta or elsewhere). done, noMemory when
// the sink would not begin, stopped when it stopped.
appliedT applyF(const deltaFormat::viewS& viewP, const byteT* pbOldP, const byteT* pbPoolP,
                pieceSinkC& sinkP);

// The four steps over a delta in memory, each given what a rebuild gives it: the first
// cbHeadRead bytes, then the lead alone, then the tail, then the pool. readingP receives the
// reading of steps 2 and 3. With a checksum trailer, OLD's hash is checked before the first
// piece (otherOld) and NEW's after the last (otherNew); the sink has then taken wrong bytes,
// which the caller drops.
applyOutcomeS applyFromMemoryF(deltaFormat::readingS& readingP, const byteT* pbOldP, ULONG cbOldP,
                               const byteT* pbDeltaP, ULONG cbDeltaP, pieceSinkC& sinkP);
