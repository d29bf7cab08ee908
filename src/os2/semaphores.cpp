// Mutex semaphores: private to the process, recursive, created not owned.
//
// A handle names a slot in a table of chunks that are never freed, so a lookup is two loads
// and no lock. A slot's word holds the owner's thread identifier (0: free). An uncontended
// request is one compare-and-swap, a nested one a count++; a release makes a system call
// only when some thread waits (futex).
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "os2/layer.h"

namespace os2 {

namespace {

constexpr uint32_t tidDied = 0xFFFFFFFF;     // the owner ended while it held the semaphore
constexpr uint32_t tidClosing = 0xFFFFFFFE;  // the slot is being closed, or is free

constexpr unsigned cbitIndex = 22;   // low bits of a handle: slot index + 1; high: generation
constexpr uint32_t maskIndex = (1u << cbitIndex) - 1;
// Small chunks: a process that makes a few semaphores pays for a few pages, not for a table.
constexpr unsigned cbitChunk = 8;
constexpr uint32_t cntPerChunk = 1u << cbitChunk;
constexpr uint32_t cntChunks = (maskIndex + 1) >> cbitChunk;
constexpr uint32_t cntSlotsMax = maskIndex;   // index + 1 must fit the low bits

struct semS {
  std::atomic<uint32_t> word{0};
  std::atomic<uint32_t> cntWaiters{0};
  std::atomic<uint32_t> hmtx{0};      // the handle that names this slot now; 0 when free
  std::atomic<uint32_t> idxNext{0};   // free list: next free index + 1
  uint32_t cntNest = 0;               // touched by the owner only
  uint32_t gen = 0;                   // touched by whoever holds the slot off the free list
};

// Constant-initialised and trivially destroyed: usable before and after every static object.
constinit std::atomic<semS*> apChunk[cntChunks] = {};
constinit std::atomic<uint32_t> cntSlotsUsed{0};
constinit std::atomic<uint64_t> headFree{0};   // ABA tag << 32 | index + 1
constinit std::mutex mtxChunks;                // only while a new chunk is made

long futexF(std::atomic<uint32_t>* pWordP, int opP, uint32_t valP, const timespec* ptsP) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(pWordP), opP, valP, ptsP, nullptr, 0);
}

semS* slotF(uint32_t idxP) {
  semS* pChunk = apChunk[idxP >> cbitChunk].load(std::memory_order_acquire);
  return pChunk ? &pChunk[idxP & (cntPerChunk - 1)] : nullptr;
}

// A slot whose chunk is known to exist: one on the free list or just made.
semS* slotMadeF(uint32_t idxP) {
  return &apChunk[idxP >> cbitChunk].load(std::memory_order_acquire)[idxP & (cntPerChunk - 1)];
}

semS* lookupF(HMTX hmtxP) {
  uint32_t idx1 = hmtxP & maskIndex;
  if (idx1 == 0) return nullptr;
  semS* p = slotF(idx1 - 1);
  if (!p || p->hmtx.load(std::memory_order_acquire) != hmtxP) return nullptr;
  return p;
}

// Per thread: the semaphores it owns, so that its end can mark them, and a few free slots
// of its own, so that a text's create and close touch no shared cache line.
constexpr uint32_t cntFreeCached = 32;
struct heldS {
  semS** ap;
  uint32_t cnt;
  uint32_t cap;
  uint32_t cntFree;
  bool fGuard;
  uint32_t aidxFree[cntFreeCached];
};
// Initial-exec: in the shared library the default model would call __tls_get_addr on every
// grab and release.
[[gnu::tls_model("initial-exec")]] thread_local constinit heldS held = {};

// Thread end is seen through a key's destructor rather than a thread_local object's: the
// library may be unloaded while threads live on, and then the key is deleted with it
// (unloadF), where a registered thread_local destructor would later call into unmapped code.
constinit pthread_once_t onceKey = PTHREAD_ONCE_INIT;
constinit pthread_key_t keyThreadEnd = 0;
constinit std::atomic<int> stateKey{0};   // 0: none, 1: made, 2: deleted at unload

void ownerEndedF();

void makeKeyF() {
  if (0 == pthread_key_create(&keyThreadEnd, [](void*) { ownerEndedF(); })) stateKey.store(1);
}

// Threads other than the first that may still touch the table: they asked to be told of
// their end, and have not ended.
constinit std::atomic<int> cntThreadsLive{0};

__attribute__((destructor)) void unloadF() {
  int state = 1;
  if (stateKey.compare_exchange_strong(state, 2)) pthread_key_delete(keyThreadEnd);
}

// Asks once per thread to be told of its end.
void guardF() {
  if (held.fGuard) return;
  held.fGuard = true;
  if (threadIdF() != 1) cntThreadsLive.fetch_add(1);
  pthread_once(&onceKey, makeKeyF);
  if (stateKey.load() == 1) pthread_setspecific(keyThreadEnd, &held);
}

[[gnu::noinline]] bool heldGrowF(semS* pP) {
  guardF();
  uint32_t cap = held.cap ? held.cap * 2 : 16;
  auto ap = static_cast<semS**>(std::realloc(held.ap, cap * sizeof(semS*)));
  if (!ap) return false;
  held.ap = ap;
  held.cap = cap;
  held.ap[held.cnt++] = pP;
  return true;
}

inline bool heldPushF(semS* pP) {
  if (held.cnt == held.cap) [[unlikely]]
    return heldGrowF(pP);
  held.ap[held.cnt++] = pP;
  return true;
}

void heldRemoveF(semS* pP) {
  for (uint32_t i = held.cnt; i-- > 0;) {
    if (held.ap[i] == pP) {
      held.ap[i] = held.ap[--held.cnt];
      return;
    }
  }
}

void freeSlotF(uint32_t idxP, semS* pP) {
  uint64_t head = headFree.load();
  do {
    pP->idxNext.store(static_cast<uint32_t>(head));
  } while (!headFree.compare_exchange_weak(head, ((head >> 32) + 1) << 32 | (idxP + 1)));
}

void ownerEndedF() {
  // The first thread ends only as the process does; its semaphores stay as they are for
  // the static destructors that still run.
  if (threadIdF() != 1) {
    for (uint32_t i = 0; i < held.cnt; ++i) {
      semS* p = held.ap[i];
      if (p->word.load() != tidSelf) continue;
      p->cntNest = 0;
      p->word.store(tidDied);
      if (p->cntWaiters.load()) futexF(&p->word, FUTEX_WAKE_PRIVATE, 1, nullptr);
    }
  }
  std::free(held.ap);
  held.ap = nullptr;
  held.cnt = held.cap = 0;
  for (uint32_t i = 0; i < held.cntFree; ++i) {
    uint32_t idx = held.aidxFree[i];
    freeSlotF(idx, slotF(idx));
  }
  held.cntFree = 0;
  if (held.fGuard && threadIdF() != 1) cntThreadsLive.fetch_sub(1);
  held.fGuard = false;   // a semaphore used later in the thread's end asks again
}

// Last of all, after every static destructor: gives the table back when the library is
// unloaded, so that a dlclose leaves nothing behind. Skipped while another thread that used
// semaphores lives on (at process exit it may still be running); then the memory stays.
__attribute__((destructor(101))) void freeTableF() {
  if (cntThreadsLive.load() != 0) return;
  std::lock_guard<std::mutex> lock(mtxChunks);
  const uint32_t cntUsed = std::min(cntSlotsUsed.load(), cntSlotsMax);
  for (uint32_t i = 0; i < (cntUsed + cntPerChunk - 1) >> cbitChunk; ++i)
    delete[] apChunk[i].exchange(nullptr);
  cntSlotsUsed.store(0);
  headFree.store(0);
  std::free(held.ap);
  held = {};
}

// A free slot with its word set to tidClosing, or cntSlotsMax when none is left.
uint32_t takeSlotF(semS** ppP) {
  uint64_t head = headFree.load();
  while (static_cast<uint32_t>(head) != 0) {
    uint32_t idx = static_cast<uint32_t>(head) - 1;
    semS* p = slotMadeF(idx);
    uint64_t headNext = ((head >> 32) + 1) << 32 | p->idxNext.load();
    if (headFree.compare_exchange_weak(head, headNext)) {
      *ppP = p;
      return idx;
    }
  }
  uint32_t idx = cntSlotsUsed.fetch_add(1);
  if (idx >= cntSlotsMax) {
    cntSlotsUsed.fetch_sub(1);
    return cntSlotsMax;
  }
  uint32_t idxChunk = idx >> cbitChunk;
  if (!apChunk[idxChunk].load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(mtxChunks);
    if (!apChunk[idxChunk].load()) {
      semS* pChunk = new (std::nothrow) semS[cntPerChunk];
      if (!pChunk) {
        // The index is lost; the table is that much smaller from now on.
        return cntSlotsMax;
      }
      apChunk[idxChunk].store(pChunk, std::memory_order_release);
    }
  }
  semS* p = slotMadeF(idx);
  p->word.store(tidClosing);
  *ppP = p;
  return idx;
}

timespec nowF() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

[[gnu::noinline]] APIRET requestSlowF(semS* pP, HMTX hmtxP, uint32_t tidP, ULONG msTimeoutP) {
  timespec tsEnd{};
  if (msTimeoutP != SEM_INDEFINITE_WAIT) {
    tsEnd = nowF();
    tsEnd.tv_sec += msTimeoutP / 1000;
    tsEnd.tv_nsec += static_cast<long>(msTimeoutP % 1000) * 1000000;
    if (tsEnd.tv_nsec >= 1000000000) {
      tsEnd.tv_sec += 1;
      tsEnd.tv_nsec -= 1000000000;
    }
  }
  APIRET rc;
  cntThreadsLive.fetch_add(1);   // a waiter keeps the table, whatever thread it is
  pP->cntWaiters.fetch_add(1);
  for (;;) {
    uint32_t w = pP->word.load();
    if (w == 0 || w == tidDied) {
      if (pP->word.compare_exchange_strong(w, tidP)) {
        rc = (w == tidDied) ? ERROR_SEM_OWNER_DIED : NO_ERROR;
        break;
      }
      continue;
    }
    if (pP->hmtx.load() != hmtxP) {
      rc = ERROR_INVALID_HANDLE;   // closed while this thread came to wait
      break;
    }
    const timespec* pts = nullptr;
    timespec tsLeft;
    if (msTimeoutP != SEM_INDEFINITE_WAIT) {
      timespec tsNow = nowF();
      tsLeft.tv_sec = tsEnd.tv_sec - tsNow.tv_sec;
      tsLeft.tv_nsec = tsEnd.tv_nsec - tsNow.tv_nsec;
      if (tsLeft.tv_nsec < 0) {
        tsLeft.tv_sec -= 1;
        tsLeft.tv_nsec += 1000000000;
      }
      if (tsLeft.tv_sec < 0 || (tsLeft.tv_sec == 0 && tsLeft.tv_nsec == 0)) {
        rc = ERROR_TIMEOUT;
        break;
      }
      pts = &tsLeft;
    }
    futexF(&pP->word, FUTEX_WAIT_PRIVATE, w, pts);   // EINTR, EAGAIN, ETIMEDOUT: look again
  }
  pP->cntWaiters.fetch_sub(1);
  if (rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED) {
    pP->cntNest = 1;
    heldPushF(pP);
  }
  cntThreadsLive.fetch_sub(1);
  // The critical section may have been entered while this thread waited.
  parkIfOutsiderF();
  return rc;
}

}  // namespace

void forkSemaphoresF(forkT stepP) {
  if (stepP == forkT::prepare) {
    mtxChunks.lock();
    return;
  }
  if (stepP == forkT::child) {
    // Semaphores that other threads held, or waited for, belong to threads the child does not
    // have: they are free in the child.
    const uint32_t tid = threadIdF();
    const uint32_t cnt = std::min(cntSlotsUsed.load(), cntSlotsMax);
    for (uint32_t idx = 0; idx < cnt; ++idx) {
      semS* p = slotF(idx);
      if (!p) continue;
      p->cntWaiters.store(0);
      const uint32_t w = p->word.load();
      if (w != 0 && w != tid && w != tidClosing && p->hmtx.load() != 0) {
        p->cntNest = 0;
        p->word.store(0);
      }
    }
    cntThreadsLive.store(0);
  }
  mtxChunks.unlock();
}

}  // namespace os2

using namespace os2;

APIRET DosCreateMutexSem(PCSZ pszName, HMTX* phmtx, ULONG flAttr, BOOL32 fState) {
  if (APIRET rc = 0; gateF(svcDosCreateMutexSem, &rc)) return rc;
  // Named and shared semaphores are not provided: vlmcore's are private to the process.
  if (pszName || !phmtx || (flAttr & DC_SEM_SHARED)) return ERROR_INVALID_PARAMETER;
  semS* p = nullptr;
  uint32_t idx;
  if (held.cntFree) {
    idx = held.aidxFree[--held.cntFree];
    p = slotMadeF(idx);
  } else {
    idx = takeSlotF(&p);
    if (idx == cntSlotsMax) return ERROR_TOO_MANY_SEMAPHORES;
  }
  p->gen = (p->gen + 1) & (0xFFFFFFFFu >> cbitIndex);
  HMTX hmtx = (p->gen << cbitIndex) | (idx + 1);
  uint32_t tid = threadIdF();
  if (fState) {
    p->cntNest = 1;
    heldPushF(p);
  } else {
    p->cntNest = 0;
  }
  // Nobody reaches the slot before the handle is published below.
  p->word.store(fState ? tid : 0, std::memory_order_relaxed);
  p->hmtx.store(hmtx, std::memory_order_release);
  *phmtx = hmtx;
  return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout) {
  if (APIRET rc = 0; gateF(svcDosRequestMutexSem, &rc)) return rc;
  semS* p = lookupF(hmtx);
  if (!p) return ERROR_INVALID_HANDLE;
  uint32_t tid = threadIdF();
  uint32_t w = 0;
  if (p->word.compare_exchange_strong(w, tid, std::memory_order_acquire,
                                      std::memory_order_relaxed)) [[likely]] {
    if (p->hmtx.load(std::memory_order_relaxed) != hmtx) [[unlikely]] {
      // Closed and made anew between the lookup and the swap.
      p->word.store(0);
      if (p->cntWaiters.load()) futexF(&p->word, FUTEX_WAKE_PRIVATE, 1, nullptr);
      return ERROR_INVALID_HANDLE;
    }
    p->cntNest = 1;
    heldPushF(p);
    return NO_ERROR;
  }
  if (w == tid) {
    ++p->cntNest;
    return NO_ERROR;
  }
  if (ulTimeout == SEM_IMMEDIATE_RETURN && w != tidDied) return ERROR_TIMEOUT;
  return requestSlowF(p, hmtx, tid, ulTimeout);
}

APIRET DosReleaseMutexSem(HMTX hmtx) {
  if (APIRET rc = 0; gateF(svcDosReleaseMutexSem, &rc)) return rc;
  semS* p = lookupF(hmtx);
  if (!p) return ERROR_INVALID_HANDLE;
  if (p->word.load(std::memory_order_relaxed) != threadIdF()) return ERROR_NOT_OWNER;
  if (--p->cntNest != 0) return NO_ERROR;
  heldRemoveF(p);
  // Sequentially consistent store and load pair with the waiter's count++ and load, so a
  // waiter is either seen here or sees the free word itself.
  p->word.store(0);
  if (p->cntWaiters.load()) futexF(&p->word, FUTEX_WAKE_PRIVATE, 1, nullptr);
  return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX hmtx) {
  if (APIRET rc = 0; gateF(svcDosCloseMutexSem, &rc)) return rc;
  semS* p = lookupF(hmtx);
  if (!p) return ERROR_INVALID_HANDLE;
  uint32_t w = p->word.load();
  do {
    if (w != 0 && w != tidDied) return (w == tidClosing) ? ERROR_INVALID_HANDLE : ERROR_SEM_BUSY;
  } while (!p->word.compare_exchange_weak(w, tidClosing));
  if (p->cntWaiters.load() != 0) {
    p->word.store(w);
    futexF(&p->word, FUTEX_WAKE_PRIVATE, 0x7FFFFFFF, nullptr);
    return ERROR_SEM_BUSY;
  }
  if (p->hmtx.load() != hmtx) {   // closed and made anew since the lookup
    p->word.store(w);
    return ERROR_INVALID_HANDLE;
  }
  p->hmtx.store(0);
  // A requester that slipped in after the check above finds the handle gone.
  if (p->cntWaiters.load() != 0) futexF(&p->word, FUTEX_WAKE_PRIVATE, 0x7FFFFFFF, nullptr);
  uint32_t idx = (hmtx & maskIndex) - 1;
  if (held.cntFree < cntFreeCached) {
    guardF();   // hands the cached slots back when the thread ends
    held.aidxFree[held.cntFree++] = idx;
  } else {
    freeSlotF(idx, p);
  }
  return NO_ERROR;
}
