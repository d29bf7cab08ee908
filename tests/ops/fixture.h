// Shared by the end-to-end tests: a fresh directory per test that also serves as drive C (so
// the error log lands there), a clean platform seam and a captured console.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "delta/format.h"
#include "delta/writer.h"
#include "os2/seam.h"
#include "vlmcore.h"

namespace opsTest {

using bytesT = std::string;

inline bytesT randomBytesF(size_t cbP, uint32_t seedP) {
  std::mt19937 gen(seedP);
  bytesT s(cbP, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

inline void writeFileF(const std::string& pathP, const bytesT& bytesP) {
  std::ofstream out(pathP, std::ios::binary | std::ios::trunc);
  out.write(bytesP.data(), static_cast<std::streamsize>(bytesP.size()));
  ASSERT_TRUE(out.good()) << pathP;
}

inline bytesT readFileF(const std::string& pathP) {
  std::ifstream in(pathP, std::ios::binary);
  return bytesT(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t le32F(const bytesT& bP, size_t offP) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bP.at(offP + i))); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

inline bytesT magicF() {
  return bytesT(reinterpret_cast<const char*>(deltaFormat::abMagic), deltaFormat::cbMagic);
}

// A delta written by the format's writer, as the bytes of a file.
inline bytesT deltaBytesF(const deltaFormat::draftS& draftP) {
  const std::vector<uint8_t> ab = draftP.bytesF();
  return bytesT(ab.begin(), ab.end());
}

// Takes out the builder's countdown: its lines ("\r", eight blanks, "\r", the count) and the
// closing line ("\r", eight blanks, "\r"), which are written together, before any message.
inline std::string withoutCountdownF(const std::string& consoleP) {
  static const std::string blank = "\r        \r";
  const size_t first = consoleP.find(blank);
  if (first == std::string::npos) return consoleP;
  return consoleP.substr(0, first) + consoleP.substr(consoleP.rfind(blank) + blank.size());
}

// Runs actP in a forked child, which sends back through a pipe the bytes actP returns and then
// ends with status 0. Gives the child's wait status; messageP holds what it sent.
inline int inChildF(const std::function<std::string()>& actP, std::string& messageP) {
  int afd[2];
  if (pipe(afd) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(afd[0]);
    alarm(60);   // a hang shows as a death
    const std::string message = actP();
    for (size_t ib = 0; ib < message.size();) {
      const ssize_t cb = write(afd[1], message.data() + ib, message.size() - ib);
      if (cb <= 0) _exit(3);
      ib += static_cast<size_t>(cb);
    }
    _exit(0);
  }
  close(afd[1]);
  char ab[4096];
  for (ssize_t cb; (cb = read(afd[0], ab, sizeof ab)) > 0;) messageP.append(ab, static_cast<size_t>(cb));
  close(afd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

struct childS {
  bool fSurvived = false;
  uint32_t flags = 0;
  std::string told;
};

// Runs actP in a child with the console captured; the child reports the flag word and what it
// told. A child that does not come back on its own (a failure report, a crash, a hang) did not
// survive.
inline childS inChildF(const std::function<uint32_t()>& actP) {
  std::string message;
  const int status = opsTest::inChildF(
      [&] {
        seam::captureConsoleF(true);
        const size_t cbBefore = seam::consoleF().size();   // the parent's, inherited
        const uint32_t flags = actP();
        return std::string(reinterpret_cast<const char*>(&flags), 4) +
               seam::consoleF().substr(cbBefore);
      },
      message);
  childS r;
  r.fSurvived = WIFEXITED(status) && WEXITSTATUS(status) == 0 && message.size() >= 4;
  if (r.fSurvived) {
    std::memcpy(&r.flags, message.data(), 4);
    r.told = message.substr(4);
  }
  return r;
}

// What a refusal must leave alone: every entry's size, modification time and mode.
using snapshotT = std::map<std::string, std::tuple<uintmax_t, int64_t, unsigned>>;

class opsFixtureC : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vlmops.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    driveC = dir + "/drive-c";
    std::filesystem::create_directory(driveC);
    setenv("VLMCORE_DRIVE_C", driveC.c_str(), 1);
    seam::resetF();
    seam::fakeSleepsF(true);
    seam::captureConsoleF(true);
  }
  void TearDown() override {
    seam::captureConsoleF(false);
    seam::resetF();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string pathF(const std::string& nameP) const { return dir + "/" + nameP; }
  std::string consoleF() const { return seam::consoleF(); }
  std::string errorLogF() const { return readFileF(driveC + "/errorlog"); }

  snapshotT snapshotF() const {
    snapshotT snap;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (e.path().parent_path() == driveC || e.path() == driveC) continue;
      struct stat st;
      if (lstat(e.path().c_str(), &st) != 0) continue;
      snap[e.path().string()] = {static_cast<uintmax_t>(st.st_size),
                                 static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                                     st.st_mtim.tv_nsec,
                                 static_cast<unsigned>(st.st_mode)};
    }
    return snap;
  }

  std::string dir;
  std::string driveC;
};

}  // namespace opsTest
