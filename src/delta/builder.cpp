#include "delta/builder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/check.h"
#include "delta/finder.h"
#include "delta/format.h"
#include "delta/policy.h"

namespace df = deltaFormat;

namespace {

using builderPolicy::cbCopyMin;
using builderPolicy::cbLiteralChunk;
using builderPolicy::cbPositionMax;

// Enough for every delta of a NEW file of cbNewP bytes: each copy record stands for at least
// cbCopyMin NEW bytes, a literal record for at least cbLiteralChunk unless it is the last, so
// there are at most cbNewP / cbCopyMin + 1 records; the pool holds at most cbNewP bytes.
uint64_t capacityF(ULONG cbNewP) {
  return uint64_t{df::offRecordsV3} + cbNewP + uint64_t{df::cbRecord} * (cbNewP / cbCopyMin + 1);
}

}  // namespace

void longestMatchF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbOldP, ULONG cbOldP,
                   const byteT* pbNewAtP, ULONG cbRemainP) {
  checkNullF(pbAtP, "pbAtP", "0155", 23);
  checkF(cbAtP != 0, "cbAtP", "0155", 24);
  if (!pbOldP || !cbOldP || !pbNewAtP || !cbRemainP) return;
  ULONG cbBest = 0;
  for (ULONG j = 0; j + 1 < cbOldP; ++j) {
    const ULONG cbLimit = std::min(cbOldP - j, cbRemainP);
    ULONG k = 0;
    while (k < cbLimit && pbOldP[j + k] == pbNewAtP[k]) ++k;
    if (k > cbBest) {
      cbBest = k;
      pbAtP = pbOldP + j;
    }
    if (cbBest == cbRemainP) break;
  }
  cbAtP = cbBest;
}

void referenceFinderC::findF(const byteT*& pbAtP, ULONG& cbAtP, const byteT* pbNewAtP,
                             ULONG cbRemainP) {
  longestMatchF(pbAtP, cbAtP, pbOld, cbOld, pbNewAtP, cbRemainP);
}

namespace {

// The build: header and records into pbDeltaP, and with fPoolP the literal pool behind them;
// cbDeltaP counts what the block holds, cbPoolP the pool's bytes either way.
builtT buildF(byteT*& pbDeltaP, ULONG& cbDeltaP, ULONG& cbPoolP, bool fPoolP,
              const byteT* pbNewP, ULONG cbNewP, const FILESTATUS3& infoP, const byteT* pbOldP,
              ULONG cbOldP, ULONG authorIdP, matchFinderC& finderP, progressC& progressP) {
  checkNullF(pbDeltaP, "pbDeltaP", "0180", 7);
  checkF(cbDeltaP != 0, "cbDeltaP", "0180", 8);
  checkF(!pbNewP, "!pbNewP", "0180", 9);
  checkF(!cbOldP, "!cbOldP", "0180", 10);
  checkF(!cbNewP, "!cbNewP", "0180", 11);
  checkF(cbOldP > cbPositionMax, "cbOldP > 0x7FFFFFFF", "0180", 12);
  checkF(cbNewP > cbPositionMax, "cbNewP > 0x7FFFFFFF", "0180", 13);

  // Below 2^31 bytes of NEW the capacity stays below 2^32.
  const ULONG cbCapacity = static_cast<ULONG>(capacityF(cbNewP) - (fPoolP ? 0 : cbNewP));
  if (newSoftF(pbDeltaP, cbCapacity, false)) return builtT::noMemory;
  byteT* const pbDelta = pbDeltaP;
  std::memcpy(pbDelta, df::abMagic, df::cbMagic);
  df::writeU32F(pbDelta + df::offVersion, df::versionWritten);
  df::writeU32F(pbDelta + df::offAuthorId, authorIdP);
  df::writeU32F(pbDelta + df::offOldSize, cbOldP);
  df::writeU32F(pbDelta + df::offNewSize, cbNewP);
  std::memcpy(pbDelta + df::offStatus, &infoP, df::cbStatus);
  byteT* pbRecord = pbDelta + df::offRecordsV3;

  // Literal bytes are not gathered while searching: every literal record stands for the NEW
  // bytes at the cursor, so they are taken from NEW behind the records once the searches are
  // done (and the index over OLD given back). No pool block lives beside the index.
  ULONG cbPool = 0;
  ULONG cbPendingStart = 0;
  ULONG cbCursor = 0;

  auto emitF = [&pbRecord](int32_t sourceP, ULONG cbP) {
    df::writeI32F(pbRecord + df::offRecordSource, sourceP);
    df::writeU32F(pbRecord + df::offRecordLength, cbP);
    pbRecord += df::cbRecord;
  };

  while (cbNewP - cbCursor > 0) {
    const ULONG cbRemain = cbNewP - cbCursor;
    progressP.remainF(cbRemain);
    const byteT* pbAt = nullptr;
    ULONG cbAt = 0;
    try {
      finderP.findF(pbAt, cbAt, pbNewP + cbCursor, cbRemain);
    } catch (const std::bad_alloc&) {
      // The index over OLD did not fit; what it held is given back with it.
      deleteF(pbDeltaP);
      progressP.closeF();
      return builtT::noMemory;
    }
    if (cbAt >= cbCopyMin) {
      if (cbPool != cbPendingStart) {
        emitF(df::literalSourceF(cbPendingStart), cbPool - cbPendingStart);
        cbPendingStart = cbPool;
      }
      emitF(static_cast<int32_t>(pbAt - pbOldP), cbAt);
      cbCursor += cbAt;
    } else {
      const ULONG cbTake = std::min(cbLiteralChunk, cbRemain);
      cbPool += cbTake;
      cbCursor += cbTake;
    }
  }
  if (cbPool != cbPendingStart) emitF(df::literalSourceF(cbPendingStart), cbPool - cbPendingStart);
  // The index goes before the literals are copied behind the records.
  finderP.doneF();

  byteT* const pbRecords = pbDelta + df::offRecordsV3;
  const ULONG cntRecords = static_cast<ULONG>((pbRecord - pbRecords) / df::cbRecord);
  df::writeU32F(pbDelta + df::offRecordCount, cntRecords);
  cbDeltaP = df::offRecordsV3 + df::cbRecord * cntRecords;
  cbPoolP = cbPool;
  if (fPoolP) {
    byteT* pbPool = pbRecord;
    forEachLiteralF(pbDelta, cbDeltaP, pbNewP, [&pbPool](const byteT* pbP, ULONG cbP) {
      std::memcpy(pbPool, pbP, cbP);
      pbPool += cbP;
      return true;
    });
    cbDeltaP += cbPool;
  }

  progressP.closeF();
  return builtT::done;
}

}  // namespace

builtT deltaWithFinderF(byteT*& pbDeltaP, ULONG& cbDeltaP, const byteT* pbNewP, ULONG cbNewP,
                        const FILESTATUS3& infoP, const byteT* pbOldP, ULONG cbOldP,
                        ULONG authorIdP, matchFinderC& finderP, progressC& progressP) {
  ULONG cbPool = 0;
  return buildF(pbDeltaP, cbDeltaP, cbPool, true, pbNewP, cbNewP, infoP, pbOldP, cbOldP,
                authorIdP, finderP, progressP);
}

builtT deltaHeadFromPBF(byteT*& pbHeadP, ULONG& cbHeadP, ULONG& cbPoolP, const byteT* pbNewP,
                        ULONG cbNewP, const FILESTATUS3& infoP, const byteT* pbOldP,
                        ULONG cbOldP, ULONG authorIdP, progressC& progressP) {
  oldIndexC index(pbOldP, cbOldP);
  return buildF(pbHeadP, cbHeadP, cbPoolP, false, pbNewP, cbNewP, infoP, pbOldP, cbOldP,
                authorIdP, index, progressP);
}

builtT deltaFromPBF(byteT*& pbDeltaP, ULONG& cbDeltaP, const byteT* pbNewP, ULONG cbNewP,
                    const FILESTATUS3& infoP, const byteT* pbOldP, ULONG cbOldP,
                    ULONG authorIdP, progressC& progressP) {
  // The index does no work until the first search, so the checks come first as ever.
  oldIndexC index(pbOldP, cbOldP);
  return deltaWithFinderF(pbDeltaP, cbDeltaP, pbNewP, cbNewP, infoP, pbOldP, cbOldP, authorIdP,
                          index, progressP);
}
