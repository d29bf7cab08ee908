// The one preparation of inputs: every face (the two operations, vlm info and vlm check, a
// program's interface) has its files judged and opened here, in one order, and gets back a
// typed outcome (ops/outcome.h) that it renders in its own words.
#pragma once

#include "files/files.h"
#include "ops/message.h"
#include "ops/outcome.h"
#include "os2/os2.h"

// What the inputs are prepared for. Inputs and output by operation:
//   makeDelta  NEW, OLD read whole; DELTA made; NEW's status read
//   rebuild    OLD as a view, DELTA's header and records read; NEW made
//   check      DELTA, OLD, NEW read whole; NEW's status read
//   info       DELTA's header and records read
//   verify     DELTA, OLD read whole
// A delta's checksum trailer is judged with its records (from its last bytes when the rest of
// its pool is not read).
enum class operationT : uint8_t { makeDelta, rebuild, check, info, verify };

// NEW and OLD: positions in the format are signed 32-bit. A delta: its size fits a 32-bit count.
inline constexpr LONGLONG cbFileMost = 0x7FFFFFFFLL;
inline constexpr LONGLONG cbDeltaMost = 0xFFFFFFFFLL;

// How a call's files are prepared beyond their paths; the defaults are the original functions'.
struct prepareHowS {
  // An output file of the name may exist: it is to be replaced, not refused. A directory of
  // the name is refused all the same.
  bool fReplace = false;
  // The output's place (ops: its directory, and the name no directory) is judged before any
  // input is read; a place that cannot take the output is a refusal there. With fPlaceLate it
  // is noted in preparedS::place instead and the preparation goes on: the four functions tell
  // it where their write fails, after what they have always told before it.
  bool fPlaceLate = false;
  // The output goes to a stream of the caller's (standard output), not to a file: there is no
  // name to judge.
  bool fOutputStream = false;
  // By role: an input given as bytes instead of a file (standard input read whole); its path
  // only names it. A given NEW has no status of its own: NEW's status record holds its size
  // alone. cb may exceed the role's limit, which refuses it as a file of that size.
  const byteT* apbGiven[3] = {nullptr, nullptr, nullptr};
  uint64_t acbGiven[3] = {0, 0, 0};
};

// The prepared inputs of one call: the path copies, the open inputs, and what was found.
struct preparedS {
  operationT operation = operationT::info;
  blockC copy[3];          // by roleT: the paths as given (empty when not used)
  fileViewC input[3];      // by roleT: the open inputs
  deltaFormat::readingS reading;   // a delta's: its header and records judged sound
  FILESTATUS3 statusNew{};         // makeDelta, check: the NEW file's status record
  outcomesS outcomes;              // empty when the inputs are ready
  outcomeS place;                  // fPlaceLate: why the output's place cannot take it

  preparedS() = default;
  preparedS(const preparedS&) = delete;
  preparedS& operator=(const preparedS&) = delete;

  const char* pathF(roleT roleP) const { return copy[static_cast<int>(roleP)].textF(); }
  const fileViewC& inputF(roleT roleP) const { return input[static_cast<int>(roleP)]; }
};

// Prepares the inputs of operationP (the paths in argument order; info uses pbDeltaFileP only,
// and the others may be null). In order, stopping after the first step that finds anything:
// every path present (each missing one noted); the inputs exist, the output does not and its
// place can take it (each noted); each input's size (unreadable, empty, too large: each noted); the delta's header
// against its size and the OLD size; the inputs opened; the delta's records; for makeDelta NEW
// and OLD differ; NEW's status read. preparedP.outcomes tells what was found, in that order.
// Nothing is told to anyone and no file is created or changed.
void prepareF(preparedS& preparedP, operationT operationP, const char* pbNewFileP,
              const char* pbOldFileP, const char* pbDeltaFileP, const prepareHowS& howP = {});
