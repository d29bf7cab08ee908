// The one reader of the delta format: what the applier decodes, `vlm info` shows and the tests
// and fuzz targets check is what this reader has found sound.
#include "delta/format.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "os2/os2.h"

namespace deltaFormat {

// Turns the bytes of a delta into a view with a verdict, and writes and judges the checksum
// trailer at its end. A whole reading goes header first, then each record in order, then the
// trailer, and each stage relies on the bounds the one before it proved. The first failed check
// ends the reading, which carries the refusal, the check and whatever was read by then. Sizes and
// positions are widened to 64 bits, and limits are tested by subtracting from a bound already
// checked, so that no sum can wrap.
static_assert(sizeof(FILESTATUS3) == cbStatus);
static_assert(offsetof(FILESTATUS3, cbFile) == offStatusFileSize);
static_assert(offsetof(FILESTATUS3, cbFileAlloc) == offStatusAllocated);
static_assert(offsetof(FILESTATUS3, attrFile) == offStatusAttributes);

namespace {

// Takes the reading by value and hands it back with its other fields untouched, so a refusal still
// carries the OLD size, the record index and the view as far as they were filled.
readingS refusedF(readingS rP, refusalT refusalP, checkT checkP = checkT::none) {
  rP.refusal = refusalP;
  rP.check = checkP;
  return rP;
}

}  // namespace

readingS readHeaderF(const uint8_t* pbP, uint64_t cbP, uint64_t cbDeltaP) {
  readingS r;
  const uint64_t cb = std::min(cbP, cbDeltaP);
  // A delta of 23 bytes or fewer is notDelta even if it is the magic itself; from 24 to 34 bytes
  // with the magic it is a damaged one, cut in its header.
  if (!pbP || cbDeltaP <= cbMagic || !hasMagicF(pbP, cb)) return refusedF(r, refusalT::notDelta);
  if (cb < cbThroughOldSize) return refusedF(r, refusalT::damaged, checkT::headerCut);
  viewS& v = r.view;
  // Set ahead of the version check, so that a delta of an unknown version still reports its OLD
  // size.
  r.fOldSize = true;
  v.version = readU32F(pbP + offVersion);
  v.authorId = readU32F(pbP + offAuthorId);
  v.cbOld = readU32F(pbP + offOldSize);
  if (!isReadableVersionF(v.version)) return refusedF(r, refusalT::unknownVersion);
  const uint64_t offRecords = offRecordsF(v.version);
  // The header's length depends on the version, so it is tested again here: 50 bytes hold a
  // version 2 header (43) but not a version 3 one (67).
  if (cb < offRecords) return refusedF(r, refusalT::damaged, checkT::headerCut);
  v.cbNew = readU32F(pbP + offNewSize);
  v.cntRecords = readU32F(pbP + offRecordCount);
  if (v.version == versionWritten) v.pbStatus = pbP + offStatus;
  if (v.cbNew == 0) return refusedF(r, refusalT::damaged, checkT::newSizeZero);
  // Judged from the header alone, before anything is allocated for it. A status record that
  // names another size is no damage to the delta: only its date is not used.
  if (v.cbNew > cbNewMost) return refusedF(r, refusalT::damaged, checkT::newTooLarge);
  // Dividing the room left avoids multiplying an unchecked count. A version 3 delta of 100 bytes
  // has 33 after its header, room for 4 records; with 4, the pool starts at 99 and is 1 byte long.
  if (v.cntRecords > (cbDeltaP - offRecords) / cbRecord)
    return refusedF(r, refusalT::damaged, checkT::recordsBeyondEnd);
  const uint64_t offPool = offRecords + uint64_t{cbRecord} * v.cntRecords;
  v.cbPool = cbDeltaP - offPool;
  // Only bytes in hand are pointed at.
  if (cbP >= offPool) v.pbRecords = pbP + offRecords;
  if (cbP >= cbDeltaP) v.pbPool = pbP + offPool;
  return r;
}

checkTextS checkTextF(checkT checkP, uint32_t iRecordP, uint32_t cntRecordsP) {
  checkTextS t{};
  // Set only by the record checks, which break to the shared sentence at the end; every other case
  // returns its own text. A new checkT value needs a case here, or that sentence would be
  // formatted with a null string.
  const char* pbRecordWhy = nullptr;
  switch (checkP) {
    case checkT::none:
    case checkT::headerCut:
      std::snprintf(t.ab, sizeof t.ab, "it ends inside its header");
      return t;
    case checkT::newSizeZero:
      std::snprintf(t.ab, sizeof t.ab, "its NEW size is 0");
      return t;
    case checkT::newTooLarge:
      std::snprintf(t.ab, sizeof t.ab, "its NEW size is 2 GiB or more");
      return t;
    case checkT::recordsBeyondEnd:
      std::snprintf(t.ab, sizeof t.ab, "%u records do not fit in it", unsigned{cntRecordsP});
      return t;
    case checkT::copyOutsideOld:
      pbRecordWhy = "the OLD file";
      break;
    case checkT::literalOutsidePool:
      pbRecordWhy = "the literal pool";
      break;
    case checkT::beyondNew:
      pbRecordWhy = "the NEW size";
      break;
    case checkT::shortOfNew:
      std::snprintf(t.ab, sizeof t.ab, "its records cover fewer bytes than the NEW size");
      return t;
    case checkT::trailerLength:
      std::snprintf(t.ab, sizeof t.ab, "its checksum trailer gives a length other than %u",
                    unsigned{cbTrailer});
      return t;
    case checkT::trailerVersion:
      std::snprintf(t.ab, sizeof t.ab, "its checksum trailer is of an unknown version");
      return t;
    case checkT::trailerAlgorithm:
      std::snprintf(t.ab, sizeof t.ab, "its checksum trailer names an unknown hash");
      return t;
    case checkT::trailerNewSize:
      std::snprintf(t.ab, sizeof t.ab, "its checksum trailer gives another NEW size than its header");
      return t;
  }
  std::snprintf(t.ab, sizeof t.ab, "record %u reaches beyond %s", unsigned{iRecordP}, pbRecordWhy);
  return t;
}

readingS readF(const uint8_t* pbP, uint64_t cbP) { return readF(pbP, cbP, cbP); }

readingS readF(const uint8_t* pbP, uint64_t cbP, uint64_t cbDeltaP) {
  readingS r = readHeaderF(pbP, cbP, cbDeltaP);
  if (r.refusal != refusalT::none) return r;
  // A reference, so the pool use recorded in r.view below is seen through v too.
  const viewS& v = r.view;
  // Records that are not all in hand cannot be judged; the bytes given are not what the header
  // promised.
  if (!v.pbRecords) return refusedF(r, refusalT::damaged, checkT::recordsBeyondEnd);
  const uint64_t cbOld = v.cbOld;
  const uint64_t cbNew = v.cbNew;
  uint64_t cbCovered = 0;
  for (uint32_t i = 0; i < v.cntRecords; ++i) {
    const recordS record = v.recordF(i);
    const uint64_t cb = record.cb;
    r.iRecord = i;
    if (record.source >= 0) {
      // The length is compared first so that cbOld - cb cannot wrap. With an OLD of 100 bytes, a
      // copy of 10 may start at 90 at the latest.
      if (cb > cbOld || static_cast<uint64_t>(record.source) > cbOld - cb)
        return refusedF(r, refusalT::damaged, checkT::copyOutsideOld);
    } else {
      if (cb > v.cbPool || poolPosF(record.source) > v.cbPool - cb)
        return refusedF(r, refusalT::damaged, checkT::literalOutsidePool);
      // An empty literal copies nothing, so it must not raise the mark: at the pool's end it would
      // make the trailer's bytes count as used.
      if (cb) r.view.cbPoolUsed = std::max(r.view.cbPoolUsed, poolPosF(record.source) + cb);
    }
    // Keeps cbCovered at or below cbNew, which is what lets this subtraction stand on the next
    // round.
    if (cb > cbNew - cbCovered) return refusedF(r, refusalT::damaged, checkT::beyondNew);
    cbCovered += cb;
  }
  // The checks from here on concern no single record.
  r.iRecord = 0;
  if (cbCovered != cbNew) return refusedF(r, refusalT::damaged, checkT::shortOfNew);
  // The tail is never longer than the pool: a pool of 200 bytes is judged from position 144, one
  // of 20 from its start.
  if (v.pbPool) judgeTrailerF(r, v.pbPool + (v.cbPool - cbTailF(v)));
  return r;
}

// Fills all 56 bytes at pbP, which the caller must provide. The NEW size given has to equal the
// header's, or judgeTrailerF refuses the delta.
void writeTrailerF(uint8_t* pbP, const trailerS& trailerP) {
  std::memcpy(pbP + offTrailerOldHash, trailerP.abOldHash, cbTrailerHash);
  std::memcpy(pbP + offTrailerNewHash, trailerP.abNewHash, cbTrailerHash);
  writeU32F(pbP + offTrailerNewSize, trailerP.cbNew);
  writeU32F(pbP + offTrailerAlgorithm, trailerAlgorithmXxh3);
  writeU32F(pbP + offTrailerVersion, trailerVersionWritten);
  writeU32F(pbP + offTrailerLength, cbTrailer);
  std::memcpy(pbP + offTrailerTag, abTrailerTag, sizeof abTrailerTag);
}

void judgeTrailerF(readingS& readingP, const uint8_t* pbTailP) {
  // The size test comes first, so that the subtraction cannot wrap and a short tail is never read.
  // In a pool of 100 bytes, records may use up to 44 and still leave room for a trailer.
  viewS& v = readingP.view;
  // Pool bytes that a record copies are NEW's, whatever they look like: no trailer there.
  if (v.cbPool < cbTrailer || v.cbPoolUsed > v.cbPool - cbTrailer) return;
  // A missing tag is no damage, since a delta need not have a trailer; once it is present, every
  // mismatch below refuses the delta.
  if (std::memcmp(pbTailP + offTrailerTag, abTrailerTag, sizeof abTrailerTag) != 0) return;
  checkT check = checkT::none;
  if (readU32F(pbTailP + offTrailerLength) != cbTrailer)
    check = checkT::trailerLength;
  else if (readU32F(pbTailP + offTrailerVersion) != trailerVersionWritten)
    check = checkT::trailerVersion;
  else if (readU32F(pbTailP + offTrailerAlgorithm) != trailerAlgorithmXxh3)
    check = checkT::trailerAlgorithm;
  else if (readU32F(pbTailP + offTrailerNewSize) != v.cbNew)
    check = checkT::trailerNewSize;
  if (check != checkT::none) {
    readingP = refusedF(readingP, refusalT::damaged, check);
    return;
  }
  v.fTrailer = true;
  std::memcpy(v.trailer.abOldHash, pbTailP + offTrailerOldHash, cbTrailerHash);
  std::memcpy(v.trailer.abNewHash, pbTailP + offTrailerNewHash, cbTrailerHash);
  v.trailer.cbNew = v.cbNew;
}

}  // namespace deltaFormat
