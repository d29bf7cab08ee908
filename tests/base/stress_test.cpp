// Several threads building texts, tags and log entries at once.

#include <string>
#include <thread>
#include <vector>

#include "base/check.h"
#include "base/string.h"
#include "base/tag.h"
#include "fixture.h"

namespace {

class FoundationConcurrencyTest : public baseFixtureC {};

// Built by appending: GCC 12 misreads `"literal" + std::string` as an overlapping copy
// (-Wrestrict, its bug 105651).
std::string pieceF(int tP, int iP) {
  // The angle brackets close each piece off, so a search for "<1:2>" cannot succeed inside
  // "<1:23>".
  std::string s = "<";
  s.append(std::to_string(tP)).append(":").append(std::to_string(iP)).append(">");
  return s;
}

std::string entryF(int tP, int iP) {
  std::string s = "\r\nthread ";
  // The closing " ff" keeps round 1 from being found inside round 14, and it is also what the
  // builder must give for 255 once its radix is back at 16.
  s.append(std::to_string(tP)).append(" round ").append(std::to_string(iP)).append(" ff");
  return s;
}

TEST_F(FoundationConcurrencyTest, TextsTagsAndLogEntries) {
  constexpr int cntThreads = 4;
  constexpr int cntRounds = 150;
  stringC stringShared;   // every thread appends whole pieces to it
  // Each thread counts in its own element, so the counters need no lock; they are read only after
  // the joins.
  std::vector<int> cntBad(cntThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < cntThreads; ++t) {
    // The loop counter t is captured by value because it changes while the threads run. The rest
    // is captured by reference and outlives them, as all are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < cntRounds; ++i) {
        const std::string piece = pieceF(t, i);
        stringShared.appendF(piece.c_str());

        stringC string;
        string.radixF(10).appendF("\r\nthread ").appendF(static_cast<LONG>(t));
        // Radix 10 holds for the thread and round numbers, then radixF(0) returns to the builder's
        // initial 16, so 255 becomes "ff".
        string.appendF(" round ").appendF(static_cast<ULONG>(i)).radixF(0).appendF(" ");
        string.appendF(static_cast<ULONG>(255));
        byteT* pb = nullptr;
        string.extractF(pb);
        const std::string text(reinterpret_cast<const char*>(pb));
        if (text != entryF(t, i)) ++cntBad[t];
        // The entry is logged from the extracted block itself, so the block can be given back only
        // afterwards.
        errorLogF(reinterpret_cast<const char*>(pb));
        deleteF(pb);

        byteT* pbTag = nullptr;
        tagF(&pbTag);
        if (std::string(reinterpret_cast<const char*>(pbTag)).size() < 20) ++cntBad[t];
        deleteF(pbTag);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < cntThreads; ++t) EXPECT_EQ(cntBad[t], 0) << "thread " << t;

  byteT* pb = nullptr;
  stringShared.extractF(pb);
  const std::string shared(reinterpret_cast<const char*>(pb));
  deleteF(pb);
  const std::string log = readLogF();
  size_t cbShared = 0;
  size_t cbLog = 0;
  for (int t = 0; t < cntThreads; ++t) {
    for (int i = 0; i < cntRounds; ++i) {
      const std::string piece = pieceF(t, i);
      const std::string entry = entryF(t, i);
      cbShared += piece.size();
      cbLog += entry.size();
      EXPECT_NE(shared.find(piece), std::string::npos) << piece;
      EXPECT_NE(log.find(entry), std::string::npos) << entry;
    }
  }
  // Each distinct piece was found at least once, so an equal total size means that none of the 600
  // was doubled and no stray bytes came in between.
  EXPECT_EQ(shared.size(), cbShared);
  // The same count works for the log because the fixture's fresh drive C starts without one, so it
  // holds these entries alone.
  EXPECT_EQ(log.size(), cbLog);
}

}  // namespace
