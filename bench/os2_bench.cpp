// Costs of the platform services on the library's hot paths: the text builder makes three
// semaphores per text and grabs and releases them per character; the countdown writes a
// short console text per search.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "os2/os2.h"

namespace {

// Times semaphore creation, uncontended, nested and contended request and release, and
// one-character console writes, with a recursive pthread mutex for comparison. nsPerOpF divides
// the time of one whole loop by the count it is given, so that count must match the work done. One
// semaphore, h, serves the three request loops and must be free again before the two threads
// start.
template <class F>
double nsPerOpF(long cntP, F fnP) {
  auto t0 = std::chrono::steady_clock::now();
  fnP();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(cntP);
}

}  // namespace

int main(int argc, char** argv) {
  long cnt = (argc > 1) ? std::atol(argv[1]) : 2000000;
  volatile long sink = 0;

  // One operation here is three creates and three closes; at the default count there are 200000 of
  // them.
  double nsCycle = nsPerOpF(cnt / 10, [&] {
    for (long i = 0; i < cnt / 10; ++i) {
      HMTX ah[3] = {};
      for (HMTX& h : ah) DosCreateMutexSem(nullptr, &h, 0, 0);
      for (HMTX h : ah) DosCloseMutexSem(h);
    }
  });
  std::printf("create+close of 3 semaphores (one text):  %7.1f ns\n", nsCycle);

  HMTX h = 0;
  DosCreateMutexSem(nullptr, &h, 0, 0);
  double nsGrab = nsPerOpF(cnt, [&] {
    for (long i = 0; i < cnt; ++i) {
      DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
      sink = sink + 1;
      DosReleaseMutexSem(h);
    }
  });
  std::printf("uncontended request+release:               %7.1f ns\n", nsGrab);

  // Held by this thread through the whole loop, so each request inside nests in this one. The
  // matching release after the loop is needed: without it the two threads below would wait
  // forever.
  DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
  double nsNested = nsPerOpF(cnt, [&] {
    for (long i = 0; i < cnt; ++i) {
      DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
      sink = sink + 1;
      DosReleaseMutexSem(h);
    }
  });
  DosReleaseMutexSem(h);
  std::printf("nested request+release:                    %7.1f ns\n", nsNested);

  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The recursive type lets a thread lock again what it holds, as the nested loop above does with
  // the semaphore.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t mtx;
  pthread_mutex_init(&mtx, &attr);
  double nsPthread = nsPerOpF(cnt, [&] {
    for (long i = 0; i < cnt; ++i) {
      pthread_mutex_lock(&mtx);
      sink = sink + 1;
      pthread_mutex_unlock(&mtx);
    }
  });
  std::printf("  (recursive pthread mutex lock+unlock:    %7.1f ns)\n", nsPthread);

  // Two threads contending: throughput of grab/release pairs.
  long cntEach = cnt / 20;
  // The divisor counts the pairs of both threads: 2 * 100000 at the default count. Starting and
  // joining the threads is inside the measured time.
  double nsContended = nsPerOpF(2 * cntEach, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&] {
        for (long i = 0; i < cntEach; ++i) {
          DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
          // The semaphore guards this sum: volatile alone would not make the two threads' read and
          // write one step.
          sink = sink + 1;
          DosReleaseMutexSem(h);
        }
      });
    // Both threads must end before h is closed and before the clock is read.
    for (auto& th : threads) th.join();
  });
  std::printf("contended request+release (2 threads):     %7.1f ns\n", nsContended);
  DosCloseMutexSem(h);

  // The countdown: a short text per search, one character per call, to standard error.
  const char* pbCount = "\r 123456 ";
  // Nine characters, so each text makes nine calls; the time is divided by the texts, not by the
  // calls.
  size_t cbCount = std::strlen(pbCount);
  long cntTexts = cnt / 10;
  double nsText = nsPerOpF(cntTexts, [&] {
    for (long i = 0; i < cntTexts; ++i)
      for (size_t ib = 0; ib < cbCount; ++ib) VioWrtTTY(pbCount + ib, 1, 0);
  });
  VioFlushF();
  std::printf("console text of %zu characters, per char:  %7.1f ns per text\n", cbCount, nsText);
  return sink == 0;
}
