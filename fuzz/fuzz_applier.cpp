// Any bytes as a delta: the applier must refuse them or rebuild exactly the NEW size it names,
// never read or write outside its blocks, and accept exactly what the format's reader accepts.
#include <cstdint>
#include <cstring>

#include "delta/format.h"
#include "ops/apply.h"
#include "fuzz_common.h"

namespace df = deltaFormat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbP, size_t cbP) {
  if (cbP > 0xFFFFFFFF) return 0;
  const df::readingS reading = df::readF(pbP, cbP);
  // OLD is the size the delta names, so that real deltas apply; a short input gets a small one.
  uint32_t cbOld = reading.fOldSize ? reading.view.cbOld : 100;
  if (cbOld > cbFuzzOldMax) cbOld = cbFuzzOldMax;
  if (reading.view.cbNew > cbFuzzNewMax) return 0;
  static const std::vector<byteT> abOldMax = fuzzOldF(cbFuzzOldMax);
  // Exactly cbOld bytes, so that the sanitizer sees any read beyond them.
  std::vector<byteT> abOld(abOldMax.begin(), abOldMax.begin() + cbOld);
  std::vector<byteT> abDelta(pbP, pbP + cbP);

  fuzzQuietConsoleF();
  ULONG flags = 0, cbNew = 0, authorId = 0, fOldFormat = 0;
  FILESTATUS3 info{};
  byteT* pbNew = nullptr;
  newFromDeltaF(flags, 0, 0, pbNew, cbNew, info, authorId, abOld.data(), cbOld, abDelta.data(),
                static_cast<ULONG>(cbP), reinterpret_cast<const byteT*>("fuzz.dlt"), fOldFormat);
  const bool fSound = reading.refusal == df::refusalT::none && reading.view.cbOld == cbOld;
  if (fSound != !flags) __builtin_trap();
  if (flags) {
    if (pbNew || cbNew || authorId) __builtin_trap();   // a refusal leaves the outputs alone
  } else {
    if (!pbNew || cbNew != reading.view.cbNew) __builtin_trap();
    volatile byteT b = pbNew[cbNew - 1];   // the whole block is there
    (void)b;
    deleteF(pbNew);
  }
  seam::resetF();
  return 0;
}
