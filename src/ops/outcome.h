// Typed outcomes: what an operation, or the preparation of its inputs, came to, as a kind and
// what is needed to say it (which argument, its path, the numbers). Every face renders them in
// its own words: the library's console texts (ops/messages.h), the vlm tool, a C interface.
// Nothing here is a text; one outcome holds no memory of its own.
#pragma once

#include <cstdint>

#include "delta/format.h"
#include "os2/os2.h"

// The kinds, in the order a caller can meet them. A code of a program's interface maps onto
// one kind each.
enum class outcomeT : uint8_t {
  done,
  pathMissing,      // an argument is null or empty (role; no path)
  notFound,         // no regular file has the name: none at all, or a directory, device or pipe
                    // (attrFound tells which)
  outputExists,     // the output's name is taken (also when it is taken while the output is made)
  emptyInput,       // an input holds no byte
  inputTooLarge,    // an input holds more than cbMost bytes (cb its size)
  sameFiles,        // NEW and OLD hold the same bytes (pbPath NEW, pbPathOther OLD)
  notDelta,         // the delta has not the format's first bytes
  wrongOld,         // the delta was made from an OLD file of cbOldNeeded bytes; OLD has cb
  unknownVersion,   // the delta is in a format version (version) that is not read
  damaged,          // the delta fails a soundness check (check, iRecord, cntRecords)
  cannotRead,       // an input cannot be read (rc); rcFileChanged: it changed while it was read
  cannotWrite,      // the output cannot be written or placed (rc)
  noMemory,         // the heap cannot hold what role needs (rc, when it failed a read)
  cancelled,        // the caller asked to stop
  invalidArgument,  // an argument other than a path is not acceptable
  // 16 is a program's vlmDifferent, which only the check against a given NEW finds.
  otherOld = 17,    // the delta's checksum names another OLD of the same size (pbPathOther OLD)
  otherNew,         // the delta did not rebuild the NEW its checksum names; nothing is left
  noChecksum,       // verify: the delta has no checksum, so it cannot be judged without NEW
};

// Which argument an outcome concerns, in the operations' argument order.
enum class roleT : uint8_t { none = 0xFF, fileNew = 0, fileOld = 1, fileDelta = 2 };

// One outcome. Fields other than kind and role hold what the kind's comment names; the rest
// stay 0. The paths point into the preparation's copies (preparedS) or the caller's strings.
struct outcomeS {
  outcomeT kind = outcomeT::done;
  roleT role = roleT::none;
  const char* pbPath = nullptr;        // the file of role
  const char* pbPathOther = nullptr;   // sameFiles: OLD; wrongOld: OLD; noMemory when
                                       // rebuilding: the delta
  uint64_t cb = 0;         // the file's size (inputTooLarge, wrongOld: OLD's)
  uint64_t cbMost = 0;     // inputTooLarge: the limit
  uint32_t cbOldNeeded = 0;   // wrongOld: the OLD size the delta names
  ULONG attrFound = 0;        // notFound: FILE_DIRECTORY for a directory, FILE_SYSTEM for a
                              // device, pipe or socket, 0 when nothing has the name
  APIRET rc = NO_ERROR;       // cannotRead, cannotWrite, noMemory: the system's code
  // The delta's verdict: set with notDelta, unknownVersion and damaged; with emptyInput and
  // inputTooLarge of a delta, what its first bytes say (refusal none: they are a delta's).
  deltaFormat::refusalT refusal = deltaFormat::refusalT::none;
  deltaFormat::checkT check = deltaFormat::checkT::none;
  uint32_t version = 0;
  uint32_t iRecord = 0;
  uint32_t cntRecords = 0;

  bool okF() const { return kind == outcomeT::done; }
};

// Why a rebuilt file keeps the dates that writing gave it: the rebuild is done all the same.
enum class dateKeptT : uint8_t { oldFormat, notFitting, notValid, refused };

// The outcomes of one call, in the order they were found: the library tells each of them
// (several files can be missing at once); a face that tells one tells the first. Empty: done.
struct outcomesS {
  static constexpr ULONG cntMost = 4;
  outcomeS a[cntMost];
  ULONG cnt = 0;

  bool okF() const { return cnt == 0; }
  const outcomeS& firstF() const { return a[0]; }   // done when there is none
  outcomeT kindF() const { return cnt ? a[0].kind : outcomeT::done; }
  void addF(const outcomeS& outcomeP);
};

// The delta's verdict as an outcome for the delta file pbDeltaP, judged against an OLD file of
// cbOldP bytes (fOldP false: no OLD file is given, and its size is not judged). The order is the
// one users have always seen: not a delta, wrong OLD file, unknown version, damaged.
outcomeS outcomeOfReadingF(const deltaFormat::readingS& readingP, const char* pbDeltaP,
                           bool fOldP, uint64_t cbOldP, const char* pbOldP);
