// Small helpers shared by the delta engine's tests: build and apply through the engine's own
// functions, write deltas through the format's writer, with byte vectors on the test side.
#pragma once

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/newdel.h"
#include "delta/applier.h"
#include "delta/builder.h"
#include "delta/finder.h"
#include "delta/format.h"
#include "delta/split.h"
#include "delta/writer.h"
#include "os2/seam.h"

using bytesT = std::vector<byteT>;

inline FILESTATUS3 statusF(ULONG cbFileP) {
  FILESTATUS3 info;
  std::memset(&info, 0x5A, sizeof info);
  info.cbFile = cbFileP;
  return info;
}

// With finderP null the public deltaFromPBF builds (through the index); optionsP either way.
inline bytesT buildF(const bytesT& abNewP, const bytesT& abOldP, matchFinderC* pFinderP = nullptr,
                     ULONG authorIdP = 0, progressC* pProgressP = nullptr,
                     const buildOptionsS& optionsP = {}) {
  silentProgressC silent;
  progressC& progress = pProgressP ? *pProgressP : silent;
  byteT* pbDelta = nullptr;
  ULONG cbDelta = 0;
  const FILESTATUS3 info = statusF(static_cast<ULONG>(abNewP.size()));
  if (pFinderP)
    deltaWithFinderF(pbDelta, cbDelta, abNewP.data(), static_cast<ULONG>(abNewP.size()), info,
                     abOldP.data(), static_cast<ULONG>(abOldP.size()), authorIdP, *pFinderP, progress,
                     optionsP);
  else
    deltaFromPBF(pbDelta, cbDelta, abNewP.data(), static_cast<ULONG>(abNewP.size()), info,
                 abOldP.data(), static_cast<ULONG>(abOldP.size()), authorIdP, progress, optionsP);
  bytesT ab(pbDelta, pbDelta + cbDelta);
  deleteF(pbDelta);
  return ab;
}

inline bytesT buildCompactF(const bytesT& abNewP, const bytesT& abOldP, ULONG cntThreadsP = 1) {
  buildOptionsS options;
  options.fCompact = true;
  options.cntThreads = cntThreadsP;
  // Small inputs too are built on the threads asked for.
  options.cbPartMin = splitWalk::cbPartMinDefault;
  return buildF(abNewP, abOldP, nullptr, 0, nullptr, options);
}

inline bytesT buildReferenceF(const bytesT& abNewP, const bytesT& abOldP) {
  referenceFinderC finder(abOldP.data(), static_cast<ULONG>(abOldP.size()));
  return buildF(abNewP, abOldP, &finder);
}

struct appliedS {
  applyOutcomeS outcome;
  deltaFormat::readingS reading;   // of the header and the records, once they were judged
  bytesT abNew;
  bool fBegun = false;   // the sink was given NEW's size

  bool fDoneF() const { return outcome.outcome == appliedT::done; }
};

// Through the engine alone, in the rebuild's steps, into memory: an outcome, no message.
inline appliedS rebuiltF(const bytesT& abDeltaP, const bytesT& abOldP) {
  appliedS r;
  memorySinkC sink;
  r.outcome = applyFromMemoryF(r.reading, abOldP.data(), static_cast<ULONG>(abOldP.size()),
                               abDeltaP.data(), static_cast<ULONG>(abDeltaP.size()), sink);
  r.fBegun = sink.pb != nullptr;
  if (sink.pb) r.abNew.assign(sink.pb, sink.pb + sink.cbTaken);
  return r;
}

using recordS = deltaFormat::recordS;

inline std::vector<recordS> recordsF(const bytesT& abDeltaP) {
  const deltaFormat::readingS reading = deltaFormat::readF(abDeltaP.data(), abDeltaP.size());
  std::vector<recordS> a;
  for (uint32_t i = 0; i < reading.view.cntRecords; ++i) a.push_back(reading.view.recordF(i));
  return a;
}

// A delta written field by field, without the builder; its status record is statusF's.
inline deltaFormat::draftS draftF(uint32_t cbOldP, uint32_t cbNewP, std::vector<recordS> aRecordsP,
                                  bytesT abPoolP = {}) {
  deltaFormat::draftS d;
  d.authorId = 77;
  d.cbOld = cbOldP;
  d.cbNew = cbNewP;
  const FILESTATUS3 info = statusF(cbNewP);
  std::memcpy(d.abStatus.data(), &info, sizeof info);
  d.aRecords = std::move(aRecordsP);
  d.abPool = std::move(abPoolP);
  return d;
}

inline bytesT oldF(size_t cbP) {
  bytesT ab(cbP);
  for (size_t i = 0; i < cbP; ++i) ab[i] = static_cast<byteT>(i * 7 + i / 251);
  return ab;
}

inline bytesT randomBytesF(std::mt19937& rngP, size_t cbP, unsigned cntSymbolsP = 256) {
  bytesT ab(cbP);
  std::uniform_int_distribution<unsigned> d(0, cntSymbolsP - 1);
  for (auto& b : ab) b = static_cast<byteT>(d(rngP));
  return ab;
}

// Keeps the countdown and the messages off the terminal for the life of a test.
struct quietConsoleS {
  quietConsoleS() { seam::captureConsoleF(true); }
  ~quietConsoleS() { seam::resetF(); }
};
