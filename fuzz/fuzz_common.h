// What the fuzz targets share: the OLD bytes that the applier's corpus was made against, and a
// console that stays quiet and does not grow.
#pragma once

#include <cstdint>
#include <vector>

#include "base/newdel.h"
#include "os2/seam.h"

// OLD of cbP bytes, the same for the harness and the corpus maker: varied, with some repeats.
inline std::vector<byteT> fuzzOldF(uint32_t cbP) {
  std::vector<byteT> ab(cbP);
  uint32_t u = 2463534242u;
  for (uint32_t i = 0; i < cbP; ++i) {
    u ^= u << 13;
    u ^= u >> 17;
    u ^= u << 5;
    ab[i] = (i / 512) % 3 == 2 ? ab[i - 512] : static_cast<byteT>(u);
  }
  return ab;
}

inline void fuzzQuietConsoleF() {
  seam::resetF();
  seam::captureConsoleF(true);
}

// NEW sizes above this are skipped: a sound delta of a few bytes may ask for gigabytes.
constexpr uint32_t cbFuzzNewMax = 1 << 22;
constexpr uint32_t cbFuzzOldMax = 1 << 20;
