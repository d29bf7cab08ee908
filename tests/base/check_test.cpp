// The check facility, failure reports and the error log.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "base/baton.h"
#include "base/check.h"
#include "fixture.h"

namespace {

class CheckTest : public baseFixtureC {};
class CheckDeathTest : public baseFixtureC {
 protected:
  void SetUp() override {
    baseFixtureC::SetUp();
    seam::fixDateTimeF(dateTimeExampleF());
  }
};

TEST_F(CheckTest, PassingChecksReturnZeroAndWriteNothing) {
  seam::captureConsoleF(true);
  EXPECT_EQ(checkF(0, "DosClose( hfi )", "FILEIN11", 7), 0);
  checkNullF(nullptr, "pbTagP", "0111", 7);
  EXPECT_EQ(seam::consoleF(), "");
  EXPECT_FALSE(logExistsF());
  EXPECT_TRUE(seam::beepsF().empty());
}

TEST_F(CheckTest, LogIsCreatedThenAppendedTo) {
  errorLogF("\r\nfirst");
  EXPECT_EQ(readLogF(), "\r\nfirst");
  errorLogF("");
  errorLogF("\r\nsecond");
  EXPECT_EQ(readLogF(), "\r\nfirst\r\nsecond");
}

TEST_F(CheckTest, ConsoleAndClock) {
  seam::captureConsoleF(true);
  consoleOutF("\r\nhello \xDB");
  consoleOutF("");
  EXPECT_EQ(seam::consoleF(), "\r\nhello \xDB");

  seam::fixDateTimeF(dateTimeExampleF());
  const DATETIME dt = dateTimeF();
  EXPECT_EQ(dt.year, 1996);
  EXPECT_EQ(dt.month, 7);
  EXPECT_EQ(dt.day, 4);
  EXPECT_EQ(dt.hours, 9);
  EXPECT_EQ(dt.minutes, 5);
  EXPECT_EQ(dt.seconds, 3);
  EXPECT_EQ(dt.hundredths, 7);
}

TEST_F(CheckTest, SharingViolationIsWaitedOutWithinABound) {
  seam::fakeSleepsF(true);
  // The file busy, as the system says it of a file in use.
  seam::failCallF("open", ETXTBSY, 1, 3, "errorlog");
  errorLogF("\r\nheld three times");
  EXPECT_EQ(readLogF(), "\r\nheld three times");
  EXPECT_EQ(seam::sleepsF(), (std::vector<ULONG>{5, 5, 5}));

  // A log that somebody holds for good costs a bounded wait, then the entry is dropped.
  seam::resetF();
  seam::fakeSleepsF(true);
  seam::failCallF("open", ETXTBSY, 1, 0, "errorlog");
  errorLogF("\r\nnever");
  const std::vector<ULONG> sleeps = seam::sleepsF();
  ULONG msTotal = 0;
  for (ULONG ms : sleeps) msTotal += ms;
  EXPECT_GE(msTotal, 1000u);
  EXPECT_LE(msTotal, 5000u);
  seam::resetF();
  EXPECT_EQ(readLogF(), "\r\nheld three times");
}

// Past 1 MiB the log becomes errorlog.old, replacing the one before, and a new one starts with
// the entry; up to 1 MiB it only grows.
TEST_F(CheckTest, LogPastOneMebibyteStartsAnew) {
  const std::string abFull((1u << 20) + 1, 'f');
  for (const auto& [cbLog, fRenamed] : {std::pair{size_t{1} << 20, false}, {abFull.size(), true}}) {
    SCOPED_TRACE(cbLog);
    { std::ofstream(logPathF() + ".old", std::ios::binary) << "older"; }
    { std::ofstream(logPathF(), std::ios::binary) << abFull.substr(0, cbLog); }
    errorLogF("\r\nentry");
    EXPECT_EQ(readLogF(), fRenamed ? "\r\nentry" : abFull.substr(0, cbLog) + "\r\nentry");
    EXPECT_EQ(readFileF(logPathF() + ".old"), fRenamed ? abFull : "older");
  }
}

TEST_F(CheckTest, OtherOpenFailuresDropTheEntryAtOnce) {
  seam::fakeSleepsF(true);
  // The open and the write-only open the layer tries after it.
  seam::failCallF("open", EACCES, 1, 2, "errorlog");
  errorLogF("\r\ndropped");
  EXPECT_TRUE(seam::sleepsF().empty());
  EXPECT_FALSE(logExistsF());
  errorLogF("\r\nkept");
  EXPECT_EQ(readLogF(), "\r\nkept");
}

// Several processes append at once: every entry lands whole, none is lost.
TEST_F(CheckTest, EntriesOfSeveralProcessesLandWhole) {
  constexpr int cntProcesses = 4;
  constexpr int cntEntries = 40;
  auto entryF = [](int processP, int entryP) {
    std::string pb = "\r\n<" + std::to_string(processP) + ":" + std::to_string(entryP) + " ";
    pb.append(300, static_cast<char>('a' + processP));
    return pb + ">";
  };
  std::vector<pid_t> children;
  for (int p = 0; p < cntProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int e = 0; e < cntEntries; ++e) errorLogF(entryF(p, e).c_str());
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string log = readLogF();
  size_t cbExpected = 0;
  for (int p = 0; p < cntProcesses; ++p) {
    for (int e = 0; e < cntEntries; ++e) {
      const std::string entry = entryF(p, e);
      cbExpected += entry.size();
      EXPECT_NE(log.find(entry), std::string::npos) << "missing or torn: " << p << ":" << e;
    }
  }
  EXPECT_EQ(log.size(), cbExpected);
}

TEST_F(CheckDeathTest, ReportOfAReturnCodeInLogAndOnConsole) {
  writeLogF("\r\nan entry before");
  const std::string report =
      reportF("FILEIN11", 7, "6(0x6)", "DosClose( hfi )", "1996.7.4:9.5.3.7");
  EXPECT_EXIT(checkF(6, "DosClose( hfi )", "FILEIN11", 7), ::testing::ExitedWithCode(70),
              exactlyF(report));
  EXPECT_EQ(readLogF(), "\r\nan entry before" + report);
}

struct reportCaseS {
  const char* pbName;
  LONG value;
  const void* p;   // checkNullF when not null
  const char* pbExpression;
  const char* pbSource;
  ULONG line;
  const char* pbShown;
  DATETIME dt;
};
void PrintTo(const reportCaseS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class CheckReportDeathTest : public CheckDeathTest,
                             public ::testing::WithParamInterface<reportCaseS> {};

TEST_P(CheckReportDeathTest, ReportIsExact) {
  const reportCaseS& c = GetParam();
  seam::fixDateTimeF(c.dt);
  char pbDate[64];
  snprintf(pbDate, sizeof pbDate, "%u.%u.%u:%u.%u.%u.%u", c.dt.year, c.dt.month, c.dt.day,
           c.dt.hours, c.dt.minutes, c.dt.seconds, c.dt.hundredths);
  const std::string report = reportF(c.pbSource, c.line, c.pbShown, c.pbExpression, pbDate);
  auto failF = [&] {
    if (c.p) {
      checkNullF(c.p, c.pbExpression, c.pbSource, c.line);
    } else {
      checkF(c.value, c.pbExpression, c.pbSource, c.line);
    }
  };
  EXPECT_EXIT(failF(), ::testing::ExitedWithCode(70), exactlyF(report));
  EXPECT_EQ(readLogF(), report);
}

DATETIME dateTimeF(USHORT yearP, UCHAR monthP, UCHAR dayP, UCHAR hoursP, UCHAR minutesP,
                   UCHAR secondsP, UCHAR hundredthsP) {
  DATETIME dt{};
  dt.year = yearP;
  dt.month = monthP;
  dt.day = dayP;
  dt.hours = hoursP;
  dt.minutes = minutesP;
  dt.seconds = secondsP;
  dt.hundredths = hundredthsP;
  return dt;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckReportDeathTest,
    ::testing::Values(
        reportCaseS{"MinusOne", -1, nullptr, "rc", "BATONC04", 24, "-1(0xffffffff)",
                    dateTimeF(1996, 7, 4, 13, 5, 9, 42)},
        reportCaseS{"Condition", 1, nullptr, "strlen( pbNameP ) >= sizeof pbName", "FILEOU01", 9,
                    "1(0x1)", dateTimeF(2026, 12, 31, 23, 59, 59, 99)},
        reportCaseS{"LargestNegative", INT32_MIN, nullptr, "rc", "0148", 3,
                    "-2147483648(0x80000000)", dateTimeF(2000, 1, 1, 0, 0, 0, 0)},
        reportCaseS{"NullCheckWidePointer", 0, reinterpret_cast<const void*>(0x123456789abcULL),
                    "pbTagP", "0111", 7, "20015998343868(0x123456789abc)",
                    dateTimeF(1996, 7, 4, 9, 5, 3, 7)},
        reportCaseS{"NullCheckSmallPointer", 0, reinterpret_cast<const void*>(0x10), "poP",
                    "NEWDELET", 4, "16(0x10)", dateTimeF(1999, 10, 10, 10, 10, 10, 10)}),
    [](const auto& infoP) { return std::string(infoP.param.pbName); });

TEST_F(CheckDeathTest, ReportReachesTheConsoleWhenTheLogCannotBeOpened) {
  const std::string report =
      reportF("FILEIN11", 7, "6(0x6)", "DosClose( hfi )", "1996.7.4:9.5.3.7");
  EXPECT_EXIT(
      {
        seam::failCallF("open", EACCES, 1, 0);
        checkF(6, "DosClose( hfi )", "FILEIN11", 7);
      },
      ::testing::ExitedWithCode(70), exactlyF(report));
  EXPECT_FALSE(logExistsF());
}

TEST_F(CheckDeathTest, ContactLineComesFromTheEnvironment) {
  setenv("VLMCORE_OPERATOR_CONTACT", "Call the help desk at 555-0100.\nsecond line", 1);
  const std::string report = reportF("0114", 6, "1(0x1)", "!pbEntryP", "1996.7.4:9.5.3.7",
                                     "Call the help desk at 555-0100.");
  EXPECT_EXIT(errorLogF(nullptr), ::testing::ExitedWithCode(70), exactlyF(report));
  EXPECT_EQ(readLogF(), report);

  // A contact text that is too long is cut, never carried whole into the report.
  setenv("VLMCORE_OPERATOR_CONTACT", std::string(5000, 'x').c_str(), 1);
  EXPECT_EXIT(errorLogF(nullptr), ::testing::ExitedWithCode(70),
              literalF("\r\n\r\n" + std::string(200, 'x') + "       1996"));
}

// Without VLMCORE_OPERATOR_CONTACT the contact line names the error log by the path it really
// has, wherever drive C is; with no drive C there is no log, and the line says so.
struct contactCaseS {
  const char* pbName;
  const char* pbDriveC;   // VLMCORE_DRIVE_C below the test's directory; null: unset
  const char* pbState;    // XDG_STATE_HOME below it; null: unset
  const char* pbHome;     // HOME below it; null: unset
  const char* pbLog;      // the log below it; null: none
};
void PrintTo(const contactCaseS& caseP, std::ostream* pOsP) { *pOsP << caseP.pbName; }

class CheckContactDeathTest : public CheckDeathTest,
                              public ::testing::WithParamInterface<contactCaseS> {};

TEST_P(CheckContactDeathTest, DefaultNamesTheLogsRealPath) {
  const contactCaseS& c = GetParam();
  const std::string root = dirDriveC;
  // HOME and XDG_STATE_HOME outlive the test in this process; they are given back at the end.
  struct keepS {
    const char* pbVar;
    std::optional<std::string> value;
    explicit keepS(const char* pbVarP) : pbVar(pbVarP) {
      if (const char* pb = std::getenv(pbVarP)) value = pb;
    }
    ~keepS() { value ? setenv(pbVar, value->c_str(), 1) : unsetenv(pbVar); }
  } keepHome("HOME"), keepState("XDG_STATE_HOME");
  auto setF = [&](const char* pbVarP, const char* pbBelowP) {
    if (pbBelowP) {
      std::filesystem::create_directories(root + pbBelowP);
      setenv(pbVarP, (root + pbBelowP).c_str(), 1);
    } else {
      unsetenv(pbVarP);
    }
  };
  unsetenv("VLMCORE_OPERATOR_CONTACT");
  setF("VLMCORE_DRIVE_C", c.pbDriveC);
  setF("XDG_STATE_HOME", c.pbState);
  setF("HOME", c.pbHome);
  const std::string contact =
      c.pbLog ? "Please send the file " + root + c.pbLog + " to your support contact."
              : std::string("Please send this report to your support contact.");
  const std::string report =
      reportF("0114", 6, "1(0x1)", "!pbEntryP", "1996.7.4:9.5.3.7", contact);
  EXPECT_EXIT(errorLogF(nullptr), ::testing::ExitedWithCode(70), exactlyF(report));
  if (c.pbLog) {
    EXPECT_EQ(readFileF(root + c.pbLog), report);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckContactDeathTest,
    ::testing::Values(
        contactCaseS{"DriveCVariable", "/c", "/state", "/home", "/c/errorlog"},
        contactCaseS{"StateDirectory", nullptr, "/state", "/home", "/state/vlmcore/errorlog"},
        contactCaseS{"HomeDirectory", nullptr, nullptr, "/home",
                     "/home/.local/state/vlmcore/errorlog"},
        contactCaseS{"NoDriveC", nullptr, nullptr, nullptr, nullptr}),
    [](const auto& infoP) { return std::string(infoP.param.pbName); });

// An expression too long for the line buffer is cut at the buffer's end, not written past it.
TEST_F(CheckDeathTest, PieceLongerThanTheLineBufferIsTruncated) {
  const std::string expression(3000, 'e');
  std::string piece3 = "\r\n\r\n1(0x1) == " + expression;
  piece3.resize(1023);
  const std::string report = "\r\nWinGetLastError(0)==0"
                             "\r\n\r\n\r\nAn error was detected at X(1) of delta dated: " +
                             piece3 + "1996.7.4:9.5.3.7\r\n";
  EXPECT_EXIT(checkF(1, expression.c_str(), "X", 1), ::testing::ExitedWithCode(70),
              exactlyF(report));
  EXPECT_EQ(readLogF(), report);
}

// Two threads that fail at the same moment make one report: the second neither returns nor
// starts a report of its own.
TEST_F(CheckDeathTest, OneReportWhenTwoThreadsFail) {
  const std::string reportA = reportF("A", 1, "1(0x1)", "first", "1996.7.4:9.5.3.7");
  const std::string reportB = reportF("B", 2, "2(0x2)", "second", "1996.7.4:9.5.3.7");
  EXPECT_EXIT(
      {
        std::atomic<int> cntReady{0};
        auto failF = [&](LONG valueP, const char* pbExpressionP, const char* pbSourceP,
                         ULONG lineP) {
          ++cntReady;
          while (cntReady < 2) {
          }
          checkF(valueP, pbExpressionP, pbSourceP, lineP);
          _exit(1);   // a failed check must never return here
        };
        std::thread a(failF, 1, "first", "A", 1);
        std::thread b(failF, 2, "second", "B", 2);
        a.join();
        b.join();
      },
      ::testing::ExitedWithCode(70),
      "^(" + literalF(reportA) + "|" + literalF(reportB) + ")$");
  const std::string log = readLogF();
  EXPECT_TRUE(log == reportA || log == reportB) << log;
}

// The beeps of a report are counted as the bells on the terminal of a child run.
TEST_F(CheckTest, ReportBeepsExactlyOnce) {
  const ptyRunS run = runOnTerminalF("report");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 70);
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\a'), 1);
  EXPECT_NE(run.output.find("6(0x6) == DosClose( hfi )"), std::string::npos);
}

// The report does not wait forever for a batonErrorLog that a parked thread holds.
TEST_F(CheckDeathTest, ReportDoesNotWaitForeverForTheLogBaton) {
  const std::string report = reportF("B", 2, "2(0x2)", "rc", "1996.7.4:9.5.3.7");
  EXPECT_EXIT(
      {
        std::atomic<bool> fHeld{false};
        std::thread t([&] {
          batonErrorLog.grabF();
          fHeld = true;
          for (;;) DosSleep(1000);
        });
        while (!fHeld) std::this_thread::yield();
        checkF(2, "rc", "B", 2);
      },
      ::testing::ExitedWithCode(70), exactlyF(report));
  EXPECT_EQ(readLogF(), report);
}

}  // namespace

namespace {

// Several processes log at once: every entry and every failure report reaches the log whole,
// in one append, never cut by another's.
TEST_F(CheckTest, EntriesAndReportsOfSeveralProcessesNeverInterleave) {
  constexpr int cntWriters = 3, cntEntries = 60, cntReporters = 3;
  const std::string fill(1500, 'a');
  std::vector<pid_t> pids;
  for (int c = 0; c < cntWriters + cntReporters; ++c) {
    const pid_t pid = fork();
    if (pid == 0) {
      seam::resetF();
      seam::fixDateTimeF(dateTimeExampleF());
      if (c < cntWriters) {
        for (int i = 0; i < cntEntries; ++i)
          errorLogF(("\r\n<" + std::to_string(c) + ":" + std::to_string(i) + ">" + fill).c_str());
        _exit(0);
      }
      DosSleep(static_cast<ULONG>(5 * c));
      checkF(c, "reporter", "REPORT", static_cast<ULONG>(c));
      _exit(1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);

  std::string log = readLogF();
  int cntEntriesSeen = 0, cntReportsSeen = 0;
  for (int c = cntWriters; c < cntWriters + cntReporters; ++c) {
    const std::string report =
        reportF("REPORT", static_cast<ULONG>(c), std::to_string(c) + "(0x" + std::to_string(c) + ")",
                "reporter", "1996.7.4:9.5.3.7");
    const size_t ib = log.find(report);
    ASSERT_NE(ib, std::string::npos) << "report " << c << " is not whole";
    log.erase(ib, report.size());
    ++cntReportsSeen;
  }
  for (int c = 0; c < cntWriters; ++c) {
    for (int i = 0; i < cntEntries; ++i) {
      const std::string entry = "\r\n<" + std::to_string(c) + ":" + std::to_string(i) + ">" + fill;
      const size_t ib = log.find(entry);
      ASSERT_NE(ib, std::string::npos) << "entry " << c << ":" << i << " is not whole";
      log.erase(ib, entry.size());
      ++cntEntriesSeen;
    }
  }
  EXPECT_EQ(log, "");
  EXPECT_EQ(cntReportsSeen, cntReporters);
  EXPECT_EQ(cntEntriesSeen, cntWriters * cntEntries);
}

// The log names the user's files: only its owner may read it, and a link planted under its
// name (drive C may be a shared directory) is never followed. A log that cannot be had is a log
// that cannot be written: the entry is dropped and the caller goes on.
TEST_F(CheckTest, LogIsPrivateAndNeverFollowsALink) {
  errorLogF("\r\nmine");
  struct stat st;
  ASSERT_EQ(0, stat(logPathF().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  const std::string target = dirDriveC + "/target";
  std::ofstream(target, std::ios::binary) << "someone's file";
  ASSERT_EQ(0, unlink(logPathF().c_str()));
  ASSERT_EQ(0, symlink(target.c_str(), logPathF().c_str()));
  errorLogF("\r\nplanted");
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "someone's file");
}

}  // namespace
