/*
 * Checks the mutex semaphore calls by their return codes: nesting, ownership, owners that end,
 * closing, handle reuse and contention. The fixture tests start from one fresh semaphore that
 * nobody owns; the others create and close their own. A grab belongs to a thread, so the tests
 * start further threads to play the rival, the waiter or the owner that ends. Return codes and
 * fault counts gathered in those threads are read only after they are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os2/os2.h"
#include "os2/seam.h"

namespace {

class SemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::resetF();
    ASSERT_EQ(NO_ERROR, DosCreateMutexSem(nullptr, &hmtx, 0, 0));
    ASSERT_NE(0u, hmtx);
  }
  // The result is ignored because a test may already have closed the handle, in which case this
  // call gets ERROR_INVALID_HANDLE.
  void TearDown() override { DosCloseMutexSem(hmtx); }
  HMTX hmtx = 0;
};

TEST_F(SemaphoreTest, NestedGrabsHoldUntilBalanced) {
  ASSERT_EQ(NO_ERROR, DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT));
  // The owner's second request returns at once and nests: two grabs less one release leaves one,
  // so the other thread times out after 20 ms. The second release frees it.
  ASSERT_EQ(NO_ERROR, DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT));
  ASSERT_EQ(NO_ERROR, DosReleaseMutexSem(hmtx));
  APIRET rcOther = NO_ERROR;
  std::thread([&] { rcOther = DosRequestMutexSem(hmtx, 20); }).join();
  EXPECT_EQ(ERROR_TIMEOUT, rcOther);
  ASSERT_EQ(NO_ERROR, DosReleaseMutexSem(hmtx));
  std::thread([&] {
    rcOther = DosRequestMutexSem(hmtx, 20);
    // The thread has to release before it ends, or its grab would count as abandoned.
    if (rcOther == NO_ERROR) DosReleaseMutexSem(hmtx);
  }).join();
  EXPECT_EQ(NO_ERROR, rcOther);
  // Nobody owns the semaphore here; a surplus release gets the same code as one by a foreign
  // thread.
  EXPECT_EQ(ERROR_NOT_OWNER, DosReleaseMutexSem(hmtx));
}

TEST_F(SemaphoreTest, ReleaseByAnotherThreadIsNotOwner) {
  ASSERT_EQ(NO_ERROR, DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT));
  APIRET rcOther = NO_ERROR;
  std::thread([&] { rcOther = DosReleaseMutexSem(hmtx); }).join();
  EXPECT_EQ(ERROR_NOT_OWNER, rcOther);
  // Succeeds only if the refused release left the owner's grab untouched.
  EXPECT_EQ(NO_ERROR, DosReleaseMutexSem(hmtx));
}

TEST_F(SemaphoreTest, OwnerThatEndedIsReportedOnceAndHandsOver) {
  // The join makes sure the owner has ended with its grab still held before the next request is
  // made.
  std::thread([&] { ASSERT_EQ(NO_ERROR, DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT)); }).join();
  EXPECT_EQ(ERROR_SEM_OWNER_DIED, DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT));
  // The caller owns it now, like any other grab.
  EXPECT_EQ(NO_ERROR, DosReleaseMutexSem(hmtx));
  // A wait of 0 cannot block, and NO_ERROR shows that the earlier request used up the report of
  // the ended owner.
  EXPECT_EQ(NO_ERROR, DosRequestMutexSem(hmtx, 0));
  EXPECT_EQ(NO_ERROR, DosReleaseMutexSem(hmtx));
}

TEST_F(SemaphoreTest, WaiterIsWokenWhenOwnerEnds) {
  std::atomic<bool> fHeld{false};
  std::atomic<bool> fGo{false};
  std::thread owner([&] {
    DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT);
    fHeld = true;
    while (!fGo) std::this_thread::yield();
  });
  while (!fHeld) std::this_thread::yield();
  // The main thread is about to block in its request, so another thread has to let the owner end.
  // The 20 ms give that request time to start waiting; if it comes late, the expected code is the
  // same.
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fGo = true;
  });
  EXPECT_EQ(ERROR_SEM_OWNER_DIED, DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT));
  owner.join();
  ender.join();
  EXPECT_EQ(NO_ERROR, DosReleaseMutexSem(hmtx));
}

TEST_F(SemaphoreTest, CloseOfHeldSemaphoreIsBusyAndKeepsIt) {
  ASSERT_EQ(NO_ERROR, DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT));
  // Even the owner cannot close a held semaphore, and the refusal keeps both handle and grab
  // valid.
  EXPECT_EQ(ERROR_SEM_BUSY, DosCloseMutexSem(hmtx));
  EXPECT_EQ(NO_ERROR, DosReleaseMutexSem(hmtx));
  EXPECT_EQ(NO_ERROR, DosCloseMutexSem(hmtx));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosCloseMutexSem(hmtx));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosReleaseMutexSem(hmtx));
}

TEST_F(SemaphoreTest, WaiterTakesOverOnReleaseAndCloseMeanwhileIsBusy) {
  ASSERT_EQ(NO_ERROR, DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT));
  std::atomic<bool> fStarted{false};
  // Both start at a value that neither check below accepts, so a waiter that stored nothing would
  // fail the test.
  APIRET rcWaiter = 1, rcCloseByWaiter = 1;
  std::thread waiter([&] {
    fStarted = true;
    rcWaiter = DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT);
    rcCloseByWaiter = DosCloseMutexSem(hmtx);   // its own grab still holds it
    DosReleaseMutexSem(hmtx);
  });
  while (!fStarted) std::this_thread::yield();
  // The flag is set before the request, so it does not prove that the waiter is blocked; the pause
  // makes that likely.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ERROR_SEM_BUSY, DosCloseMutexSem(hmtx));
  ASSERT_EQ(NO_ERROR, DosReleaseMutexSem(hmtx));
  waiter.join();
  EXPECT_EQ(NO_ERROR, rcWaiter);
  EXPECT_EQ(ERROR_SEM_BUSY, rcCloseByWaiter);
  EXPECT_EQ(ERROR_NOT_OWNER, DosReleaseMutexSem(hmtx));
}

TEST(SemaphoreHandleTest, InvalidHandlesAndFreedSlotsReused) {
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosRequestMutexSem(0, SEM_INDEFINITE_WAIT));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosCloseMutexSem(0x12345678));
  HMTX h1 = 0, h2 = 0;
  ASSERT_EQ(NO_ERROR, DosCreateMutexSem(nullptr, &h1, 0, 0));
  ASSERT_EQ(NO_ERROR, DosCloseMutexSem(h1));
  ASSERT_EQ(NO_ERROR, DosCreateMutexSem(nullptr, &h2, 0, 0));
  // Same slot, new generation: the stale handle stays invalid.
  EXPECT_EQ(h1 & 0x3FFFFF, h2 & 0x3FFFFF);
  // With the low 22 bits equal, the handles can differ only in the bits above them.
  EXPECT_NE(h1, h2);
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosRequestMutexSem(h1, 0));
  EXPECT_EQ(NO_ERROR, DosCloseMutexSem(h2));
  HMTX h3 = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, DosCreateMutexSem("\\SEM32\\X", &h3, 0, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, DosCreateMutexSem(nullptr, &h3, DC_SEM_SHARED, 0));
}

TEST(SemaphoreHandleTest, CreatedOwned) {
  HMTX h = 0;
  // The last argument of 1 makes the creating thread the owner with a single grab, so one release
  // is enough before the close.
  ASSERT_EQ(NO_ERROR, DosCreateMutexSem(nullptr, &h, 0, 1));
  APIRET rcOther = NO_ERROR;
  std::thread([&] { rcOther = DosRequestMutexSem(h, SEM_IMMEDIATE_RETURN); }).join();
  EXPECT_EQ(ERROR_TIMEOUT, rcOther);
  EXPECT_EQ(NO_ERROR, DosReleaseMutexSem(h));
  EXPECT_EQ(NO_ERROR, DosCloseMutexSem(h));
}

TEST(SemaphoreConcurrencyTest, ManyThreadsKeepMutualExclusion) {
  HMTX h = 0;
  ASSERT_EQ(NO_ERROR, DosCreateMutexSem(nullptr, &h, 0, 0));
  constexpr int cntThreads = 4;
  constexpr int cntRounds = 20000;
  long cntShared = 0;   // guarded by h only
  std::atomic<int> cntInside{0};
  std::atomic<int> cntBad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < cntThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < cntRounds; ++i) {
        if (DosRequestMutexSem(h, SEM_INDEFINITE_WAIT) != NO_ERROR) ++cntBad;
        // Rounds 0, 3, 6 and so on nest a second grab; the release under the same condition below
        // must match it, or the semaphore would stay held.
        if (i % 3 == 0 && DosRequestMutexSem(h, SEM_INDEFINITE_WAIT) != NO_ERROR) ++cntBad;
        // fetch_add returns the count before the addition, so anything but 0 means another thread
        // is inside. The count must drop again before the last release, or the next owner would be
        // taken for an overlap.
        if (cntInside.fetch_add(1) != 0) ++cntBad;
        ++cntShared;
        cntInside.fetch_sub(1);
        if (i % 3 == 0 && DosReleaseMutexSem(h) != NO_ERROR) ++cntBad;
        if (DosReleaseMutexSem(h) != NO_ERROR) ++cntBad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, cntBad.load());
  // 4 threads of 20000 rounds must give 80000; a lost update would leave less.
  EXPECT_EQ(long{cntThreads} * cntRounds, cntShared);
  EXPECT_EQ(NO_ERROR, DosCloseMutexSem(h));
}

TEST(SemaphoreConcurrencyTest, EveryEndedOwnerIsReportedOnceUnderContention) {
  HMTX h = 0;
  ASSERT_EQ(NO_ERROR, DosCreateMutexSem(nullptr, &h, 0, 0));
  constexpr int cntAbandoned = 20;
  std::atomic<int> cntInside{0}, cntBad{0}, cntDied{0};
  // Runs while the caller holds the semaphore. ERROR_SEM_OWNER_DIED still means the grab was
  // obtained, so it is counted apart from the faults.
  auto enterF = [&](APIRET rcP) {
    if (rcP == ERROR_SEM_OWNER_DIED)
      ++cntDied;
    else if (rcP != NO_ERROR)
      ++cntBad;
    if (cntInside.fetch_add(1) != 0) ++cntBad;
    cntInside.fetch_sub(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        // Even rounds wait without limit, odd ones at most 1 ms. A timeout gives no grab, so that
        // round must skip both the check and the release.
        APIRET rc = DosRequestMutexSem(h, (i % 2) ? 1 : SEM_INDEFINITE_WAIT);
        if (rc == ERROR_TIMEOUT) continue;
        enterF(rc);
        if (DosReleaseMutexSem(h) != NO_ERROR) ++cntBad;
      }
    });
  }
  // Threads that end while they hold the semaphore.
  threads.emplace_back([&] {
    // Each thread is joined before the next starts, so the abandoned grabs come one by one; the
    // report of one may go to the next of these threads or to a worker.
    for (int i = 0; i < cntAbandoned; ++i)
      std::thread([&] { enterF(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT)); }).join();
  });
  for (auto& th : threads) th.join();
  // The last abandoned grab may come after the workers are done. This request then collects its
  // report, without which the count would stop at 19.
  APIRET rc = DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
  enterF(rc);
  EXPECT_EQ(NO_ERROR, DosReleaseMutexSem(h));
  EXPECT_EQ(0, cntBad.load());
  EXPECT_EQ(cntAbandoned, cntDied.load());
  EXPECT_EQ(NO_ERROR, DosCloseMutexSem(h));
}

TEST(SemaphoreConcurrencyTest, CreateAndCloseFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> cntBad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        // Each thread holds three handles at a time, so up to 12 semaphores exist at once while
        // slots are being freed and taken again.
        HMTX ah[3] = {};
        for (HMTX& h : ah)
          if (DosCreateMutexSem(nullptr, &h, 0, 0) != NO_ERROR) ++cntBad;
        for (HMTX h : ah) {
          // No other thread knows this handle, so the request must succeed at once, with no grab
          // or ended owner carried over from the slot's earlier use.
          if (DosRequestMutexSem(h, SEM_INDEFINITE_WAIT) != NO_ERROR) ++cntBad;
          if (DosReleaseMutexSem(h) != NO_ERROR) ++cntBad;
        }
        for (HMTX h : ah)
          if (DosCloseMutexSem(h) != NO_ERROR) ++cntBad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, cntBad.load());
}

}  // namespace
