// Small helpers shared by the delta engine's tests: build and apply through the engine's own
// functions, with byte vectors on the test side.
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
#include "os2/seam.h"

using bytesT = std::vector<byteT>;

inline FILESTATUS3 statusF(ULONG cbFileP) {
  FILESTATUS3 info;
  std::memset(&info, 0x5A, sizeof info);
  info.cbFile = cbFileP;
  return info;
}

// With finderP null the public deltaFromPBF builds (through the index).
inline bytesT buildF(const bytesT& abNewP, const bytesT& abOldP, matchFinderC* pFinderP = nullptr,
                     ULONG authorIdP = 0) {
  byteT* pbDelta = nullptr;
  ULONG cbDelta = 0;
  const FILESTATUS3 info = statusF(static_cast<ULONG>(abNewP.size()));
  if (pFinderP)
    deltaWithFinderF(pbDelta, cbDelta, abNewP.data(), static_cast<ULONG>(abNewP.size()), info,
                     abOldP.data(), static_cast<ULONG>(abOldP.size()), authorIdP, *pFinderP);
  else
    deltaFromPBF(pbDelta, cbDelta, abNewP.data(), static_cast<ULONG>(abNewP.size()), info,
                 abOldP.data(), static_cast<ULONG>(abOldP.size()), authorIdP);
  bytesT ab(pbDelta, pbDelta + cbDelta);
  deleteF(pbDelta);
  return ab;
}

inline bytesT buildReferenceF(const bytesT& abNewP, const bytesT& abOldP) {
  referenceFinderC finder(abOldP.data(), static_cast<ULONG>(abOldP.size()));
  return buildF(abNewP, abOldP, &finder);
}

struct appliedS {
  ULONG flags = 0;
  bytesT abNew;
  ULONG cbNew = 0;
  ULONG authorId = 0;
  ULONG fOldFormat = 7;
  FILESTATUS3 info{};
  bool fAllocated = false;
};

inline appliedS applyF(const bytesT& abDeltaP, const bytesT& abOldP, ULONG fQuietP = 1,
                       ULONG flagsP = 0, const char* pbNameP = "d.dlt") {
  appliedS r;
  r.flags = flagsP;
  std::memset(&r.info, 0xEE, sizeof r.info);
  byteT* pbNew = nullptr;
  newFromDeltaF(r.flags, 0, fQuietP, pbNew, r.cbNew, r.info, r.authorId, abOldP.data(),
                static_cast<ULONG>(abOldP.size()), abDeltaP.data(),
                static_cast<ULONG>(abDeltaP.size()), reinterpret_cast<const byteT*>(pbNameP),
                r.fOldFormat);
  if (pbNew) {
    r.fAllocated = true;
    r.abNew.assign(pbNew, pbNew + r.cbNew);
    deleteF(pbNew);
  }
  return r;
}

struct recordS {
  int32_t source;
  uint32_t cb;
  bool operator==(const recordS&) const = default;
};

inline std::vector<recordS> recordsF(const bytesT& abDeltaP) {
  namespace df = deltaFormat;
  std::vector<recordS> a;
  const uint32_t cnt = df::readU32F(abDeltaP.data() + df::offRecordCount);
  for (uint32_t i = 0; i < cnt; ++i) {
    const byteT* pb = abDeltaP.data() + df::offRecordsV3 + df::cbRecord * i;
    a.push_back({df::readI32F(pb + df::offRecordSource), df::readU32F(pb + df::offRecordLength)});
  }
  return a;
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
