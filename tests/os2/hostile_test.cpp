// The layer in a hostile host: closed standard descriptors, files swapped for FIFOs and devices,
// a planted error log, a file size limit, a directory renamed under an output, a fork while
// another thread holds a lock. Where the old behaviour hung or ended the process, the case runs
// in a child under an alarm.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "os2/os2.h"
#include "os2/seam.h"
#include "os2/scratch.h"

namespace {

constexpr ULONG modeLog = 0x5191;
constexpr ULONG modeRead = 0x21A0;
constexpr ULONG modeWrite = 0x2191;

// Runs fnP in a child under a 10-second alarm: its exit status, or minus the signal that ended
// it (SIGALRM for a hang).
int inChildF(const std::function<int()>& fnP) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    _exit(fnP());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class HostileTest : public ScratchDriveTest {
 protected:
  void writeFile(const std::string& nameP, const std::string& textP) const {
    std::ofstream(path(nameP), std::ios::binary) << textP;
  }
  std::string readFile(const std::string& pathP) const {
    std::ifstream in(pathP, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The names in the scratch directory or another, one per line, sorted.
  std::string listF(const std::string& dirP) const {
    std::string cmd = "ls -A '" + dirP + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char ab[256];
    while (p && fgets(ab, sizeof ab, p)) out += ab;
    if (p) pclose(p);
    return out;
  }
};

// ---- Standard descriptors ----

class StandardDescriptorTest : public HostileTest, public ::testing::WithParamInterface<int> {};

// No descriptor of the layer lands on a closed 0, 1 or 2, whatever kind of open made it; the
// console writes into a closed standard error go nowhere.
TEST_P(StandardDescriptorTest, NoOpenTakesAClosedStandardDescriptor) {
  writeFile("in", "input");
  const int fdClosed = GetParam();
  EXPECT_EQ(0, inChildF([&] {
    close(fdClosed);
    const auto stillClosedF = [&] { return fcntl(fdClosed, F_GETFD) == -1 && errno == EBADF; };
    HFILE hfIn = 0, hfOut = 0, hfLog = 0, hfTemp = 0;
    ULONG action = 0;
    if (DosOpen(path("in").c_str(), &hfIn, &action, 0, 0, 0x01, modeRead, nullptr) ||
        !stillClosedF())
      return 1;
    if (DosOpenUnnamedF(path("out").c_str(), &hfOut) || !stillClosedF()) return 2;
    if (DosOpenLogF("c:\\errorlog", &hfLog, &action, 0x11, modeLog) || !stillClosedF()) return 3;
    seam::failCallF("openUnnamed", EOPNOTSUPP);
    if (DosOpenUnnamedF(path("temp").c_str(), &hfTemp) || !stillClosedF()) return 4;
    HDIR hdir = HDIR_SYSTEM;
    FILEFINDBUF3 ffb;
    ULONG cnt = 1;
    if (DosFindFirst(path("i*").c_str(), &hdir, 0, &ffb, sizeof ffb, &cnt, FIL_STANDARD) ||
        !stillClosedF())
      return 5;
    if (DosResetBuffer(0xFFFF) || !stillClosedF()) return 6;
    VioWrtTTY("to nowhere\n", 11, 0);
    VioFlushF();
    for (HFILE hf : {hfIn, hfOut, hfLog, hfTemp}) DosClose(hf);
    return 0;
  }));
}

INSTANTIATE_TEST_SUITE_P(Closed, StandardDescriptorTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& infoP) {
                           return std::string("fd") + std::to_string(infoP.param);
                         });

// ---- What is not a regular file ----

struct strangeCaseS {
  const char* pbName;
  void (*makeF)(const std::string& pathP);
};
// A case shows as its name in ctest's list, not as its bytes.
void PrintTo(const strangeCaseS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class StrangeFileTest : public HostileTest, public ::testing::WithParamInterface<strangeCaseS> {};

// A FIFO without a writer used to hold the open for ever; none of them is opened.
TEST_P(StrangeFileTest, IsRefusedWithoutBlocking) {
  GetParam().makeF(path("strange"));
  EXPECT_EQ(0, inChildF([&] {
    HFILE hf = 0;
    ULONG action = 0;
    return DosOpen(path("strange").c_str(), &hf, &action, 0, 0, 0x01, modeRead, nullptr) ==
                   ERROR_NOT_REGULAR_FILE
               ? 0
               : 1;
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StrangeFileTest,
    ::testing::Values(
        strangeCaseS{"Fifo", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }},
        strangeCaseS{"Device",
                     [](const std::string& p) { ASSERT_EQ(0, symlink("/dev/null", p.c_str())); }},
        strangeCaseS{"Socket",
                     [](const std::string& p) {
                       const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                       sockaddr_un addr{};
                       addr.sun_family = AF_UNIX;
                       std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
                       ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
                       close(fd);
                     }}),
    [](const ::testing::TestParamInfo<strangeCaseS>& infoP) { return infoP.param.pbName; });

// ---- The error log ----

struct logCaseS {
  const char* pbName;
  bool fFifo;       // a FIFO, else a regular file
  bool fOwnFile;    // made by the user who logs, else by root
  mode_t mode;
  bool fWritten;
};
void PrintTo(const logCaseS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class LogPlantedTest : public HostileTest, public ::testing::WithParamInterface<logCaseS> {};

// In a shared sticky drive C, what another user planted under the log's name never takes this
// user's entries, and a FIFO never holds the open; the user's own private log is appended to.
TEST_P(LogPlantedTest, OnlyTheUsersOwnPrivateLogIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const logCaseS& c = GetParam();
  constexpr uid_t uidOther = 65534;
  ASSERT_EQ(0, chmod(dir.c_str(), 01777));
  const std::string log = path("errorlog");
  if (c.fFifo) {
    ASSERT_EQ(0, mkfifo(log.c_str(), c.mode));
  } else if (!c.fOwnFile) {
    writeFile("errorlog", "");
  }
  if (!c.fOwnFile) {
    ASSERT_EQ(0, chmod(log.c_str(), c.mode));
  }
  EXPECT_EQ(0, inChildF([&] {
    if (setgid(uidOther) || setuid(uidOther)) return 10;
    if (c.fOwnFile) {
      const int fd = open(log.c_str(), O_CREAT | O_WRONLY, 0600);
      if (fd < 0 || fchmod(fd, c.mode)) return 11;
      close(fd);
    }
    HFILE hf = 0;
    ULONG action = 0;
    const APIRET rc = DosOpenLogF("c:\\errorlog", &hf, &action, 0x11, modeLog);
    if (rc == NO_ERROR) {
      ULONG cb = 0;
      DosWrite(hf, "entry", 5, &cb);
      DosClose(hf);
    }
    return (rc == NO_ERROR) == c.fWritten ? 0 : 1;
  }));
  if (!c.fFifo) {
    EXPECT_EQ(c.fWritten ? "entry" : "", readFile(log));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogPlantedTest,
    ::testing::Values(logCaseS{"OthersFifo", true, false, 0622, false},
                      logCaseS{"OthersFileWritableByAll", false, false, 0666, false},
                      logCaseS{"OwnFileWritableByAll", false, true, 0666, false},
                      logCaseS{"OwnFileWritableByGroup", false, true, 0620, false},
                      logCaseS{"OwnPrivateFile", false, true, 0600, true}),
    [](const ::testing::TestParamInfo<logCaseS>& infoP) { return infoP.param.pbName; });

// ---- The file size limit ----

// Writes past RLIMIT_FSIZE are a full disk, never SIGXFSZ, which ends the process; a host
// that blocks the signal itself still finds it pending afterwards.
TEST_F(HostileTest, WritesPastTheFileSizeLimitAreDiskFull) {
  for (const bool fHostBlocks : {false, true}) {
    SCOPED_TRACE(fHostBlocks);
    EXPECT_EQ(0, inChildF([&] {
      rlimit limit{64 << 10, 64 << 10};
      if (setrlimit(RLIMIT_FSIZE, &limit)) return 10;
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGXFSZ);
      if (fHostBlocks) pthread_sigmask(SIG_BLOCK, &set, nullptr);
      const std::string big(100 << 10, 'b');
      HFILE hf = 0;
      ULONG action = 0, cb = 0;
      if (DosOpen(path("plain").c_str(), &hf, &action, 0, 0, 0x12, modeWrite, nullptr)) return 11;
      if (DosWrite(hf, big.data(), big.size(), &cb) != ERROR_DISK_FULL || cb != (64u << 10))
        return 1;
      DosClose(hf);
      if (DosOpenUnnamedF(path("gathered").c_str(), &hf)) return 12;
      const PIECE aPiece[] = {{big.data(), 40 << 10}, {big.data(), 40 << 10}};
      if (DosWriteGatherF(hf, aPiece, 2, &cb) != ERROR_DISK_FULL) return 2;
      DosClose(hf);
      sigset_t setPending;
      sigpending(&setPending);
      return sigismember(&setPending, SIGXFSZ) == (fHostBlocks ? 1 : 0) ? 0 : 3;
    }));
  }
}

// ---- Outputs ----

struct unnamedCaseS {
  const char* pbName;
  bool fStandIn;   // O_TMPFILE refused: a named temporary stands in
};
void PrintTo(const unnamedCaseS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class UnnamedHostileTest : public HostileTest,
                           public ::testing::WithParamInterface<unnamedCaseS> {
 protected:
  void SetUp() override {
    HostileTest::SetUp();
    if (GetParam().fStandIn) seam::failCallF("openUnnamed", EOPNOTSUPP, 1, 0);
  }
};

// The output's directory renamed while the file is written: the file is linked, or removed,
// where the directory is now; nothing is left behind.
TEST_P(UnnamedHostileTest, DirectoryRenamedMeanwhileChangesNothing) {
  for (const bool fLink : {false, true}) {
    SCOPED_TRACE(fLink);
    ASSERT_EQ(0, mkdir(path("out").c_str(), 0700));
    HFILE hf = 0;
    ASSERT_EQ(NO_ERROR, DosOpenUnnamedF(path("out/new").c_str(), &hf));
    ULONG cb = 0;
    ASSERT_EQ(NO_ERROR, DosWrite(hf, "bytes", 5, &cb));
    ASSERT_EQ(0, rename(path("out").c_str(), path("moved").c_str()));
    if (fLink) {
      EXPECT_EQ(NO_ERROR, DosLinkUnnamedF(hf, path("out/new").c_str()));
    }
    EXPECT_EQ(NO_ERROR, DosClose(hf));
    EXPECT_EQ(fLink ? "new\n" : "", listF(path("moved")));
    if (fLink) {
      EXPECT_EQ("bytes", readFile(path("moved/new")));
    }
    ASSERT_EQ(0, std::system(("rm -rf '" + path("moved") + "'").c_str()));
  }
}

// An output gets the mode an ordinary creation gives, 0666 less the umask, either way it is
// made.
TEST_P(UnnamedHostileTest, ModeIsThatOfAnOrdinaryNewFile) {
  for (const mode_t umaskNow : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    const mode_t umaskWas = umask(umaskNow);
    HFILE hf = 0;
    const std::string name = "new" + std::to_string(umaskNow);
    ASSERT_EQ(NO_ERROR, DosOpenUnnamedF(path(name).c_str(), &hf));
    ASSERT_EQ(NO_ERROR, DosLinkUnnamedF(hf, path(name).c_str()));
    EXPECT_EQ(NO_ERROR, DosClose(hf));
    umask(umaskWas);
    struct stat st;
    ASSERT_EQ(0, stat(path(name).c_str(), &st));
    EXPECT_EQ(0666 & ~umaskNow, st.st_mode & 0777) << std::oct << umaskNow;
  }
}

// The new name is flushed: the directory once, after the link; its failure is the caller's to
// log, since the file is complete and named.
TEST_P(UnnamedHostileTest, DirectoryIsFlushedAfterTheLink) {
  HFILE hf = 0;
  ASSERT_EQ(NO_ERROR, DosOpenUnnamedF(path("new").c_str(), &hf));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, DosResetDirF(hf)) << "not linked yet";
  ASSERT_EQ(NO_ERROR, DosLinkUnnamedF(hf, path("new").c_str()));
  EXPECT_EQ(0u, seam::syscallsF("fsyncDir"));
  EXPECT_EQ(NO_ERROR, DosResetDirF(hf));
  EXPECT_EQ(1u, seam::syscallsF("fsyncDir"));
  seam::failCallF("fsyncDir", EIO);
  EXPECT_EQ(ERROR_GEN_FAILURE, DosResetDirF(hf));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
  EXPECT_EQ("new\n", listF(dir));
}

// What a signal handler calls removes the stand-ins the process is writing, and nothing else.
TEST_P(UnnamedHostileTest, RemoveTemporariesLeavesOnlyOtherFiles) {
  writeFile(".vlmcore-00000001-0", "another process's leftover");
  HFILE hf = 0;
  ASSERT_EQ(NO_ERROR, DosOpenUnnamedF("c:\\new", &hf));
  const std::string before = listF(dir);
  EXPECT_EQ(GetParam().fStandIn ? 2 : 1, std::count(before.begin(), before.end(), '\n'));
  DosRemoveTemporariesF();
  EXPECT_EQ(".vlmcore-00000001-0\n", listF(dir));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnnamedHostileTest,
                         ::testing::Values(unnamedCaseS{"Tmpfile", false},
                                           unnamedCaseS{"NamedStandIn", true}),
                         [](const ::testing::TestParamInfo<unnamedCaseS>& infoP) {
                           return infoP.param.pbName;
                         });

// ---- Identity ----

// A file written, truncated or touched after its open is no longer the file that was opened.
TEST_F(HostileTest, ChangeAfterTheOpenIsSeen) {
  const struct {
    const char* pbName;
    void (*changeF)(const std::string& pathP);
  } aCase[] = {
      {"untouched", [](const std::string&) {}},
      {"rewritten in place",
       [](const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(3);
         f.put('X');
       }},
      {"truncated", [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 2)); }},
      {"touched", [](const std::string& p) { ASSERT_EQ(0, chmod(p.c_str(), 0640)); }},
  };
  for (const auto& c : aCase) {
    SCOPED_TRACE(c.pbName);
    writeFile("in", "0123456789");
    ASSERT_EQ(0, chmod(path("in").c_str(), 0644));
    HFILE hf = 0;
    ULONG action = 0;
    ASSERT_EQ(NO_ERROR, DosOpen(path("in").c_str(), &hf, &action, 0, 0, 0x01, modeRead, nullptr));
    // Later than the clock's grain, so that a change shows in the times.
    usleep(20000);
    c.changeF(path("in"));
    EXPECT_EQ(c.changeF == aCase[0].changeF ? NO_ERROR : ERROR_HANDLE_EOF, DosQueryChangedF(hf));
    EXPECT_EQ(NO_ERROR, DosClose(hf));
  }
}

// ---- Fork ----

// A fork while another thread holds a semaphore, is inside the file table or the console: the
// child finds them all free.
TEST_F(HostileTest, ForkedChildFindsEveryLockFree) {
  HMTX hmtx = 0;
  ASSERT_EQ(NO_ERROR, DosCreateMutexSem(nullptr, &hmtx, 0, 0));
  std::atomic<bool> fHeld{false}, fDone{false};
  std::thread holder([&] {
    DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT);
    fHeld = true;
    while (!fDone) {
      HFILE hf = 0;
      ULONG action = 0;
      if (DosOpen(path("busy").c_str(), &hf, &action, 0, 0, 0x11, modeWrite, nullptr) == 0)
        DosClose(hf);
    }
    DosReleaseMutexSem(hmtx);
  });
  while (!fHeld) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(0, inChildF([&] {
      if (DosRequestMutexSem(hmtx, 1000) != NO_ERROR) return 1;
      HFILE hf = 0;
      ULONG action = 0;
      if (DosOpen(path("child").c_str(), &hf, &action, 0, 0, 0x11, modeWrite, nullptr)) return 2;
      DosClose(hf);
      VioWrtTTY("", 0, 0);
      VioFlushF();
      return DosReleaseMutexSem(hmtx) == NO_ERROR ? 0 : 3;
    }));
  }
  fDone = true;
  holder.join();
  EXPECT_EQ(NO_ERROR, DosCloseMutexSem(hmtx));
}

}  // namespace
