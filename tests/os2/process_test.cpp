/*
 * Tests identifiers, time, sleeps, boxes, console output, progress, memory advice, the critical
 * section and process exit. Tests inside the gtest process use the seam to fix, fail or record
 * calls; its state is shared by the whole process, so the fixtures reset it before each test. What
 * depends on the real standard error or on how a process ends runs in a child: EXPECT_EXIT checks
 * status and error text, while runChildF forks with standard error on a pipe and the seam's gate
 * cleared. Children often leave through _exit, so that bytes still gathered in memory are lost and
 * the test can tell them from bytes written out.
 */
#include <fcntl.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os2/layer.h"
#include "os2/os2.h"
#include "os2/seam.h"

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { seam::resetF(); }
};

TEST_F(ProcessTest, ThreadIdentifiersAreSmallDistinctAndStable) {
  TIB* ptib = nullptr;
  PIB* ppib = nullptr;
  ASSERT_EQ(NO_ERROR, DosGetInfoBlocks(&ptib, &ppib));
  EXPECT_EQ(1u, ptib->tib_ptib2->tib2_ultid);   // gtest runs tests on the first thread
  EXPECT_EQ(static_cast<ULONG>(getpid()), ppib->pib_ulpid);
  EXPECT_EQ(static_cast<ULONG>(getppid()), ppib->pib_ulppid);
  EXPECT_EQ(2u, ppib->pib_ultype);
  std::vector<ULONG> atid(3);
  std::vector<std::thread> threads;
  // The vector already has its full size, so each reference stays valid, and each thread writes
  // only its own element; no lock is needed before the joins.
  for (ULONG& tid : atid) {
    threads.emplace_back([&tid] {
      TIB* ptibT = nullptr;
      DosGetInfoBlocks(&ptibT, nullptr);
      ULONG tidFirst = ptibT->tib_ptib2->tib2_ultid;
      DosGetInfoBlocks(&ptibT, nullptr);
      // Two queries on one thread must agree; a mismatch is stored as 0, which the checks after
      // the joins reject.
      tid = (ptibT->tib_ptib2->tib2_ultid == tidFirst) ? tidFirst : 0;
    });
  }
  for (auto& th : threads) th.join();
  std::set<ULONG> setTid(atid.begin(), atid.end());
  // Nothing keeps the three threads alive together, so this also asks that the identifier of a
  // thread that has ended is not given to the next one at once.
  EXPECT_EQ(3u, setTid.size());
  for (ULONG tid : atid) EXPECT_GE(tid, 2u);
  EXPECT_EQ(0u, setTid.count(0));
}

TEST_F(ProcessTest, FixedIdsAndProcessType) {
  // The arguments are parent process, process and thread, in that order, as the checks below show.
  seam::fixIdsF(0x1a, 0x2b, 7);
  seam::fixProcessTypeF(3);
  TIB* ptib = nullptr;
  PIB* ppib = nullptr;
  ASSERT_EQ(NO_ERROR, DosGetInfoBlocks(&ptib, &ppib));
  EXPECT_EQ(0x1au, ppib->pib_ulppid);
  EXPECT_EQ(0x2bu, ppib->pib_ulpid);
  EXPECT_EQ(3u, ppib->pib_ultype);
  EXPECT_EQ(7u, ptib->tib_ptib2->tib2_ultid);
  seam::fixIdsF(1, 2, 0);   // 0: real thread identifiers
  ASSERT_EQ(NO_ERROR, DosGetInfoBlocks(&ptib, &ppib));
  EXPECT_EQ(1u, ptib->tib_ptib2->tib2_ultid);
  seam::resetF();
  ASSERT_EQ(NO_ERROR, DosGetInfoBlocks(&ptib, &ppib));
  EXPECT_EQ(static_cast<ULONG>(getpid()), ppib->pib_ulpid);
  EXPECT_EQ(2u, ppib->pib_ultype);
}

TEST_F(ProcessTest, DateTimeIsLocalTimeWithZoneAndWeekday) {
  // Taken before the call, so the layer's time can be equal or later but not earlier; the checks
  // below allow two seconds.
  time_t secBefore = time(nullptr);
  DATETIME dt{};
  ASSERT_EQ(NO_ERROR, DosGetDateTime(&dt));
  tm tmLocal;
  localtime_r(&secBefore, &tmLocal);
  EXPECT_EQ(tmLocal.tm_year + 1900, dt.year);
  EXPECT_EQ(tmLocal.tm_mon + 1, dt.month);
  EXPECT_EQ(tmLocal.tm_wday, dt.weekday);
  EXPECT_LT(dt.hundredths, 100);
  // Minutes west of UTC, the opposite sign of tm_gmtoff: one hour east is 3600 seconds there and
  // -60 here.
  EXPECT_EQ(-tmLocal.tm_gmtoff / 60, dt.timezone);
  int secOfDay = dt.hours * 3600 + dt.minutes * 60 + dt.seconds;
  int secOfDayBefore = tmLocal.tm_hour * 3600 + tmLocal.tm_min * 60 + tmLocal.tm_sec;
  EXPECT_LE(secOfDay - secOfDayBefore, 2);
  EXPECT_GE(secOfDay - secOfDayBefore, 0);

  // Fields run from hours to hundredths, then day, month, year, zone and weekday: 4 July 1996,
  // 13:05:09.42, a Thursday, counted from Sunday as 0.
  DATETIME dtFixed{13, 5, 9, 42, 4, 7, 1996, -60, 4};
  seam::fixDateTimeF(dtFixed);
  ASSERT_EQ(NO_ERROR, DosGetDateTime(&dt));
  EXPECT_EQ(0, std::memcmp(&dtFixed, &dt, sizeof dt));
}

TEST_F(ProcessTest, FaultsCountAndMatch) {
  // The second next call fails, twice; the others pass and every call is counted.
  seam::failF("DosSleep", ERROR_GEN_FAILURE, 2, 2);
  seam::fakeSleepsF(true);
  std::vector<APIRET> arc;
  for (int i = 0; i < 5; ++i) arc.push_back(DosSleep(10));
  // Calls 2 and 3 return 31, which is ERROR_GEN_FAILURE.
  EXPECT_EQ((std::vector<APIRET>{0, 31, 31, 0, 0}), arc);
  EXPECT_EQ(5u, seam::callsF("DosSleep"));
  // Only calls that pass are recorded as sleeps, hence three entries for five counted calls.
  EXPECT_EQ((std::vector<ULONG>{10, 10, 10}), seam::sleepsF());

  // cntTimes 0: without end. A match counts only calls whose path contains the text.
  seam::failF("DosOpen", ERROR_DISK_CHANGE, 1, 0, "q:\\");
  HFILE hf = 0;
  ULONG action = 0;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ERROR_DISK_CHANGE, DosOpen("q:\\neveruse", &hf, &action, 0, 0, 1, 0x21A0, nullptr));
  // This path lacks the match text, so the endless fault leaves it alone and the real open
  // answers. It still counts, which makes four calls below.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            DosOpen("/nonexistent-vlm", &hf, &action, 0, 0, 1, 0x21A0, nullptr));
  EXPECT_EQ(4u, seam::callsF("DosOpen"));

  // Without further arguments the fault hits the next call only: the first request fails and the
  // second takes the mutex.
  seam::failF("DosRequestMutexSem", ERROR_INVALID_HANDLE);
  HMTX hmtx = 0;
  ASSERT_EQ(NO_ERROR, DosCreateMutexSem(nullptr, &hmtx, 0, 0));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT));
  EXPECT_EQ(NO_ERROR, DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT));
  EXPECT_EQ(NO_ERROR, DosReleaseMutexSem(hmtx));
  EXPECT_EQ(NO_ERROR, DosCloseMutexSem(hmtx));

  seam::resetF();
  EXPECT_EQ(0u, seam::callsF("DosOpen"));
  // The drive must have no variable here, so that ERROR_INVALID_DRIVE proves the endless
  // ERROR_DISK_CHANGE fault is gone after the reset.
  unsetenv("VLMCORE_DRIVE_Q");
  EXPECT_EQ(ERROR_INVALID_DRIVE, DosOpen("q:\\neveruse", &hf, &action, 0, 0, 1, 0x21A0, nullptr));
}

TEST_F(ProcessTest, BoxesAreRecordedAndAnswered) {
  seam::captureConsoleF(true);
  // Holds for a single box: "one" gets this answer and "two" falls back to MBID_OK.
  seam::answerBoxF(MBID_ERROR);
  EXPECT_EQ(MBID_ERROR, WinMessageBox(HWND_DESKTOP, 0, "one", "", 0, MB_OK));
  EXPECT_EQ(MBID_OK, WinMessageBox(HWND_DESKTOP, 0, "two", "", 0, MB_OK));
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), seam::boxesF());
  EXPECT_EQ("", seam::consoleF());
  // For this call the fault's code becomes the returned value. A box that fails this way is not
  // recorded, so the count stays at two.
  seam::failF("WinMessageBox", 0);
  EXPECT_EQ(0u, WinMessageBox(HWND_DESKTOP, 0, "three", "", 0, MB_OK));
  EXPECT_EQ(2u, seam::boxesF().size());
}

TEST_F(ProcessTest, BeepsRecordedAndConsoleCapturedInOrder) {
  seam::captureConsoleF(true);
  VioWrtTTY("ab", 2, 0);
  EXPECT_EQ(NO_ERROR, DosBeep(100, 40));
  // Single bytes written after the beep must follow "ab", which was written before it.
  for (const char* pb = "cde"; *pb; ++pb) VioWrtTTY(pb, 1, 0);
  EXPECT_EQ("abcde", seam::consoleF());
  EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{100, 40}}), seam::beepsF());
  EXPECT_EQ(0u, WinGetLastError(0));
}

// The bytes expected for one step: return to the line start, blanks over the old number, return
// again, then the new number.
std::string progressF(ULONG cntP) { return "\r        \r" + std::to_string(cntP); }

// Progress is shown where the console is captured as on a terminal, in the same bytes and
// order as everything else the thread writes; VLMCORE_NO_COUNTDOWN turns it off.
TEST_F(ProcessTest, ProgressBytesAndOrder) {
  seam::captureConsoleF(true);
  unsetenv("VLMCORE_NO_COUNTDOWN");
  EXPECT_TRUE(VioProgressBeginF());
  VioProgressF(350);
  VioProgressF(0);
  VioProgressF(4294967295u);
  VioWrtTTY("x", 1, 0);
  VioProgressF(7);
  // Ending writes the wipe without a number, so the "y" below lands on a cleared line.
  VioProgressEndF();
  VioWrtTTY("y", 1, 0);
  EXPECT_EQ(seam::consoleF(), progressF(350) + progressF(0) + progressF(4294967295u) + "x" +
                                  progressF(7) + "\r        \ry");
  setenv("VLMCORE_NO_COUNTDOWN", "1", 1);
  EXPECT_FALSE(VioProgressBeginF());
  // An empty value counts as not set.
  setenv("VLMCORE_NO_COUNTDOWN", "", 1);
  EXPECT_TRUE(VioProgressBeginF());
  unsetenv("VLMCORE_NO_COUNTDOWN");
  seam::captureConsoleF(false);   // the child tests below see the real standard error
}

TEST(ProcessConcurrencyTest, ConsoleFromSeveralThreadsKeepsEachThreadsOrder) {
  seam::resetF();
  seam::captureConsoleF(true);
  std::vector<std::thread> threads;
  for (char ch : {'a', 'b', 'c'}) {
    threads.emplace_back([ch] {
      for (int i = 0; i < 500; ++i) {
        // A letter for the thread and a digit for the step. Three threads with 500 writes of two
        // bytes give the 3000 bytes checked below.
        char ab[2] = {ch, static_cast<char>('0' + i % 10)};
        VioWrtTTY(ab, 2, 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string text = seam::consoleF();
  ASSERT_EQ(3000u, text.size());
  for (char ch : {'a', 'b', 'c'}) {
    int i = 0;
    // Stepping by two works only if no other thread's bytes land inside a pair.
    for (size_t ib = 0; ib < text.size(); ib += 2) {
      if (text[ib] != ch) continue;
      // For each letter the digits must run 0 to 9 over and over; a lost or swapped write breaks
      // the run.
      EXPECT_EQ('0' + i % 10, text[ib + 1]);
      ++i;
    }
    EXPECT_EQ(500, i);
  }
  seam::resetF();
}

TEST(ProcessAdviceTest, BigBlocksAreMarkedForHugePages) {
  size_t cb = size_t{8} << 20;
  void* pv = nullptr;
  ASSERT_EQ(0, posix_memalign(&pv, 4096, cb));
  DosAdviseBigBlockF(static_cast<char*>(pv) + 100, cb - 200);   // not aligned: the interior
  DosAdviseBigBlockF(pv, 4096);                                  // too small: nothing
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool fInRegion = false, fHuge = false;
  // One page in: the block passed above starts 100 bytes into the first page, so that page is not
  // wholly inside it and may stay unmarked.
  auto ibBlock = reinterpret_cast<uintptr_t>(pv) + 4096;
  while (std::getline(smaps, line)) {
    unsigned long ibStart, ibEnd;
    // Tells a mapping's header line from the detail lines below it. In a header the first space
    // ends the address range, which is at most 16 + 1 + 16 = 33 characters long, under the limit
    // of 36.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &ibStart, &ibEnd) == 2 && line.find(' ') < 20 + 16) {
      fInRegion = ibStart <= ibBlock && ibBlock < ibEnd;
    } else if (fInRegion && line.rfind("VmFlags:", 0) == 0) {
      // "hg" is the kernel's mark for a mapping advised to use huge pages.
      fHuge = line.find(" hg") != std::string::npos;
    }
  }
  // Freed only after smaps has been read, since the mapping has to exist while its flags are
  // looked up.
  std::free(pv);
  EXPECT_TRUE(fHuge);
}

// Pages of a fresh mapping that are resident, of the cntP pages from pvP.
size_t residentPagesF(void* pvP, size_t cntP) {
  std::vector<unsigned char> ab(cntP);
  // mincore needs a page-aligned start and fills one byte per page, with the low bit set for a
  // resident page. On failure SIZE_MAX is returned, which equals none of the expected counts.
  if (mincore(pvP, cntP * 4096, ab.data())) return SIZE_MAX;
  size_t cnt = 0;
  for (unsigned char b : ab) cnt += b & 1;
  return cnt;
}

TEST(ProcessAdviceTest, BlocksAboutToBeFilledHaveTheirSmallPagesMappedAtOnce) {
  // A fresh mapping, so that no page is resident before; blocks inside it start on a huge page.
  const size_t cbMap = 4 * cbHugePage;
  void* pvMap = mmap(nullptr, cbMap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, pvMap);
  // Rounds up to a huge page boundary, which works because the size is a power of two. This skips
  // less than one huge page of the four, so the furthest block used, 256 KiB from pb + 2 *
  // cbHugePage, still lies inside the mapping.
  auto* pb = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(pvMap) + cbHugePage - 1) &
                                     ~(cbHugePage - 1));
  const size_t cntHuge = cbHugePage / 4096;
  // Nothing may touch the mapping before this check or between the later ones: an access would
  // itself make a page resident.
  ASSERT_EQ(0u, residentPagesF(pb, 2 * cntHuge));
  DosPopulateF(pb, size_t{32} << 10);   // too small to be worth the call
  EXPECT_EQ(0u, residentPagesF(pb, 8));
  DosPopulateF(pb, size_t{256} << 10);
  // 256 KiB is 64 pages of 4096 bytes; the 32 KiB tried before would have been 8.
  EXPECT_EQ(64u, residentPagesF(pb, 64));
  // A huge page and 256 KiB after it (from the next huge page on): the small pages alone.
  DosPopulateF(pb + cbHugePage, cbHugePage + (size_t{256} << 10));
  EXPECT_EQ(0u, residentPagesF(pb + cbHugePage, cntHuge));
  EXPECT_EQ(64u, residentPagesF(pb + 2 * cbHugePage, 64));
  DosPopulateF(nullptr, size_t{256} << 10);   // nothing to map
  munmap(pvMap, cbMap);
}

// Child processes: DosExit's status, the console's last bytes, parking.
class ProcessDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { seam::resetF(); }
};

// What is passed to DosExit, and the status the parent process then sees.
struct exitCaseS {
  ULONG result;
  int status;
};
// gtest allows only letters, digits and underscores in a parameter name, so the parts are run
// together: 0x8000 with 70 gives "Result8000Status70".
std::string exitNameF(const exitCaseS& caseP) {
  char ab[48];
  std::snprintf(ab, sizeof ab, "Result%04lXStatus%d", static_cast<unsigned long>(caseP.result),
                caseP.status);
  return ab;
}
// gtest picks this up by argument lookup and shows the name in messages instead of raw bytes.
void PrintTo(const exitCaseS& caseP, std::ostream* pOsP) { *pOsP << exitNameF(caseP); }

class ProcessExitDeathTest : public ::testing::TestWithParam<exitCaseS> {};

TEST_P(ProcessExitDeathTest, StatusKeepsLowBitsAndMapsFailureReport) {
  exitCaseS c = GetParam();
  // The text is only gathered when DosExit is called, so matching it shows that DosExit writes out
  // the console before the process ends.
  EXPECT_EXIT(
      {
        VioWrtTTY("last words", 10, 0);
        DosExit(EXIT_PROCESS, c.result);
      },
      ::testing::ExitedWithCode(c.status), "last words");
}

// 0x8000 alone maps to 70. Other results keep their low eight bits: 0x1FF gives 0xFF and 0x8002
// gives 2.
INSTANTIATE_TEST_SUITE_P(Codes, ProcessExitDeathTest,
                         ::testing::Values(exitCaseS{0x8000, 70}, exitCaseS{0, 0},
                                           exitCaseS{1, 1}, exitCaseS{0x1FF, 0xFF},
                                           exitCaseS{0x8002, 2}),
                         [](const auto& infoP) { return exitNameF(infoP.param); });

TEST_F(ProcessDeathTest, BeepAndBoxFlushTheConsoleFirst) {
  EXPECT_EXIT(
      {
        VioWrtTTY("before beep", 11, 0);
        DosBeep(100, 40);
        // Bypasses every flush: only what the beep wrote out is there.
        _exit(3);
      },
      ::testing::ExitedWithCode(3), "before beep");
  EXPECT_EXIT(
      {
        VioWrtTTY("before box", 10, 0);
        WinMessageBox(HWND_DESKTOP, 0, "box", "", 0, MB_OK);
        _exit(3);
      },
      ::testing::ExitedWithCode(3), "before box");
}

// std::exit runs the exit handlers, which _exit skips, so the bytes go out here without VioFlushF.
TEST_F(ProcessDeathTest, ConsoleBytesReachStandardErrorAtProcessExit) {
  EXPECT_EXIT(
      {
        VioWrtTTY("at exit", 7, 0);
        std::exit(4);
      },
      ::testing::ExitedWithCode(4), "at exit");
}

// Enters the critical section, lets another thread come into the layer, and ends the
// process saying whether that thread came back.
void parkOtherThreadF() {
  std::atomic<bool> fEntered{false};
  std::atomic<bool> fReturned{false};
  // Status 9 keeps a failure to enter apart from the 70 that the test expects.
  if (DosEnterCritSec() != NO_ERROR) _exit(9);
  // The owner is already inside the critical section when this thread starts, so its DosSleep has
  // to park and fReturned stays false.
  std::thread other([&] {
    fEntered = true;
    DosSleep(0);
    fReturned = true;
  });
  // A parked thread could not be joined, and destroying a joinable std::thread would terminate the
  // process. The captured locals stay valid because DosExit ends the process before this function
  // returns.
  other.detach();
  while (!fEntered) std::this_thread::yield();
  // Gives the other thread time to come back from DosSleep(0) if nothing holds it; without the
  // wait "parked" would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The owner goes on using the layer.
  DosSleep(1);
  if (fReturned)
    VioWrtTTY("returned", 8, 0);
  else
    VioWrtTTY("parked", 6, 0);
  DosExit(EXIT_PROCESS, 0x8000);
}

TEST_F(ProcessDeathTest, OtherThreadsAreParkedInTheCriticalSection) {
  EXPECT_EXIT(parkOtherThreadF(), ::testing::ExitedWithCode(70), "^parked$");
}

// Child with a fresh, inactive seam: what a process that never called resetF sees.
int runChildF(void (*pfnP)(), std::string* pstderrP) {
  // Returns the raw status from waitpid, to be read with WIFEXITED and WEXITSTATUS, or -1 if there
  // is no pipe. What the child writes to standard error is appended to the caller's string.
  int afd[2];
  if (pipe(afd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(afd[0]);
    dup2(afd[1], 2);
    // Undoes the effect of a resetF in the parent, which the child has inherited through fork.
    os2::gateState.store(0);
    setsid();   // no controlling terminal
    pfnP();
    // Also skips the exit-time flush, so a function that simply returns loses what it has
    // gathered.
    _exit(0);
  }
  // The parent must give up its own write end, or the read loop would never see the end of the
  // data.
  close(afd[1]);
  char ab[4096];
  ssize_t cb;
  while ((cb = read(afd[0], ab, sizeof ab)) > 0) pstderrP->append(ab, static_cast<size_t>(cb));
  close(afd[0]);
  int status = 0;
  // Waits only after reading to the end: a child that fills the pipe would block in its write and
  // never exit.
  waitpid(pid, &status, 0);
  return status;
}

TEST(ProcessChildTest, ForkedChildHasItsOwnIdentifiers) {
  PIB* ppib = nullptr;
  // Asked before the fork, so the child starts with the parent's blocks already filled in and must
  // still report its own identifiers.
  ASSERT_EQ(NO_ERROR, DosGetInfoBlocks(nullptr, &ppib));
  std::string text;
  int status = runChildF(
      [] {
        PIB* ppibChild = nullptr;
        DosGetInfoBlocks(nullptr, &ppibChild);
        bool fOk = ppibChild->pib_ulpid == static_cast<ULONG>(getpid()) &&
                   ppibChild->pib_ulppid == static_cast<ULONG>(getppid());
        _exit(fOk ? 0 : 1);
      },
      &text);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(static_cast<ULONG>(getpid()), ppib->pib_ulpid);
}

// Only a person at a terminal can answer a box; the child's standard error is a pipe.
TEST(ProcessChildTest, BoxWithoutTerminalIsNotShown) {
  std::string text;
  int status = runChildF(
      [] {
        ULONG mbid = WinMessageBox(HWND_DESKTOP, 0, "drive\r\rnot ready", "", 0, MB_OK);
        // MBID_ERROR is the answer when nobody can be asked; status 5 carries it to the parent.
        _exit(mbid == MBID_ERROR ? 5 : 6);
      },
      &text);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(5, WEXITSTATUS(status));
  EXPECT_EQ("", text);
}

TEST(ProcessChildTest, ConsoleIsGatheredUntilFlushed) {
  std::string text;
  runChildF(
      [] {
        for (const char* pb = "gathered"; *pb; ++pb) VioWrtTTY(pb, 1, 0);
        _exit(0);   // skips the exit-time flush: gathered bytes are lost
      },
      &text);
  EXPECT_EQ("", text);
  text.clear();
  runChildF(
      [] {
        for (const char* pb = "flushed"; *pb; ++pb) VioWrtTTY(pb, 1, 0);
        VioFlushF();
        _exit(0);
      },
      &text);
  EXPECT_EQ("flushed", text);
}

TEST(ProcessChildTest, GatheredBytesGoOutOnceTheyHaveWaited50ms) {
  std::string text;
  runChildF(
      [] {
        VioWrtTTY("early", 5, 0);
        // Beyond the 50 ms limit. The age is looked at when the next write comes, so "early" goes
        // out then and "late" is lost with _exit.
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        VioWrtTTY("late", 4, 0);   // writes out what has waited, keeps its own bytes
        _exit(0);
      },
      &text);
  EXPECT_EQ("early", text);
}

// A thread's progress goes out once it has waited 50 ms or filled the thread's buffer, whole
// steps in order; what is still gathered when the process ends at once is lost.
TEST(ProcessChildTest, ProgressGoesOutAfter50msOrAFullBuffer) {
  std::string text;
  runChildF(
      [] {
        VioProgressF(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        VioProgressF(2);
        _exit(0);
      },
      &text);
  EXPECT_EQ(progressF(1), text);

  text.clear();
  runChildF(
      [] {
        // Each step is 16 bytes, ten to wipe and six digits, so the loop makes 160000 bytes. Full
        // buffers go out on the way, and _exit drops the rest.
        for (ULONG i = 100000; i < 110000; ++i) VioProgressF(i);
        _exit(0);
      },
      &text);
  std::string all;
  for (ULONG i = 100000; i < 110000; ++i) all += progressF(i);
  EXPECT_GT(text.size(), 60000u) << "a full buffer is handed over";
  EXPECT_LT(text.size(), all.size());
  // What arrived must be an unbroken start of the whole sequence, so only the tail may be missing.
  EXPECT_EQ(all.substr(0, text.size()), text);
}

// Standard error that is a pipe or a file shows no progress; a terminal does.
TEST(ProcessChildTest, ProgressOnlyOnATerminal) {
  unsetenv("VLMCORE_NO_COUNTDOWN");
  std::string text;
  int status = runChildF([] { _exit(VioProgressBeginF() ? 1 : 0); }, &text);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a pipe";

  char abFile[] = "/tmp/vlm_progress_XXXXXX";
  const int fdFile = mkstemp(abFile);
  ASSERT_GE(fdFile, 0);
  // Forked by hand, because runChildF would put a pipe in the place of the file.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fdFile, 2);
    os2::gateState.store(0);
    _exit(VioProgressBeginF() ? 1 : 0);
  }
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a file";
  close(fdFile);
  unlink(abFile);

  int fdMaster = -1;
  // The child gets a new terminal as its standard input, output and error; the parent reads what
  // is shown there from fdMaster.
  pid = forkpty(&fdMaster, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    os2::gateState.store(0);
    if (!VioProgressBeginF()) _exit(1);
    VioProgressF(12);
    VioProgressEndF();
    VioFlushF();
    _exit(0);
  }
  text.clear();
  char ab[256];
  // On Linux the read fails with EIO once the child's side is closed, so an error is the normal
  // end here; only an interrupted read is tried again.
  for (ssize_t cb; (cb = read(fdMaster, ab, sizeof ab)) > 0 || (cb < 0 && errno == EINTR);)
    if (cb > 0) text.append(ab, static_cast<size_t>(cb));
  close(fdMaster);
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a terminal";
  EXPECT_EQ(progressF(12) + "\r        \r", text);
}

TEST(ProcessChildTest, SeamFeaturesWorkWithoutReset) {
  std::string text;
  int status = runChildF(
      [] {
        // The gate is still cleared at this point, so these two calls must bring the seam into use
        // by themselves.
        seam::captureConsoleF(true);
        seam::fakeSleepsF(true);
        VioWrtTTY("captured", 8, 0);
        DosSleep(60000);   // returns at once
        bool fOk = seam::consoleF() == "captured" && seam::sleepsF() == std::vector<ULONG>{60000};
        seam::captureConsoleF(false);
        // With capture off again, output goes to the real standard error; "captured" must not turn
        // up there.
        VioWrtTTY("shown", 5, 0);
        VioFlushF();
        _exit(fOk ? 0 : 1);
      },
      &text);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("shown", text);
}

TEST(ProcessChildTest, ClosedStandardErrorIsNotAnError) {
  std::string text;
  int status = runChildF(
      [] {
        int afd[2];
        if (pipe(afd) != 0) _exit(9);
        close(afd[0]);   // nobody reads: a write raises SIGPIPE unless the layer prevents it
        // Takes the place of the pipe set up by runChildF, so the text that one collects is not
        // checked.
        dup2(afd[1], 2);
        APIRET rc = VioWrtTTY("lost", 4, 0);
        VioFlushF();
        DosBeep(100, 40);
        // Second case: no descriptor 2 at all, where a write fails with an error code and no
        // signal.
        close(2);
        rc |= VioWrtTTY("lost", 4, 0);
        VioFlushF();
        // The codes are joined with |=, so an error from either write gives 8. Death by SIGPIPE
        // would show up as a failed WIFEXITED instead.
        _exit(rc == NO_ERROR ? 0 : 8);
      },
      &text);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
