// The delta file: header, 8-byte records, literal pool. Every integer is 32-bit little-endian
// and unaligned (the magic is 23 bytes, so every field starts at an odd offset). Version 3 is
// written; versions 2 and 3 are read.
//
// The constants and the byte access are self-contained; the reader below them (format.cpp) is
// the one place that judges whether bytes are a delta the applier can decode.
#pragma once

#include <cstdint>
#include <cstring>

namespace deltaFormat {

// The first bytes of every delta: 0xDB 0xDB, the 19-character name, 0xDB 0xDB; no NUL.
inline constexpr uint8_t abMagic[] = {0xDB, 0xDB, 'V', 'e', 'l', 'l', 'o', 'm', 'a', 'r', ' ', '(',
                                      't',  'm',  ')', ' ', 'D', 'e', 'l', 't', 'a', 0xDB, 0xDB};
inline constexpr uint32_t cbMagic = sizeof abMagic;
static_assert(cbMagic == 23);

inline constexpr uint32_t versionWritten = 3;
inline constexpr uint32_t versionOldest = 2;   // version 2 has no file-status record

// Every integer field is this wide; the status record's dates and times are half as wide.
inline constexpr uint32_t cbField = 4;
inline constexpr uint32_t cbHalfField = 2;

// Header field offsets, common to versions 2 and 3.
inline constexpr uint32_t offVersion = 23;
inline constexpr uint32_t offAuthorId = 27;
inline constexpr uint32_t offOldSize = 31;
inline constexpr uint32_t offNewSize = 35;
inline constexpr uint32_t offRecordCount = 39;
static_assert(offVersion == cbMagic && offRecordCount == offNewSize + cbField);
// A delta shorter than this does not hold the OLD size; the version lies before it.
inline constexpr uint32_t cbThroughOldSize = offOldSize + cbField;
// Version 3 only: the NEW file's 24-byte FILESTATUS3, copied whole.
inline constexpr uint32_t offStatus = 43;
inline constexpr uint32_t cbStatus = 24;
// Fields inside the status record, from its start.
inline constexpr uint32_t offStatusCreationDate = 0;
inline constexpr uint32_t offStatusCreationTime = 2;
inline constexpr uint32_t offStatusAccessDate = 4;
inline constexpr uint32_t offStatusAccessTime = 6;
inline constexpr uint32_t offStatusWriteDate = 8;
inline constexpr uint32_t offStatusWriteTime = 10;
inline constexpr uint32_t offStatusFileSize = 12;
inline constexpr uint32_t offStatusAllocated = 16;
inline constexpr uint32_t offStatusAttributes = 20;
static_assert(offStatusAttributes + cbField == cbStatus);
// Where the records begin: the end of the header.
inline constexpr uint32_t offRecordsV2 = 43;
inline constexpr uint32_t offRecordsV3 = 67;
static_assert(offRecordsV2 == offRecordCount + cbField && offRecordsV3 == offStatus + cbStatus);

// A record: signed source, unsigned length. Source >= 0 is an OLD position; source < 0 is
// pool position -source - 1.
inline constexpr uint32_t cbRecord = 8;
inline constexpr uint32_t offRecordSource = 0;
inline constexpr uint32_t offRecordLength = 4;

// Offset of the first record for a readable version.
inline constexpr uint32_t offRecordsF(uint32_t versionP) {
  return versionP == versionOldest ? offRecordsV2 : offRecordsV3;
}

inline bool isReadableVersionF(uint32_t versionP) {
  return versionP >= versionOldest && versionP <= versionWritten;
}

inline bool hasMagicF(const uint8_t* pbP, uint64_t cbP) {
  return cbP >= cbMagic && std::memcmp(pbP, abMagic, cbMagic) == 0;
}

inline uint32_t readU32F(const uint8_t* pbP) {
  uint8_t ab[cbField];
  std::memcpy(ab, pbP, cbField);
  return uint32_t{ab[0]} | uint32_t{ab[1]} << 8 | uint32_t{ab[2]} << 16 | uint32_t{ab[3]} << 24;
}

inline int32_t readI32F(const uint8_t* pbP) { return static_cast<int32_t>(readU32F(pbP)); }

inline uint16_t readU16F(const uint8_t* pbP) {
  return static_cast<uint16_t>(pbP[0] | pbP[1] << 8);
}

inline void writeU32F(uint8_t* pbP, uint32_t uP) {
  const uint8_t ab[cbField] = {static_cast<uint8_t>(uP), static_cast<uint8_t>(uP >> 8),
                         static_cast<uint8_t>(uP >> 16), static_cast<uint8_t>(uP >> 24)};
  std::memcpy(pbP, ab, cbField);
}

inline void writeI32F(uint8_t* pbP, int32_t lP) { writeU32F(pbP, static_cast<uint32_t>(lP)); }

// Pool position of a literal record's source (source < 0), computed without signed overflow:
// -2^31 names pool position 2^31 - 1.
inline uint32_t poolPosF(int32_t sourceP) {
  return static_cast<uint32_t>(-(static_cast<int64_t>(sourceP) + 1));
}

// Source field for a literal that starts at pool position posP (posP < 2^31).
inline int32_t literalSourceF(uint32_t posP) {
  return static_cast<int32_t>(-static_cast<int64_t>(posP) - 1);
}

// ---- The reader ----

// Why a reader refuses: the same reasons, in the same order, as the applier's refusals. A wrong
// OLD file is the applier's to judge; the reader takes the OLD size the delta names.
enum class refusalT : uint8_t { none, notDelta, unknownVersion, damaged };

// Which soundness check a damaged delta failed, in the order they are made.
// The largest NEW size: copy sources and pool positions are signed 32-bit.
inline constexpr uint32_t cbNewMost = 0x7FFFFFFF;

enum class checkT : uint8_t {
  none,
  headerCut,          // the delta ends inside its header
  newSizeZero,        // the NEW size is 0
  newTooLarge,        // the NEW size is 2^31 or more: positions could not address it
  recordsBeyondEnd,   // the record count does not fit in the delta
  copyOutsideOld,     // a copy record reaches beyond the OLD size
  literalOutsidePool, // a literal record reaches beyond the pool
  beyondNew,          // the records cover more than the NEW size
  shortOfNew,         // the records cover less than the NEW size
  // The checksum trailer (below), once its tag is found where no record reaches:
  trailerLength,      // it gives a length other than its own
  trailerVersion,     // it is of a version this reader does not know
  trailerAlgorithm,   // it names a hash this reader does not know
  trailerNewSize,     // it gives another NEW size than the header
};

// Why a delta failed checkP, in words ("record 3 reaches beyond the OLD file"), for every face
// that tells it: iRecordP is the record a record check failed at, cntRecordsP the record count
// the header gives. checkT::none reads as headerCut, which is all a reader can fail without one.
struct checkTextS {
  char ab[80];
  const char* pbF() const { return ab; }
};
checkTextS checkTextF(checkT checkP, uint32_t iRecordP, uint32_t cntRecordsP);

// ---- The checksum trailer ----
// A delta may end with 56 bytes that no record uses: the last bytes of its pool, which every
// reader of the format ignores, since only the records say which pool bytes are copied. They
// hold hashes of the OLD file the delta was made from and of the NEW file it rebuilds, so that
// a rebuild can refuse another OLD of the same size and never give a NEW that is not the one
// the delta was made from. Offsets from the trailer's start; integers as everywhere else,
// hashes in the hash's canonical (big-endian) byte order.
inline constexpr uint32_t cbTrailer = 56;
inline constexpr uint32_t cbTrailerHash = 16;
inline constexpr uint32_t offTrailerOldHash = 0;
inline constexpr uint32_t offTrailerNewHash = 16;
inline constexpr uint32_t offTrailerNewSize = 32;
inline constexpr uint32_t offTrailerAlgorithm = 36;
inline constexpr uint32_t offTrailerVersion = 40;
inline constexpr uint32_t offTrailerLength = 44;
inline constexpr uint32_t offTrailerTag = 48;
inline constexpr uint8_t abTrailerTag[] = {0xDB, 'v', 'l', 'm', 's', 'u', 'm', 0xDB};
static_assert(offTrailerTag + sizeof abTrailerTag == cbTrailer);
inline constexpr uint32_t trailerAlgorithmXxh3 = 1;   // XXH3, 128 bits
inline constexpr uint32_t trailerVersionWritten = 1;

struct trailerS {
  uint8_t abOldHash[cbTrailerHash];
  uint8_t abNewHash[cbTrailerHash];
  uint32_t cbNew;
};

// The trailer's 56 bytes for the hashes and NEW size given.
void writeTrailerF(uint8_t* pbP, const trailerS& trailerP);

struct recordS {
  int32_t source;
  uint32_t cb;
  bool operator==(const recordS&) const = default;
};

// A delta as the reader sees it; pointers lie inside the bytes it was given.
struct viewS {
  uint32_t version = 0;
  uint32_t authorId = 0;
  uint32_t cbOld = 0;
  uint32_t cbNew = 0;
  uint32_t cntRecords = 0;
  const uint8_t* pbStatus = nullptr;   // the 24-byte status record; null in version 2
  const uint8_t* pbRecords = nullptr;
  const uint8_t* pbPool = nullptr;
  uint64_t cbPool = 0;
  uint64_t cbPoolUsed = 0;   // where the last pool byte that a record copies ends
  bool fTrailer = false;     // the delta ends with a sound checksum trailer
  trailerS trailer{};        // with fTrailer

  recordS recordF(uint32_t iP) const {
    const uint8_t* pb = pbRecords + uint64_t{cbRecord} * iP;
    return {readI32F(pb + offRecordSource), readU32F(pb + offRecordLength)};
  }
};

struct readingS {
  refusalT refusal = refusalT::none;
  checkT check = checkT::none;
  bool fOldSize = false;   // the bytes hold the OLD size (view.cbOld); true for every delta read
  uint32_t iRecord = 0;    // the record that failed a record check
  viewS view;              // as far as it was read; whole when nothing is refused
};

// The header alone: pbP holds the first cbP bytes of a delta whose whole size is cbDeltaP
// (cbP <= cbDeltaP). Checks the magic, the OLD size's presence, the version, that the header is
// complete, the NEW size, the status record's size and that the records fit in cbDeltaP bytes.
// With fewer than offRecordsV3 bytes given, a delta no longer than cbP is judged whole. The view
// points at the records when they are all in hand, and at the pool when it is.
readingS readHeaderF(const uint8_t* pbP, uint64_t cbP, uint64_t cbDeltaP);

// The whole delta: the header checks, then every record against the OLD size the delta names
// and against the pool, and the records' lengths against the NEW size. A delta that passes can
// be decoded without reading or writing outside a block. All arithmetic is 64-bit.
readingS readF(const uint8_t* pbP, uint64_t cbP);
// The same for a delta of cbDeltaP bytes of which pbP holds the first cbP, at least its header
// and its records: the pool's bytes are not needed to judge it, and view.pbPool stays null
// unless they are all given. The checksum trailer is judged when the whole delta is given;
// otherwise by judgeTrailerF, from the delta's last bytes.
readingS readF(const uint8_t* pbP, uint64_t cbP, uint64_t cbDeltaP);

// How many of a delta's last bytes judgeTrailerF needs: the trailer's, or the pool's when it is
// shorter.
inline uint32_t cbTailF(const viewS& viewP) {
  return viewP.cbPool < cbTrailer ? static_cast<uint32_t>(viewP.cbPool) : cbTrailer;
}
// The checksum trailer of a delta whose header and records readingP found sound, from its last
// cbTailF bytes in pbTailP. A trailer is there when its tag ends the delta and no record copies
// any of its bytes; then its fields must agree (else the delta is damaged, naming the check),
// and the view has it. Without one, the reading is left as it was.
void judgeTrailerF(readingS& readingP, const uint8_t* pbTailP);

}  // namespace deltaFormat
