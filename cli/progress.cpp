// The progress bar: what a person at a terminal sees while a long delta or rebuild runs. It is
// drawn from the programs' progress callback, so that the tool shows what any program is told.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli.h"

namespace cli {

namespace {

// A run shorter than this shows no bar: it would only flicker.
constexpr double secondsQuiet = 0.5;

unsigned columnsF() {
  const char* pb = std::getenv("COLUMNS");
  const long cch = pb ? std::strtol(pb, nullptr, 10) : 0;
  return cch >= 40 && cch <= 1000 ? static_cast<unsigned>(cch) : 80;
}

}  // namespace

double secondsF() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string barC::lineF(uint64_t cbDoneP, uint64_t cbAllP, double secondsP, unsigned cchWidthP) {
  const double share = cbAllP ? static_cast<double>(cbDoneP) / static_cast<double>(cbAllP) : 1.0;
  const double perSecond = secondsP > 0 ? static_cast<double>(cbDoneP) / secondsP : 0;
  char abTail[64];
  if (perSecond > 0 && cbDoneP < cbAllP) {
    const auto secondsLeft =
        static_cast<unsigned long>(static_cast<double>(cbAllP - cbDoneP) / perSecond + 0.5);
    std::snprintf(abTail, sizeof abTail, " %3u %%  %6.1f MB/s  %lu:%02lu left",
                  static_cast<unsigned>(share * 100), perSecond / 1e6, secondsLeft / 60,
                  secondsLeft % 60);
  } else {
    std::snprintf(abTail, sizeof abTail, " %3u %%  %6.1f MB/s", static_cast<unsigned>(share * 100),
                  perSecond / 1e6);
  }
  const std::string tail = abTail;
  // "vlm: [", the bar, "]", the tail, and a column spare so the cursor never wraps.
  const size_t cchFixed = 5 + 2 + tail.size() + 1;
  const size_t cchBar = cchWidthP > cchFixed + 10 ? cchWidthP - cchFixed : 10;
  const auto cchDone = static_cast<size_t>(share * static_cast<double>(cchBar));
  return "vlm: [" + std::string(cchDone, '#') + std::string(cchBar - cchDone, '.') + "]" + tail;
}

int barC::callbackF(uint64_t cbDoneP, uint64_t cbAllP, void* pUserP) {
  barC& bar = *static_cast<barC*>(pUserP);
  if (!bar.fShow) return 0;
  const double now = bar.pNow();
  if (bar.tStart < 0) bar.tStart = now;
  const double seconds = now - bar.tStart;
  if (seconds < secondsQuiet || cbDoneP >= cbAllP) return 0;
  const std::string line = lineF(cbDoneP, cbAllP, seconds, columnsF());
  std::fprintf(bar.pOut, "\r%s", line.c_str());
  std::fflush(bar.pOut);
  bar.fDrawn = true;
  return 0;
}

void barC::endF() {
  if (!fDrawn) return;
  // The bar goes; the line is the next message's.
  std::fprintf(pOut, "\r\033[K");
  std::fflush(pOut);
  fDrawn = false;
}

}  // namespace cli
