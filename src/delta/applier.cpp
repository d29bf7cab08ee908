#include "delta/applier.h"

#include <cstdint>
#include <cstring>

#include "base/check.h"
#include "base/string.h"
#include "delta/format.h"
#include "interface/flags.h"

namespace df = deltaFormat;

namespace {

// One refusal check: its message is assembled in textF(), in decimal, then flagF records the
// condition with it; the message's block is given back when the check goes out of scope.
class messageC {
 public:
  messageC() { string.radixF(10); }
  ~messageC() {
    if (pbText) deleteF(pbText);
  }
  stringC& textF() { return string; }
  void flagF(ULONG& flagsP, ULONG bitP, ULONG fQuietP, bool fConditionP) {
    string.extractF(pbText);
    ::flagF(&flagsP, bitP, fQuietP, fConditionP ? 1 : 0, pbText);
  }

 private:
  stringC string;
  byteT* pbText = nullptr;
};

// Whether the delta can be decoded without reading or writing outside a block: the header,
// the records and the pool lie inside the delta, every piece inside OLD or the pool, the pieces
// add up to the NEW size, which is not 0, and (version 3) the status record names that size.
// All arithmetic is 64-bit, so no sum can wrap.
bool isSoundF(const byteT* pbDeltaP, uint64_t cbDeltaP, uint32_t versionP, uint64_t cbOldP) {
  const uint64_t offRecords = df::offRecordsF(versionP);
  if (cbDeltaP < offRecords) return false;
  const uint64_t cbNew = df::readU32F(pbDeltaP + df::offNewSize);
  if (cbNew == 0) return false;
  if (versionP == df::versionWritten) {
    FILESTATUS3 info;
    std::memcpy(&info, pbDeltaP + df::offStatus, df::cbStatus);
    if (info.cbFile != cbNew) return false;
  }
  const uint64_t cntRecords = df::readU32F(pbDeltaP + df::offRecordCount);
  if (cntRecords > (cbDeltaP - offRecords) / df::cbRecord) return false;
  const uint64_t offPool = offRecords + df::cbRecord * cntRecords;
  const uint64_t cbPool = cbDeltaP - offPool;
  uint64_t cbCovered = 0;
  for (const byteT* pbRecord = pbDeltaP + offRecords; pbRecord < pbDeltaP + offPool;
       pbRecord += df::cbRecord) {
    const int32_t source = df::readI32F(pbRecord + df::offRecordSource);
    const uint64_t cb = df::readU32F(pbRecord + df::offRecordLength);
    if (source >= 0) {
      if (cb > cbOldP || static_cast<uint64_t>(source) > cbOldP - cb) return false;
    } else {
      if (cb > cbPool || df::poolPosF(source) > cbPool - cb) return false;
    }
    if (cb > cbNew - cbCovered) return false;
    cbCovered += cb;
  }
  return cbCovered == cbNew;
}

}  // namespace

void newFromDeltaF(ULONG& flagsP, ULONG bitP, ULONG fQuietP, byteT*& pbNewP, ULONG& cbNewP,
                   FILESTATUS3& infoP, ULONG& authorIdP, const byteT* pbOldP, ULONG cbOldP,
                   const byteT* pbDeltaP, ULONG cbDeltaP, const byteT* pbDeltaFileP,
                   ULONG& fOldFormatP) {
  checkNullF(pbNewP, "pbNewP", "0179", 7);
  checkF(cbNewP != 0, "cbNewP", "0179", 8);
  checkF(authorIdP != 0, "authorIdP", "0179", 9);

  if (flagsP) {
    messageC message;
    message.textF().appendF("\r\nAddition is not being attempted due to previous errors.");
    message.flagF(flagsP, bitP, fQuietP, true);
    return;
  }
  {
    messageC message;
    message.textF()
        .appendF("\r\nFile \"")
        .appendF(pbDeltaFileP)
        .appendF("\" does not appear to be a delta file.");
    message.flagF(flagsP, bitP, fQuietP,
                  !pbDeltaP || cbDeltaP <= df::cbMagic || !df::hasMagicF(pbDeltaP, cbDeltaP));
  }
  if (flagsP) return;
  // The OLD size is read only from a delta that holds it; the version lies before it.
  const bool fOldSizeInside = cbDeltaP >= df::offOldSize + 4;
  if (fOldSizeInside) {
    const ULONG cbOldStored = df::readU32F(pbDeltaP + df::offOldSize);
    messageC message;
    message.textF()
        .appendF("\r\nDelta file \"")
        .appendF(pbDeltaFileP)
        .appendF("\" is derived from\r\nan OLD file that is ")
        .appendF(cbOldStored)
        .appendF(" bytes.  You have attempted\r\nto apply it to another file, which is ")
        .appendF(cbOldP)
        .appendF(" bytes.");
    message.flagF(flagsP, bitP, fQuietP, cbOldStored != cbOldP);
  }
  if (flagsP) return;
  const uint32_t version = fOldSizeInside ? df::readU32F(pbDeltaP + df::offVersion) : 0;
  if (fOldSizeInside) {
    messageC message;
    message.textF()
        .appendF("\r\nDelta file \"")
        .appendF(pbDeltaFileP)
        .appendF("\" is in a format that\r\nI don't know how to read.");
    message.flagF(flagsP, bitP, fQuietP, !df::isReadableVersionF(version));
  }
  if (flagsP) return;
  {
    messageC message;
    message.textF().appendF("\r\nDelta file \"").appendF(pbDeltaFileP).appendF("\" is damaged.");
    message.flagF(flagsP, bitP, fQuietP,
                  !fOldSizeInside || !isSoundF(pbDeltaP, cbDeltaP, version, cbOldP));
  }
  if (flagsP) return;

  // Sound: every piece below lies inside its block and the pieces fill NEW exactly.
  const ULONG cbNew = df::readU32F(pbDeltaP + df::offNewSize);
  authorIdP = df::readU32F(pbDeltaP + df::offAuthorId);
  cbNewP = cbNew;
  newF(pbNewP, cbNew);
  const uint32_t offRecords = df::offRecordsF(version);
  if (version == df::versionWritten) {
    std::memcpy(&infoP, pbDeltaP + df::offStatus, df::cbStatus);
    fOldFormatP = 0;
  } else {
    fOldFormatP = 1;
  }
  const ULONG cntRecords = df::readU32F(pbDeltaP + df::offRecordCount);
  const byteT* const pbPool = pbDeltaP + offRecords + uint64_t{df::cbRecord} * cntRecords;
  byteT* pbOut = pbNewP;
  for (ULONG i = 0; i < cntRecords; ++i) {
    const byteT* pbRecord = pbDeltaP + offRecords + uint64_t{df::cbRecord} * i;
    const int32_t source = df::readI32F(pbRecord + df::offRecordSource);
    const ULONG cb = df::readU32F(pbRecord + df::offRecordLength);
    const byteT* pbFrom = source >= 0 ? pbOldP + source : pbPool + df::poolPosF(source);
    if (cb) std::memcpy(pbOut, pbFrom, cb);
    pbOut += cb;
  }
}
