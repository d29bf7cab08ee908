// The delta builder: NEW and OLD bytes in memory to a version 3 delta. The exact builder takes
// the longest match at the cursor, 128-byte literal chunks; the compact one searches everywhere. Knows no files and no console: its progress goes to the
// caller's progressC.
#pragma once

#include "base/newdel.h"
#include "delta/format.h"
#include "os2/os2.h"

// Where a build reports its progress: remainF before every search with the NEW bytes not yet
// covered, closeF once at the end. This one reports nowhere; the operations' countdown is one
// that writes to the console. stopF, asked after each remainF, lets the caller cancel: true
// ends the build with builtT::cancelled.
class progressC {
 public:
  virtual void remainF(ULONG) {}
  virtual void closeF() {}
  virtual bool stopF() { return false; }

 protected:
  ~progressC() = default;
};

// A build that reports nowhere.
class silentProgressC final : public progressC {};

// What a build came to. Its big blocks (the delta, the index over OLD) are
// sized by the files, so a heap that cannot hold them is the caller's to refuse: noMemory
// leaves pbDeltaP empty and cbDeltaP 0, as does cancelled (progressC::stopF said so).
enum class builtT { done, noMemory, cancelled };

// How a delta is made. The default is the exact builder's delta, byte for byte what the four
// original functions write.
struct buildOptionsS {
  // A compact delta (delta/compact.h): a search at every position, copies and literals of any
  // length; an ordinary version 3 file, much smaller than the exact one.
  bool fCompact = false;
  // Threads the build may use at most, 1 or more; every count gives the same bytes. They live
  // only inside the call: its index is built on them, and its walk split among them where NEW
  // has at least cbPartMin bytes for each. Below a few MiB of NEW and OLD together the build
  // takes one thread alone, which is as fast there and holds less memory.
  ULONG cntThreads = 1;
  // The smallest part of NEW worth a thread of its own walk; 0: the builder's choice. A part
  // size given also lifts the floor on NEW and OLD below which the build takes one thread
  // (tests take small parts to split small inputs).
  ULONG cbPartMin = 0;
};

// Threads a caller that leaves the choice gets at most: more than a few buy little, since the
// index and the memory they share are the limit.
constexpr ULONG cntThreadsChosenMax = 4;
// The most threads a build uses, whatever it is asked for.
constexpr ULONG cntThreadsMax = 64;

// pbDeltaP must be empty and cbDeltaP 0; sizes must be 1 to 2^31 - 1.
builtT deltaFromPBF(byteT*& pbDeltaP, ULONG& cbDeltaP, const byteT* pbNewP, ULONG cbNewP,
                    const FILESTATUS3& infoP, const byteT* pbOldP, ULONG cbOldP,
                    ULONG authorIdP, progressC& progressP, const buildOptionsS& optionsP = {});

// The same delta without its literal bytes: header and records in pbHeadP (cbHeadP bytes, the
// block given back with deleteF); the pool of cbPoolP bytes that belongs behind them is NEW's
// bytes of the literal records, in record order (forEachLiteralF names them). For a writer that
// sends those bytes from NEW instead of copying them. pbHeadP must be empty, cbHeadP and
// cbPoolP 0.
builtT deltaHeadFromPBF(byteT*& pbHeadP, ULONG& cbHeadP, ULONG& cbPoolP, const byteT* pbNewP,
                        ULONG cbNewP, const FILESTATUS3& infoP, const byteT* pbOldP,
                        ULONG cbOldP, ULONG authorIdP, progressC& progressP,
                        const buildOptionsS& optionsP = {});

// Calls fnP(pb, cb) with the NEW bytes of each literal record of a delta's header and records
// (as a build made them), in order, while it returns true.
template <typename F>
void forEachLiteralF(const byteT* pbHeadP, ULONG cbHeadP, const byteT* pbNewP, F fnP) {
  namespace df = deltaFormat;
  const byteT* pbNewAt = pbNewP;
  for (const byteT* pb = pbHeadP + df::offRecordsV3; pb + df::cbRecord <= pbHeadP + cbHeadP;
       pb += df::cbRecord) {
    const ULONG cb = df::readU32F(pb + df::offRecordLength);
    if (df::readI32F(pb + df::offRecordSource) < 0 && !fnP(pbNewAt, cb)) return;
    pbNewAt += cb;
  }
}

class matchFinderC;

// deltaFromPBF with a chosen finder (delta/finder.h); deltaFromPBF is this with an oldIndexC
// over OLD. A finder whose memory runs out throws std::bad_alloc, which the build turns into
// builtT::noMemory.
builtT deltaWithFinderF(byteT*& pbDeltaP, ULONG& cbDeltaP, const byteT* pbNewP, ULONG cbNewP,
                        const FILESTATUS3& infoP, const byteT* pbOldP, ULONG cbOldP,
                        ULONG authorIdP, matchFinderC& finderP, progressC& progressP,
                        const buildOptionsS& optionsP = {});

// The exhaustive search, kept as the reference the fast index must agree with. pbAtP must be
// null and cbAtP 0; on a match they receive the run's start in OLD and its length.
void longestMatchF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbOldP, ULONG cbOldP,
                   const byteT* pbNewAtP, ULONG cbRemainP);
