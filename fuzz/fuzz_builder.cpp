// Any bytes split into NEW and OLD: the index must build the very delta the exhaustive search
// builds (checked on small inputs, in every mode of the index), and the delta must rebuild NEW.
// Every thread count must build that delta too. The compact delta must rebuild NEW too, come
// out the same twice, and be no larger than the exact one. Each, with the checksum trailer after
// its pool, rebuilds NEW through the checks, and refuses an OLD with one byte changed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "delta/applier.h"
#include "delta/builder.h"
#include "delta/checksum.h"
#include "delta/finder.h"
#include "fuzz_common.h"

namespace {

std::vector<byteT> buildF(const std::vector<byteT>& abNewP, const std::vector<byteT>& abOldP,
                          matchFinderC* pFinderP, const buildOptionsS& optionsP = {}) {
  byteT* pbDelta = nullptr;
  ULONG cbDelta = 0;
  FILESTATUS3 info{};
  info.cbFile = static_cast<ULONG>(abNewP.size());
  const ULONG cbNew = static_cast<ULONG>(abNewP.size());
  const ULONG cbOld = static_cast<ULONG>(abOldP.size());
  silentProgressC silent;
  if (pFinderP)
    deltaWithFinderF(pbDelta, cbDelta, abNewP.data(), cbNew, info, abOldP.data(), cbOld, 1,
                     *pFinderP, silent);
  else
    deltaFromPBF(pbDelta, cbDelta, abNewP.data(), cbNew, info, abOldP.data(), cbOld, 1, silent,
                 optionsP);
  std::vector<byteT> ab(pbDelta, pbDelta + cbDelta);
  deleteF(pbDelta);
  return ab;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbP, size_t cbP) {
  if (cbP < 4 || cbP > (1 << 20)) return 0;
  // The first two bytes say where NEW ends; OLD is the rest. A third byte, when odd, makes OLD
  // repetitive by repeating itself, which drives the suffix array.
  const size_t cbNew = (pbP[0] | pbP[1] << 8) % (cbP - 3) + 1;
  std::vector<byteT> abNew(pbP + 3, pbP + 3 + cbNew);
  std::vector<byteT> abOld(pbP + 3 + cbNew, pbP + cbP);
  if (abOld.empty()) abOld.push_back(pbP[2]);
  if (pbP[2] & 1)
    for (int k = 0; k < (pbP[2] >> 5) && abOld.size() < 4096; ++k)
      abOld.insert(abOld.end(), abOld.begin(), abOld.end());

  fuzzQuietConsoleF();
  const std::vector<byteT> abDelta = buildF(abNew, abOld, nullptr);
  if (abNew.size() * abOld.size() <= (1u << 22)) {
    referenceFinderC reference(abOld.data(), static_cast<ULONG>(abOld.size()));
    if (buildF(abNew, abOld, &reference) != abDelta) __builtin_trap();
    for (oldIndexC::modeT mode : {oldIndexC::modeT::table, oldIndexC::modeT::suffixArray,
                                  oldIndexC::modeT::tableSorted, oldIndexC::modeT::sparseTable}) {
      oldIndexC index(abOld.data(), static_cast<ULONG>(abOld.size()), mode);
      if (buildF(abNew, abOld, &index) != abDelta) __builtin_trap();
    }
  }
  // The walk split among 2, 3 and 7 threads, in parts small enough to split these inputs.
  for (ULONG cntThreads : {2u, 3u, 7u}) {
    buildOptionsS threads;
    threads.cntThreads = cntThreads;
    threads.cbPartMin = 16;
    if (buildF(abNew, abOld, nullptr, threads) != abDelta) __builtin_trap();
  }
  buildOptionsS compact;
  compact.fCompact = true;
  const std::vector<byteT> abCompact = buildF(abNew, abOld, nullptr, compact);
  if (abCompact.size() > abDelta.size() || buildF(abNew, abOld, nullptr, compact) != abCompact)
    __builtin_trap();
  for (const std::vector<byteT>* pabDelta : {&abDelta, &abCompact}) {
    deltaFormat::readingS reading;
    memorySinkC sink;
    if (applyFromMemoryF(reading, abOld.data(), static_cast<ULONG>(abOld.size()),
                         pabDelta->data(), static_cast<ULONG>(pabDelta->size()), sink)
                .outcome != appliedT::done ||
        sink.cb != abNew.size() || std::memcmp(sink.pb, abNew.data(), sink.cb) != 0)
      __builtin_trap();
    std::vector<byteT> abSummed = *pabDelta;
    abSummed.resize(abSummed.size() + deltaFormat::cbTrailer);
    deltaFormat::writeTrailerF(&abSummed[pabDelta->size()],
                               trailerOfF(abOld.data(), static_cast<ULONG>(abOld.size()),
                                          abNew.data(), static_cast<ULONG>(abNew.size())));
    memorySinkC summed;
    if (applyFromMemoryF(reading, abOld.data(), static_cast<ULONG>(abOld.size()), abSummed.data(),
                         static_cast<ULONG>(abSummed.size()), summed)
                .outcome != appliedT::done ||
        !reading.view.fTrailer || summed.cb != abNew.size() ||
        std::memcmp(summed.pb, abNew.data(), summed.cb) != 0)
      __builtin_trap();
    std::vector<byteT> abOtherOld = abOld;
    abOtherOld[abOtherOld.size() / 2] ^= 1;
    memorySinkC other;
    if (applyFromMemoryF(reading, abOtherOld.data(), static_cast<ULONG>(abOtherOld.size()),
                         abSummed.data(), static_cast<ULONG>(abSummed.size()), other)
            .outcome != appliedT::otherOld)
      __builtin_trap();
  }
  seam::resetF();
  return 0;
}
