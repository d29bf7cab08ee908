// Deltas that pass the magic, OLD size and version but would read or write outside a block,
// each with the reader's check it fails. All are one change away from soundDeltaF, a delta of a
// 30-byte NEW file for an OLD file of 100 bytes. Shared by the reader's, the applier's and the
// vlm tool's tests, so that all three judge the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "delta/helpers.h"

struct damagedS {
  const char* pbName;
  bytesT abDelta;
  deltaFormat::checkT check;
};

inline deltaFormat::draftS soundDraftF() {
  return draftF(100, 30, {{0, 10}, {-1, 20}}, bytesT(20, 9));
}

inline std::vector<damagedS> damagedDeltasF() {
  namespace df = deltaFormat;
  using C = df::checkT;
  auto make = [](auto editP) {
    df::draftS d = soundDraftF();
    editP(d);
    return d.bytesF();
  };
  auto sound = [&] { return soundDraftF().bytesF(); };
  bytesT abCutHeader = sound();
  abCutHeader.resize(df::offRecordsV3 - 7);   // passes magic, OLD size and version; status record cut short
  bytesT abShortOldSize = sound();
  abShortOldSize.resize(df::cbThroughOldSize - 5);   // holds the version but not the OLD size
  bytesT abPoolShort = sound();
  abPoolShort.pop_back();
  return {
      {"header cut", abCutHeader, C::headerCut},
      {"old size cut", abShortOldSize, C::headerCut},
      {"records beyond end", make([](df::draftS& d) { d.cntRecords = 50; }), C::recordsBeyondEnd},
      {"record count huge", make([](df::draftS& d) { d.cntRecords = 0x20000000; }),
       C::recordsBeyondEnd},
      {"copy past old end", make([](df::draftS& d) { d.aRecords[0] = {91, 10}; }),
       C::copyOutsideOld},
      {"copy length huge", make([](df::draftS& d) { d.aRecords[0] = {0, 0xFFFFFFF0u}; }),
       C::copyOutsideOld},
      {"copy source near 2^31", make([](df::draftS& d) { d.aRecords[0] = {0x7FFFFFFF, 10}; }),
       C::copyOutsideOld},
      {"literal past pool", make([](df::draftS& d) { d.aRecords[1] = {-2, 20}; }),
       C::literalOutsidePool},
      {"literal source -2^31", make([](df::draftS& d) { d.aRecords[1] = {INT32_MIN, 20}; }),
       C::literalOutsidePool},
      {"lengths short of new", make([](df::draftS& d) { d.cbNew = 31; }), C::shortOfNew},
      {"lengths beyond new", make([](df::draftS& d) { d.cbNew = 29; }), C::beyondNew},
      {"new size zero",
       make([](df::draftS& d) {
         d.cbNew = 0;
         d.aRecords.clear();
         d.abPool.clear();
       }),
       C::newSizeZero},
      {"new of 2 GiB", make([](df::draftS& d) { d.cbNew = 0x80000000u; }), C::newTooLarge},
      {"pool shorter than literal", abPoolShort, C::literalOutsidePool},
  };
}
