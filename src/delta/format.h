// The delta file: header, 8-byte records, literal pool. Every integer is 32-bit little-endian
// and unaligned (the magic is 23 bytes, so every field starts at an odd offset). Version 3 is
// written; versions 2 and 3 are read.
//
// Self-contained on purpose: tools that only inspect a delta include this header alone.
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

// Header field offsets, common to versions 2 and 3.
inline constexpr uint32_t offVersion = 23;
inline constexpr uint32_t offAuthorId = 27;
inline constexpr uint32_t offOldSize = 31;
inline constexpr uint32_t offNewSize = 35;
inline constexpr uint32_t offRecordCount = 39;
// Version 3 only: the NEW file's 24-byte FILESTATUS3, copied whole.
inline constexpr uint32_t offStatus = 43;
inline constexpr uint32_t cbStatus = 24;
// Where the records begin: the end of the header.
inline constexpr uint32_t offRecordsV2 = 43;
inline constexpr uint32_t offRecordsV3 = 67;
static_assert(offRecordsV3 == offStatus + cbStatus);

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
  uint8_t ab[4];
  std::memcpy(ab, pbP, 4);
  return uint32_t{ab[0]} | uint32_t{ab[1]} << 8 | uint32_t{ab[2]} << 16 | uint32_t{ab[3]} << 24;
}

inline int32_t readI32F(const uint8_t* pbP) { return static_cast<int32_t>(readU32F(pbP)); }

inline void writeU32F(uint8_t* pbP, uint32_t uP) {
  const uint8_t ab[4] = {static_cast<uint8_t>(uP), static_cast<uint8_t>(uP >> 8),
                         static_cast<uint8_t>(uP >> 16), static_cast<uint8_t>(uP >> 24)};
  std::memcpy(pbP, ab, 4);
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

}  // namespace deltaFormat
