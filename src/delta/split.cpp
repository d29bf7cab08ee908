// The exact walk on several threads: delta/split.h tells how it stays the one-thread walk.
#include "delta/split.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "delta/policy.h"

using namespace splitWalk;

namespace {

struct partS {
  ULONG pStart = 0;
  ULONG pLimit = 0;   // its own walk ends at the first position at or past this
  std::vector<stepS> aOwn;   // the walk of its own part, from pStart
  ULONG pEnd = 0;            // where that walk left the part
  std::vector<stepS> aOn;    // the walk on from pEnd, up to where it met a later part's walk
  // The part met (the count of parts: NEW's end was reached) and its step there: an index
  // into its aOwn, or aOwn's size for the start of its aOn.
  size_t iMeetPart = 0;
  size_t iMeetStep = 0;
  std::atomic<bool> fOwnDone{false};   // aOwn and pEnd are final
  std::atomic<ULONG> cbCovered{0};     // of its own part, for the progress
};

class walkC {
 public:
  walkC(matchFinderC& finderP, const byteT* pbNewP, ULONG cbNewP, const byteT* pbOldP,
        size_t cntPartsP, progressC& progressP)
      : finder(finderP), pbNew(pbNewP), cbNew(cbNewP), pbOld(pbOldP), cntParts(cntPartsP),
        aPart(std::make_unique<partS[]>(cntPartsP)), progress(progressP) {
    for (size_t k = 0; k < cntParts; ++k) {
      aPart[k].pStart = static_cast<ULONG>(uint64_t{cbNew} * k / cntParts);
      aPart[k].pLimit = static_cast<ULONG>(uint64_t{cbNew} * (k + 1) / cntParts);
    }
  }

  // The walk of part kP's own part. fReportP: on the calling thread, which reports progress.
  void ownF(size_t kP, bool fReportP) {
    partS& part = aPart[kP];
    ULONG p = part.pStart;
    try {
      // Room for a step every 64 bytes, about twice what real files take, so that the list is
      // seldom moved as it grows: pages of it never written cost nothing.
      part.aOwn.reserve((part.pLimit - part.pStart) / 64);
      while (p < part.pLimit && !fStop.load(std::memory_order_relaxed)) {
        if (fReportP && !reportF()) break;
        int32_t source;
        const ULONG pNext = stepF(p, source);
        part.aOwn.push_back({p, source});
        p = pNext;
        part.cbCovered.store(std::min(p, part.pLimit) - part.pStart, std::memory_order_relaxed);
      }
    } catch (const std::bad_alloc&) {
      fNoMemory.store(true);
      fStop.store(true);
    }
    part.pEnd = p;
    part.fOwnDone.store(true, std::memory_order_release);
    part.fOwnDone.notify_all();
  }

  // Part kP's walk on past its part, until it lands where a later part's walk went.
  void onF(size_t kP, bool fReportP) {
    partS& part = aPart[kP];
    part.iMeetPart = cntParts;
    if (kP + 1 == cntParts) return;
    ULONG q = part.pEnd;
    size_t m = kP + 1;
    size_t i = 0;
    try {
      while (q < cbNew) {
        // The later part whose own walk reached past q.
        for (;;) {
          if (!waitOwnF(m, fReportP)) return;
          if (q <= aPart[m].pEnd) break;
          // Only a stopped walk ends short of NEW's end.
          if (++m == cntParts) return;
          i = 0;
        }
        const std::vector<stepS>& aOwn = aPart[m].aOwn;
        if (q == aPart[m].pEnd) {
          meetF(part, m, aOwn.size());
          return;
        }
        while (i < aOwn.size() && aOwn[i].p < q) ++i;
        if (i < aOwn.size() && aOwn[i].p == q) {
          meetF(part, m, i);
          return;
        }
        if (fStop.load(std::memory_order_relaxed) || (fReportP && !reportF())) return;
        int32_t source;
        const ULONG qNext = stepF(q, source);
        part.aOn.push_back({q, source});
        q = qNext;
      }
    } catch (const std::bad_alloc&) {
      fNoMemory.store(true);
      fStop.store(true);
    }
  }

  // Waits for part mP's own walk; false when the walk was stopped meanwhile. The reporting
  // thread goes on reporting, so that a cancel is heard while it waits.
  bool waitOwnF(size_t mP, bool fReportP) {
    std::atomic<bool>& fDone = aPart[mP].fOwnDone;
    if (!fReportP) {
      fDone.wait(false, std::memory_order_acquire);
    } else {
      for (unsigned n = 1; !fDone.load(std::memory_order_acquire); ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (n % 32 == 0 && !reportF()) return false;
      }
    }
    return !fStop.load();
  }

  // The bytes not yet covered, to the progress; false when it asks to stop.
  bool reportF() {
    ULONG cbCovered = 0;
    for (size_t k = 0; k < cntParts; ++k)
      cbCovered += aPart[k].cbCovered.load(std::memory_order_relaxed);
    progress.remainF(cbNew - cbCovered);
    if (!progress.stopF()) return true;
    fStop.store(true);
    return false;
  }

  // The steps from part 0's walk on, each part's taken from where the walk before met it.
  void stitchF(const std::function<void(const stepS*, size_t)>& fnSpanP) const {
    size_t k = 0;
    size_t iFrom = 0;
    for (;;) {
      const partS& part = aPart[k];
      if (iFrom < part.aOwn.size()) fnSpanP(part.aOwn.data() + iFrom, part.aOwn.size() - iFrom);
      if (!part.aOn.empty()) fnSpanP(part.aOn.data(), part.aOn.size());
      if (part.iMeetPart >= cntParts) return;
      k = part.iMeetPart;
      iFrom = part.iMeetStep;
    }
  }

  std::atomic<bool> fStop{false};
  std::atomic<bool> fNoMemory{false};

 private:
  ULONG stepF(ULONG pP, int32_t& sourceP) {
    return splitWalk::stepF(finder, pbNew, cbNew, pbOld, pP, sourceP);
  }

  static void meetF(partS& partP, size_t mP, size_t iP) {
    partP.iMeetPart = mP;
    partP.iMeetStep = iP;
  }

  matchFinderC& finder;
  const byteT* pbNew;
  ULONG cbNew;
  const byteT* pbOld;
  size_t cntParts;
  std::unique_ptr<partS[]> aPart;
  progressC& progress;
};

}  // namespace

bool splitWalkF(const std::function<void(const stepS*, size_t)>& fnSpanP, matchFinderC& finderP,
                const byteT* pbNewP, ULONG cbNewP, const byteT* pbOldP, ULONG cntThreadsP,
                ULONG cbPartMinP, progressC& progressP) {
  const size_t cntParts = std::clamp<size_t>(cbNewP / std::max<ULONG>(cbPartMinP, 1), 1,
                                             std::max<ULONG>(cntThreadsP, 1));
  walkC walk(finderP, pbNewP, cbNewP, pbOldP, cntParts, progressP);
  std::mutex mtx;
  std::condition_variable cv;
  size_t cntEnded = 0;
  size_t cntStarted = 0;
  // Parts whose thread the system did not give are walked here, own parts first: a walk on
  // waits only for later parts' own walks, never for a walk on.
  std::vector<size_t> aHere{0};
  // NEW's size first, as the walk on one thread reports it before its first search.
  if (!walk.reportF()) return false;
  {
    callThreadsC threads(static_cast<ULONG>(cntParts - 1));
    for (size_t k = 1; k < cntParts; ++k) {
      const bool fStarted = threads.startF([&walk, &mtx, &cv, &cntEnded, k] {
        walk.ownF(k, false);
        walk.onF(k, false);
        std::lock_guard<std::mutex> lock(mtx);
        ++cntEnded;
        cv.notify_one();
      });
      if (fStarted)
        ++cntStarted;
      else
        aHere.push_back(k);
    }
    for (size_t k : aHere) walk.ownF(k, true);
    for (size_t k : aHere) walk.onF(k, true);
    // The others' progress, as the walk here reported its own.
    std::unique_lock<std::mutex> lock(mtx);
    while (!cv.wait_for(lock, std::chrono::milliseconds(50),
                        [&] { return cntEnded == cntStarted; })) {
      lock.unlock();
      if (!walk.fStop.load()) walk.reportF();
      lock.lock();
    }
  }
  if (walk.fNoMemory.load()) throw std::bad_alloc();
  if (walk.fStop.load()) return false;
  walk.stitchF(fnSpanP);
  return true;
}
