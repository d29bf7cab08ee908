// Benchmark driver: builds and applies deltas with the engine's own functions, files in and out.
//
//   vlmbench delta NEW OLD DELTA [--compact] [-T N]
//                                    build DELTA (the countdown goes to standard error)
//   vlmbench apply OLD DELTA NEW     rebuild NEW
//   vlmbench profile NEW OLD         where a build's time goes: reading, the index and its
//                                    searches, the countdown texts, the whole build
//   vlmbench compare NEW OLD         the delta of each mode of the index against the suffix
//                                    array's, byte for byte (exit 1 when one differs)
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/check.h"
#include "base/newdel.h"
#include "base/string.h"
#include "delta/applier.h"
#include "delta/builder.h"
#include "delta/finder.h"
#include "ops/countdown.h"

namespace {

struct fileS {
  std::unique_ptr<byteT[]> pb;
  ULONG cb = 0;
};

fileS readF(const char* pbPathP) {
  fileS f;
  FILE* pf = std::fopen(pbPathP, "rb");
  if (!pf) {
    std::fprintf(stderr, "vlmbench: cannot open %s\n", pbPathP);
    std::exit(2);
  }
  std::fseek(pf, 0, SEEK_END);
  const long cb = std::ftell(pf);
  std::fseek(pf, 0, SEEK_SET);
  if (cb <= 0 || cb > 0x7FFFFFFF) {
    std::fprintf(stderr, "vlmbench: %s is empty or too large\n", pbPathP);
    std::exit(2);
  }
  f.cb = static_cast<ULONG>(cb);
  f.pb.reset(new byteT[f.cb]);
  DosAdviseBigBlockF(f.pb.get(), f.cb);
  if (std::fread(f.pb.get(), 1, f.cb, pf) != f.cb) {
    std::fprintf(stderr, "vlmbench: cannot read %s\n", pbPathP);
    std::exit(2);
  }
  std::fclose(pf);
  return f;
}

void writeF(const char* pbPathP, const byteT* pbP, ULONG cbP) {
  FILE* pf = std::fopen(pbPathP, "wb");
  if (!pf || std::fwrite(pbP, 1, cbP, pf) != cbP || std::fclose(pf) != 0) {
    std::fprintf(stderr, "vlmbench: cannot write %s\n", pbPathP);
    std::exit(2);
  }
}

double secondsSinceF(std::chrono::steady_clock::time_point tP) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - tP).count();
}

int deltaF(const char* pbNewP, const char* pbOldP, const char* pbDeltaP,
           const buildOptionsS& optionsP) {
  const fileS fNew = readF(pbNewP);
  const fileS fOld = readF(pbOldP);
  FILESTATUS3 info{};
  info.cbFile = fNew.cb;
  byteT* pbDelta = nullptr;
  ULONG cbDelta = 0;
  consoleCountdownC countdown;
  deltaFromPBF(pbDelta, cbDelta, fNew.pb.get(), fNew.cb, info, fOld.pb.get(), fOld.cb, 0,
               countdown, optionsP);
  writeF(pbDeltaP, pbDelta, cbDelta);
  deleteF(pbDelta);
  return 0;
}

int applyF(const char* pbOldP, const char* pbDeltaP, const char* pbNewP) {
  const fileS fOld = readF(pbOldP);
  const fileS fDelta = readF(pbDeltaP);
  deltaFormat::readingS reading;
  memorySinkC sink;
  const applyOutcomeS outcome =
      applyFromMemoryF(reading, fOld.pb.get(), fOld.cb, fDelta.pb.get(), fDelta.cb, sink);
  if (outcome.outcome != appliedT::done) {
    std::fprintf(stderr, "vlmbench: %s cannot be applied to %s\n", pbDeltaP, pbOldP);
    return 1;
  }
  writeF(pbNewP, sink.pb, sink.cb);
  return 0;
}

// The builder's loop without records or countdown: the index and the searches alone.
int profileF(const char* pbNewP, const char* pbOldP) {
  auto t = std::chrono::steady_clock::now();
  const fileS fNew = readF(pbNewP);
  const fileS fOld = readF(pbOldP);
  const double sRead = secondsSinceF(t);

  t = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  double cpuFirst = 0;
  oldIndexC index(fOld.pb.get(), fOld.cb);
  ULONG cntSearches = 0, cntCopies = 0;
  double sFirst = 0;
  for (ULONG cbCursor = 0; cbCursor < fNew.cb;) {
    const byteT* pbAt = nullptr;
    ULONG cbAt = 0;
    index.findF(pbAt, cbAt, fNew.pb.get() + cbCursor, fNew.cb - cbCursor);
    if (++cntSearches == 1) {
      sFirst = secondsSinceF(t);
      cpuFirst = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    }
    if (cbAt >= 9) {
      ++cntCopies;
      cbCursor += cbAt;
    } else {
      cbCursor += std::min<ULONG>(128, fNew.cb - cbCursor);
    }
  }
  const double sSearch = secondsSinceF(t);
  const double cpuSearch = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;

  // The countdown's bytes as a terminal gets them, once per search, whether or not standard
  // error is one here (the operation's countdown writes nothing to a file or a pipe).
  t = std::chrono::steady_clock::now();
  for (ULONG i = 0; i < cntSearches; ++i) VioProgressF(fNew.cb - i);
  VioProgressEndF();
  VioFlushF();
  const double sCountdown = secondsSinceF(t);

  t = std::chrono::steady_clock::now();
  FILESTATUS3 info{};
  byteT* pbDelta = nullptr;
  ULONG cbDelta = 0;
  consoleCountdownC countdown;
  deltaFromPBF(pbDelta, cbDelta, fNew.pb.get(), fNew.cb, info, fOld.pb.get(), fOld.cb, 0,
               countdown);
  VioFlushF();
  const double sBuild = secondsSinceF(t);
  deleteF(pbDelta);

  const char* apbMode[] = {"automatic", "table", "suffix array", "table sorted", "sparse table"};
  std::printf(
      "read %.3f s; index %s: first search (with the index build) %.3f s (processor %.3f s), "
      "all %lu searches %.3f s (processor %.3f s; %lu copies, %u buckets sorted); countdown "
      "%.3f s; whole build %.3f s (countdown %.0f %%); delta %lu bytes\n",
      sRead, apbMode[static_cast<int>(index.modeF())], sFirst, cpuFirst,
      static_cast<unsigned long>(cntSearches), sSearch, cpuSearch,
      static_cast<unsigned long>(cntCopies), index.cntSortedBucketsF(), sCountdown, sBuild,
      100.0 * sCountdown / sBuild, static_cast<unsigned long>(cbDelta));
  return 0;
}

// The delta of every mode of the index over real files, against the suffix array's: the
// byte-identity that the differential tests prove on small cases, on large ones.
int compareF(const char* pbNewP, const char* pbOldP) {
  const fileS fNew = readF(pbNewP);
  const fileS fOld = readF(pbOldP);
  FILESTATUS3 info{};
  info.cbFile = fNew.cb;
  auto buildF = [&](oldIndexC::modeT modeP, std::string& abP) {
    oldIndexC index(fOld.pb.get(), fOld.cb, modeP);
    byteT* pbDelta = nullptr;
    ULONG cbDelta = 0;
    const auto t = std::chrono::steady_clock::now();
    silentProgressC progress;
    deltaWithFinderF(pbDelta, cbDelta, fNew.pb.get(), fNew.cb, info, fOld.pb.get(), fOld.cb, 0,
                     index, progress);
    const double s = secondsSinceF(t);
    abP.assign(reinterpret_cast<const char*>(pbDelta), cbDelta);
    deleteF(pbDelta);
    return s;
  };
  std::string abReference;
  const double sReference = buildF(oldIndexC::modeT::suffixArray, abReference);
  std::printf("suffix array: %lu bytes, %.3f s\n",
              static_cast<unsigned long>(abReference.size()), sReference);
  int rc = 0;
  const struct {
    oldIndexC::modeT mode;
    const char* pbName;
  } aMode[] = {{oldIndexC::modeT::automatic, "automatic"},
               {oldIndexC::modeT::table, "table"},
               {oldIndexC::modeT::tableSorted, "table sorted"},
               {oldIndexC::modeT::sparseTable, "sparse table"}};
  for (const auto& m : aMode) {
    std::string ab;
    const double sBuild = buildF(m.mode, ab);
    const bool fSame = ab == abReference;
    std::printf("%s: %s, %.3f s\n", m.pbName, fSame ? "identical" : "DIFFERENT", sBuild);
    if (!fSame) rc = 1;
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "delta" && argc >= 5) {
    buildOptionsS options;
    for (int i = 5; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--compact") {
        options.fCompact = true;
      } else if (arg == "-T" && i + 1 < argc) {
        options.cntThreads = static_cast<ULONG>(std::max(1L, std::strtol(argv[++i], nullptr, 10)));
      } else {
        std::fprintf(stderr, "vlmbench: unknown option %s\n", argv[i]);
        return 2;
      }
    }
    return deltaF(argv[2], argv[3], argv[4], options);
  }
  if (verb == "apply" && argc == 5) return applyF(argv[2], argv[3], argv[4]);
  if (verb == "profile" && argc == 4) return profileF(argv[2], argv[3]);
  if (verb == "compare" && argc == 4) return compareF(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: vlmbench delta NEW OLD DELTA [--compact] [-T N] | apply OLD DELTA NEW | profile NEW OLD | "
               "compare NEW OLD\n");
  return 2;
}
