// The programs' interface (the second part of vlmcore.h): the same work as the four original
// functions, told through a result record instead of the console, with progress and cancel,
// and on bytes in memory as well as on files. Inputs are judged by the one preparation (files)
// or as it judges them (bytes); outcomes become result codes one to one and are told in the
// library's console texts, which the record keeps whether or not the caller wants them shown.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "base/newdel.h"
#include "delta/applier.h"
#include "delta/builder.h"
#include "delta/checksum.h"
#include "delta/format.h"
#include "ops/countdown.h"
#include "ops/flags.h"
#include "ops/message.h"
#include "ops/messages.h"
#include "ops/operations.h"
#include "ops/prepare.h"
#include "ops/progress.h"
#include "vlmcore.h"

namespace df = deltaFormat;

namespace {

// The codes are the outcomes' kinds, in the same order.
static_assert(vlmDone == static_cast<vlmCodeT>(outcomeT::done) &&
              vlmPathMissing == static_cast<vlmCodeT>(outcomeT::pathMissing) &&
              vlmNotFound == static_cast<vlmCodeT>(outcomeT::notFound) &&
              vlmExists == static_cast<vlmCodeT>(outcomeT::outputExists) &&
              vlmEmpty == static_cast<vlmCodeT>(outcomeT::emptyInput) &&
              vlmTooLarge == static_cast<vlmCodeT>(outcomeT::inputTooLarge) &&
              vlmSameData == static_cast<vlmCodeT>(outcomeT::sameFiles) &&
              vlmNotDelta == static_cast<vlmCodeT>(outcomeT::notDelta) &&
              vlmWrongOld == static_cast<vlmCodeT>(outcomeT::wrongOld) &&
              vlmUnknownVersion == static_cast<vlmCodeT>(outcomeT::unknownVersion) &&
              vlmDamaged == static_cast<vlmCodeT>(outcomeT::damaged) &&
              vlmCannotRead == static_cast<vlmCodeT>(outcomeT::cannotRead) &&
              vlmCannotWrite == static_cast<vlmCodeT>(outcomeT::cannotWrite) &&
              vlmNoMemory == static_cast<vlmCodeT>(outcomeT::noMemory) &&
              vlmCancelled == static_cast<vlmCodeT>(outcomeT::cancelled) &&
              vlmInvalidArgument == static_cast<vlmCodeT>(outcomeT::invalidArgument) &&
              vlmOtherOld == static_cast<vlmCodeT>(outcomeT::otherOld) &&
              vlmOtherNew == static_cast<vlmCodeT>(outcomeT::otherNew) &&
              vlmNoChecksum == static_cast<vlmCodeT>(outcomeT::noChecksum));

// The options record of the first version ends with pUser: a smaller one cannot be read.
constexpr size_t cbOptionsFirst = offsetof(vlmOptionsS, pUser) + sizeof(void*);

// The names that messages give the bytes of the calls in memory, by role.
const char* const apbRole[3] = {"NEW", "OLD", "DELTA"};

// What the interface tells of arguments the operations never meet.
const char pbOptionsTooSmall[] = "The options record is smaller than its first version.";
const char pbOutNull[] = "An out-pointer for the result is null.";

// The caller's options, defaults where its record ends.
struct optionsS {
  vlmOptionsS o{};
  bool fValid = true;
};

// Lays the defaults down first and copies the caller's record over them, so fields past the
// caller's cbSize keep their defaults. A null pointer gives the defaults and is valid. A record
// too small to read is not copied at all: its refusal is told with the default fQuiet of 1,
// whatever the caller had set.
optionsS optionsF(const vlmOptionsS* pOptionsP) {
  optionsS options;
  vlmOptionsInitF(&options.o);
  if (!pOptionsP) return options;
  if (pOptionsP->cbSize < cbOptionsFirst) {
    options.fValid = false;
    return options;
  }
  // The smaller size bounds the copy on both sides: a shorter record from an older caller is not
  // read past its end, and a longer one from a newer caller does not overrun the local copy.
  // Fields this library does not know are left unread.
  std::memcpy(&options.o, pOptionsP, std::min<size_t>(pOptionsP->cbSize, sizeof options.o));
  // The copy has just brought in the caller's cbSize; it is set back to the size of the record
  // that now holds the values.
  options.o.cbSize = sizeof options.o;
  return options;
}

// How the caller asks for its delta to be made: compact or exact, on how many threads (0: the
// processors online, up to 4).
static_assert(VLM_THREADS_MAX == cntThreadsMax);
buildOptionsS buildOptionsF(const vlmOptionsS& optionsP) {
  buildOptionsS build;
  build.fCompact = optionsP.fCompact != 0;
  // A count of 0 means the choice is left to the library. A count the caller names may go higher
  // than the library's own choice, up to VLM_THREADS_MAX; a larger one is lowered without a
  // refusal.
  build.cntThreads = optionsP.cntThreads
                         ? std::min<ULONG>(optionsP.cntThreads, VLM_THREADS_MAX)
                         : std::min<ULONG>(DosQueryProcessorsF(), cntThreadsChosenMax);
  return build;
}

// The result record of one call; the caller's may be null. Starts as done, with no numbers, and
// keeps every message the call tells while it lives, whether or not it is shown.
class resultC final : public messageCaptureC {
 public:
  // Each call makes this object before its progress, inputs and sinks, so it is destroyed after
  // them and catches what they tell. With a null pResultP the numbers go to own, so the rest of
  // the code writes through p without testing it. Only the address of own is taken here, since own
  // is declared after p.
  resultC(vlmResultS* pResultP, const vlmOptionsS* pOptionsP)
      : p(pResultP ? pResultP : &own), options(optionsF(pOptionsP)) {
    // Clears the fields in front of message and then ends the text at its first byte, so old bytes
    // may remain behind that NUL. A field placed after message in the record would not be cleared
    // here.
    std::memset(p, 0, offsetof(vlmResultS, message));
    p->message[0] = 0;
  }
  // Runs at the end of a call on every way out, early refusals included, so console output is
  // flushed before control goes back to the program.
  ~resultC() override { VioFlushF(); }
  resultC(const resultC&) = delete;
  resultC& operator=(const resultC&) = delete;

  // Appends a console text; one that does not fit is cut.
  void takeF(const char* pbP) override {
    // One byte is kept for the NUL. If message had 10 bytes and held 6 characters, the room would
    // be 10 - 1 - 6 = 3, and "abcde" would be added as "abc". Once the room is 0, later texts add
    // nothing and the text stays terminated.
    const size_t cbHave = std::strlen(p->message);
    const size_t cbRoom = sizeof p->message - 1 - cbHave;
    const size_t cb = std::min(std::strlen(pbP), cbRoom);
    std::memcpy(p->message + cbHave, pbP, cb);
    p->message[cbHave + cb] = 0;
  }

  ULONG fQuietF() const { return options.o.fQuiet ? 1 : 0; }

  // The first outcome of a call in the record: its code, its argument and its numbers.
  vlmCodeT keepF(const outcomeS& o) {
    p->code = static_cast<vlmCodeT>(o.kind);
    // Roles count from 0 and arguments from 1: NEW, OLD and DELTA (0, 1, 2) become 1, 2 and 3. An
    // outcome that belongs to no input or output gives vlmArgNone.
    p->argument = o.role == roleT::none ? uint32_t{vlmArgNone} : static_cast<uint32_t>(o.role) + 1;
    // Only these kinds carry numbers of their own. For the others the fields stay as the
    // constructor or the running call left them, so sizes noted before a refusal remain in the
    // record.
    switch (o.kind) {
      case outcomeT::inputTooLarge:
        p->cbFile = o.cb;
        p->cbLimit = o.cbMost;
        break;
      case outcomeT::wrongOld:
        // For a delta made from an OLD of 1000 bytes and given one of 900, cbOldNeeded is 1000 and
        // cbOld is 900. This replaces any cbOld noted earlier in the call.
        p->cbOldNeeded = o.cbOldNeeded;
        p->cbOld = o.cb;
        break;
      case outcomeT::unknownVersion:
        p->version = o.version;
        break;
      case outcomeT::damaged:
        p->check = static_cast<uint32_t>(o.check);
        p->iRecord = o.iRecord;
        break;
      default:
        break;
    }
    return p->code;
  }

  // Refusals that the operations' texts do not tell, told here in the same manner.
  vlmCodeT invalidF(uint32_t argumentP, const char* pbWhyP) {
    tellF(fQuietF(), messageC("\r\n", pbWhyP));
    tellF(fQuietF(), messageC("\r\nNothing has been done."));
    p->code = vlmInvalidArgument;
    p->argument = argumentP;
    return p->code;
  }
  // Used both for a cancel the interface sees itself and for one an operation reports. The sizes
  // already noted stay in the record; only the code and the argument are set.
  vlmCodeT cancelledF() {
    tellF(fQuietF(), messageC("\r\nThe call was cancelled."));
    tellF(fQuietF(), messageC("\r\nNothing has been done."));
    p->code = vlmCancelled;
    p->argument = vlmArgNone;
    return p->code;
  }
  // A refusal of the outcomes found, told in the library's texts.
  vlmCodeT refuseF(operationT operationP, const outcomesS& outcomesP) {
    // A cancel is sent to its own text before the general telling. Otherwise the text is made from
    // the whole list while the record takes the first outcome only: with both NEW and OLD empty,
    // the argument is NEW.
    if (outcomesP.kindF() == outcomeT::cancelled) return cancelledF();
    tellOutcomesF(fQuietF(), operationP, outcomesP);
    return keepF(outcomesP.firstF());
  }
  vlmCodeT refuseF(operationT operationP, const outcomeS& outcomeP) {
    outcomesS outcomes;
    outcomes.addF(outcomeP);
    return refuseF(operationP, outcomes);
  }
  // An operation on files as it ran.
  vlmCodeT ranF(const ranS& ranP) {
    // The sizes are taken over before the outcome is looked at, so a failed run reports them as
    // well. keepF comes after, because for a wrong OLD it sets cbOld again from the outcome. No
    // refusal text is told here, as the operation has told its own.
    p->cbNew = ranP.cbNew;
    p->cbOld = ranP.cbOld;
    p->cbDelta = ranP.cbDelta;
    if (ranP.outcome.kind == outcomeT::cancelled) {
      // The operation tells no text of a cancel: the interface does.
      cancelledF();
      return p->code;
    }
    return keepF(ranP.outcome);
  }

  vlmResultS* const p;
  const optionsS options;

 private:
  vlmResultS own;
};

// Bytes given in memory, judged as the preparation judges a file's size: empty, or larger
// than cbMostP. Noted in outcomesP.
void judgeSizeF(outcomesS& outcomesP, roleT roleP, size_t cbP, uint64_t cbMostP) {
  // Callers narrow sizes to 32 bits only after this has passed them. With the limit 0x7FFFFFFF,
  // 2147483647 bytes are accepted and 2147483648 are refused with both numbers noted. Without the
  // check, a delta of 4294967296 bytes would narrow to 0. Several inputs can be judged into one
  // list before the caller stops.
  outcomeS o;
  o.role = roleP;
  o.pbPath = apbRole[static_cast<int>(roleP)];
  o.cb = cbP;
  if (cbP == 0) {
    o.kind = outcomeT::emptyInput;
  } else if (cbP > cbMostP) {
    o.kind = outcomeT::inputTooLarge;
    o.cbMost = cbMostP;
  } else {
    return;
  }
  outcomesP.addF(o);
}

// Reads each field at its offset in the format instead of laying a structure over the bytes, so
// pbP needs no alignment. It must point to a full status record. recordFromStatusF is the reverse
// and has to be kept in step with it.
void statusFromRecordF(vlmStatusS& statusP, const byteT* pbP) {
  statusP.fdateCreation = df::readU16F(pbP + df::offStatusCreationDate);
  statusP.ftimeCreation = df::readU16F(pbP + df::offStatusCreationTime);
  statusP.fdateLastAccess = df::readU16F(pbP + df::offStatusAccessDate);
  statusP.ftimeLastAccess = df::readU16F(pbP + df::offStatusAccessTime);
  statusP.fdateLastWrite = df::readU16F(pbP + df::offStatusWriteDate);
  statusP.ftimeLastWrite = df::readU16F(pbP + df::offStatusWriteTime);
  statusP.cbFile = df::readU32F(pbP + df::offStatusFileSize);
  statusP.cbFileAlloc = df::readU32F(pbP + df::offStatusAllocated);
  statusP.attrFile = df::readU32F(pbP + df::offStatusAttributes);
}

// The 24 bytes of the format, little-endian whatever the host.
void recordFromStatusF(byteT* pbP, const vlmStatusS& statusP) {
  // The low byte goes first: 0x1234 is stored as 34 12.
  auto put16F = [](byteT* pb, uint16_t u) {
    pb[0] = static_cast<byteT>(u);
    pb[1] = static_cast<byteT>(u >> 8);
  };
  put16F(pbP + df::offStatusCreationDate, statusP.fdateCreation);
  put16F(pbP + df::offStatusCreationTime, statusP.ftimeCreation);
  put16F(pbP + df::offStatusAccessDate, statusP.fdateLastAccess);
  put16F(pbP + df::offStatusAccessTime, statusP.ftimeLastAccess);
  put16F(pbP + df::offStatusWriteDate, statusP.fdateLastWrite);
  put16F(pbP + df::offStatusWriteTime, statusP.ftimeLastWrite);
  df::writeU32F(pbP + df::offStatusFileSize, statusP.cbFile);
  df::writeU32F(pbP + df::offStatusAllocated, statusP.cbFileAlloc);
  df::writeU32F(pbP + df::offStatusAttributes, statusP.attrFile);
}

// Goes through every record, so the view must have been judged sound before. It needs the size of
// the pool but not its bytes, which is why it also serves vlmInfoF, where the pool may not have
// been read.
void infoFromViewF(vlmInfoS& infoP, const df::viewS& viewP) {
  std::memset(&infoP, 0, sizeof infoP);
  infoP.version = viewP.version;
  infoP.authorId = viewP.authorId;
  infoP.cbOld = viewP.cbOld;
  infoP.cbNew = viewP.cbNew;
  infoP.cntRecords = viewP.cntRecords;
  // Without a status record fStatus and all of status stay 0 from the clearing above.
  if (viewP.pbStatus) {
    infoP.fStatus = 1;
    statusFromRecordF(infoP.status, viewP.pbStatus);
  }
  for (uint32_t i = 0; i < viewP.cntRecords; ++i) {
    const df::recordS r = viewP.recordF(i);
    // A source of 0 or more is a copy; a negative one marks literal bytes. Two records with source
    // 100 and 50 bytes, then source -1 and 8 bytes, give cntCopy 1, cbCopy 50, cntLiteral 1 and
    // cbLiteral 8.
    if (r.source >= 0) {
      ++infoP.cntCopy;
      infoP.cbCopy += r.cb;
    } else {
      ++infoP.cntLiteral;
      infoP.cbLiteral += r.cb;
    }
  }
  infoP.cbPool = viewP.cbPool;
}

// Why the applier did not give NEW from a delta that was judged sound: the checksum's verdicts,
// else the heap.
outcomeS notAppliedF(appliedT appliedP, const char* pbNewP, const char* pbOldP,
                     const char* pbDeltaP) {
  // Callers test for a cancel first, since a verdict other than otherOld and otherNew is taken
  // here as lack of memory. Both checksum verdicts name the delta as the argument at fault; lack
  // of memory names NEW, the thing that could not be made.
  outcomeS o;
  o.role = roleT::fileDelta;
  o.pbPath = pbDeltaP;
  if (appliedP == appliedT::otherOld) {
    o.kind = outcomeT::otherOld;
    o.pbPathOther = pbOldP;
  } else if (appliedP == appliedT::otherNew) {
    o.kind = outcomeT::otherNew;
  } else {
    o.kind = outcomeT::noMemory;
    o.role = roleT::fileNew;
    o.pbPath = pbNewP;
    o.pbPathOther = pbDeltaP;
  }
  return o;
}

// A sink that keeps nothing: verifying needs NEW's hash alone.
class dropSinkC final : public pieceSinkC {
 public:
  bool beginF(ULONG) override { return true; }
  // The answer true keeps the applier going to the end of NEW; false would stop it before the hash
  // is complete.
  bool takeF(const PIECE*, ULONG) override { return true; }
};

}  // namespace

// The code is the index into the table, so a new code needs its text at the same position.
// vlmDifferent has a text here although it is no outcome's kind: only vlmCheckF gives it. A code
// past the end gets the general text, never null, and the strings are static, so the caller must
// not free them.
extern "C" const char* vlmCodeTextF(vlmCodeT codeP) {
  static const char* const apbText[] = {
      "done",
      "a path is missing or empty",
      "file not found",
      "the output exists",
      "empty input",
      "input too large",
      "NEW and OLD hold the same data",
      "not a delta",
      "the delta was made from another OLD",
      "unknown delta format version",
      "the delta is damaged",
      "an input cannot be read",
      "the output cannot be written",
      "not enough memory",
      "cancelled",
      "invalid argument",
      "NEW differs from what the delta rebuilds",
      "the delta was made from another OLD of the same size",
      "the delta did not rebuild the NEW it was made from",
      "the delta has no checksum",
  };
  return codeP < sizeof apbText / sizeof *apbText ? apbText[codeP] : "unknown result code";
}

// The zeros are choices too: not compact, threads chosen by the library, and a checksum trailer
// written. Only fQuiet differs from 0. cbSize has to be set because optionsF goes by it to tell
// how much of the record it may read.
extern "C" void vlmOptionsInitF(vlmOptionsS* pOptionsP) {
  if (!pOptionsP) return;
  std::memset(pOptionsP, 0, sizeof *pOptionsP);
  pOptionsP->cbSize = sizeof *pOptionsP;
  pOptionsP->fQuiet = 1;
}

// Takes back the blocks that vlmMakeDeltaMemF and vlmRebuildMemF hand out. Null is allowed, so a
// caller can pass on what a refused call left. The pointer comes by value, so the caller's own
// variable still holds the old address afterwards.
extern "C" void vlmFreeF(void* pbP) {
  if (!pbP) return;
  byteT* pb = static_cast<byteT*>(pbP);
  deleteF(pb);
}

// ---- On files ----

extern "C" vlmCodeT vlmMakeDeltaF(const char* pbNewFileP, const char* pbOldFileP,
                                  const char* pbDeltaFileP, const vlmOptionsS* pOptionsP,
                                  vlmResultS* pResultP) {
  // The options are tested before anything else uses them. The paths are not looked at here:
  // makeDeltaF judges them, tells its texts and returns an outcome that ranF puts in the record.
  resultC result(pResultP, pOptionsP);
  if (!result.options.fValid) return result.invalidF(vlmArgOptions, pbOptionsTooSmall);
  callerProgressC progress(result.options.o, true);
  runS run;
  run.fQuiet = result.fQuietF();
  run.authorId = result.options.o.authorId;
  run.pProgress = &progress;
  run.build = buildOptionsF(result.options.o);
  // The option is stated in the negative so that a zeroed or shorter record still asks for the
  // checksum.
  run.fChecksum = result.options.o.fNoChecksum == 0;
  return result.ranF(makeDeltaF(pbNewFileP, pbOldFileP, pbDeltaFileP, run));
}

extern "C" vlmCodeT vlmRebuildF(const char* pbNewFileP, const char* pbOldFileP,
                                const char* pbDeltaFileP, const vlmOptionsS* pOptionsP,
                                vlmResultS* pResultP) {
  resultC result(pResultP, pOptionsP);
  if (!result.options.fValid) return result.invalidF(vlmArgOptions, pbOptionsTooSmall);
  callerProgressC progress(result.options.o, false);
  // Only quiet and progress are passed on. The author, build and checksum options concern making a
  // delta, so they have no effect on a rebuild and run keeps its defaults for them.
  runS run;
  run.fQuiet = result.fQuietF();
  run.pProgress = &progress;
  return result.ranF(rebuildF(pbNewFileP, pbOldFileP, pbDeltaFileP, run));
}

// Rebuilds NEW in memory from OLD and the delta, then compares it with the given NEW byte by byte.
// This finds a difference even when the delta holds no checksum. No file is written.
extern "C" vlmCodeT vlmCheckF(const char* pbNewFileP, const char* pbOldFileP,
                              const char* pbDeltaFileP, const vlmOptionsS* pOptionsP,
                              vlmResultS* pResultP) {
  resultC result(pResultP, pOptionsP);
  if (!result.options.fValid) return result.invalidF(vlmArgOptions, pbOptionsTooSmall);
  constexpr operationT op = operationT::check;
  quietDrivesC quiet(result.fQuietF());
  preparedS prepared;
  prepareF(prepared, op, pbNewFileP, pbOldFileP, pbDeltaFileP);
  if (!prepared.outcomes.okF()) return result.refuseF(op, prepared.outcomes);
  const fileViewC& delta = prepared.inputF(roleT::fileDelta);
  const fileViewC& old = prepared.inputF(roleT::fileOld);
  const fileViewC& given = prepared.inputF(roleT::fileNew);
  // A check reads its three inputs whole, so cbRead is the full size here; in vlmInfoF it would
  // not be.
  result.p->cbOld = old.cbRead;
  result.p->cbDelta = delta.cbRead;

  callerProgressC progress(result.options.o, false);
  memorySinkC rebuilt;
  // The applier writes to the wrapper, which passes the pieces on to rebuilt and remembers in
  // fStopped that the caller cancelled.
  progressSinkC reported(rebuilt, progress);
  df::readingS reading;
  const applyOutcomeS applied = applyFromMemoryF(reading, old.pbRead, old.cbRead, delta.pbRead,
                                                 delta.cbRead, reported);
  // Must come before the outcome is tested: notAppliedF has no case for a cancel and would report
  // it as lack of memory.
  if (reported.fStopped) return result.cancelledF();
  if (applied.outcome != appliedT::done)
    return result.refuseF(operationT::rebuild,
                          notAppliedF(applied.outcome, prepared.pathF(roleT::fileNew),
                                      prepared.pathF(roleT::fileOld),
                                      prepared.pathF(roleT::fileDelta)));
  const ULONG cbRebuilt = rebuilt.cb;
  result.p->cbNew = cbRebuilt;
  // The comparison stops at the shorter length, so neither block is read past its end. The shared
  // length is also the answer when one is the beginning of the other.
  const ULONG cbSame = std::min(cbRebuilt, given.cbRead);
  const ULONG offDiffer = static_cast<ULONG>(
      std::mismatch(rebuilt.pb, rebuilt.pb + cbSame, given.pbRead).first - rebuilt.pb);
  // Both tests are needed. With 10 bytes rebuilt and 8 given that match the first 8, offDiffer and
  // cbSame are both 8, yet the sizes differ, so the result is vlmDifferent at offset 8. With 10 on
  // each side and a first difference at byte 3, offDiffer is 3.
  if (offDiffer == cbSame && cbRebuilt == given.cbRead) return vlmDone;
  result.p->offDiffer = offDiffer;
  // The result is set by hand because there is no outcome for it, and no text is told here: the
  // code and the offset are the answer.
  result.p->code = vlmDifferent;
  result.p->argument = vlmArgNew;
  return vlmDifferent;
}

// There is no options parameter, so the defaults apply and the call is quiet. The caller's info
// record is written only once the delta has been judged sound; after a refusal it is as it was.
extern "C" vlmCodeT vlmInfoF(const char* pbDeltaFileP, vlmInfoS* pInfoP, vlmResultS* pResultP) {
  resultC result(pResultP, nullptr);
  if (!pInfoP) return result.invalidF(vlmArgOutput, "The info record's pointer is null.");
  constexpr operationT op = operationT::info;
  quietDrivesC quiet(1);
  preparedS prepared;
  // The preparation knows the delta by its place among the paths.
  prepareF(prepared, op, nullptr, nullptr, pbDeltaFileP);
  if (!prepared.outcomes.okF()) return result.refuseF(op, prepared.outcomes);
  infoFromViewF(*pInfoP, prepared.reading.view);
  // The size of the file, not cbRead: this preparation reads only the header and the records, so
  // cbRead may be smaller.
  result.p->cbDelta = prepared.inputF(roleT::fileDelta).cb;
  result.p->cbNew = pInfoP->cbNew;
  result.p->cbOld = pInfoP->cbOld;
  return vlmDone;
}

// ---- On bytes in memory ----

namespace {

// Bytes a call in memory is given: the pointer may be null only where there are none.
struct bytesArgS {
  // Also serves as an index into the texts of bytesArgumentF, so it has to be one of these three
  // values.
  uint32_t argument;   // vlmArgNew, vlmArgOld or vlmArgDelta
  const void* pb;
  size_t cb;
};

// A null pointer with a size of 0 passes here and is refused later by judgeSizeF as empty input. A
// null pointer with a size above 0 is an invalid argument.
vlmCodeT bytesArgumentF(resultC& resultP, const bytesArgS& bytesP) {
  if (bytesP.pb || !bytesP.cb) return vlmDone;
  static const char* const apbNull[] = {"The NEW bytes' pointer is null.",
                                        "The OLD bytes' pointer is null.",
                                        "The delta's pointer is null."};
  return resultP.invalidF(bytesP.argument, apbNull[bytesP.argument - vlmArgNew]);
}

// The arguments of a call in memory that gives back a block, checked in one order: its
// out-pointers, emptied once they are sound; the options; then the bytes as listed.
vlmCodeT memoryArgumentsF(resultC& resultP, void** ppbOutP, size_t* pcbOutP,
                          std::initializer_list<bytesArgS> bytesP) {
  // Nothing can be handed back without both pointers, so this comes first, and if either is null
  // the other is not touched. Once emptied, they read null and 0 after every later refusal, so the
  // caller can free the result without looking at the code.
  if (!ppbOutP || !pcbOutP) return resultP.invalidF(vlmArgOutput, pbOutNull);
  *ppbOutP = nullptr;
  *pcbOutP = 0;
  if (!resultP.options.fValid) return resultP.invalidF(vlmArgOptions, pbOptionsTooSmall);
  for (const bytesArgS& bytes : bytesP)
    if (vlmCodeT code = bytesArgumentF(resultP, bytes)) return code;
  return vlmDone;
}

}  // namespace

// Builds the header and records first, then allocates one block of the final size and fills it in
// file order: header and records, pool, trailer. The out-pointers are set in the last step, so no
// earlier return hands out a block.
extern "C" vlmCodeT vlmMakeDeltaMemF(const void* pbNewP, size_t cbNewP, const void* pbOldP,
                                     size_t cbOldP, const vlmStatusS* pStatusP,
                                     const vlmOptionsS* pOptionsP, void** ppbDeltaP,
                                     size_t* pcbDeltaP, vlmResultS* pResultP) {
  constexpr operationT op = operationT::makeDelta;
  resultC result(pResultP, pOptionsP);
  if (vlmCodeT code = memoryArgumentsF(result, ppbDeltaP, pcbDeltaP,
                                       {{vlmArgNew, pbNewP, cbNewP}, {vlmArgOld, pbOldP, cbOldP}}))
    return code;
  result.p->cbNew = cbNewP;
  result.p->cbOld = cbOldP;
  outcomesS outcomes;
  judgeSizeF(outcomes, roleT::fileNew, cbNewP, cbFileMost);
  judgeSizeF(outcomes, roleT::fileOld, cbOldP, cbFileMost);
  // Both sizes are judged before stopping, so two bad inputs are told together. Past this line
  // each size is between 1 and 0x7FFFFFFF, which the narrowing to ULONG below relies on.
  if (!outcomes.okF()) return result.refuseF(op, outcomes);
  const auto* pbNew = static_cast<const byteT*>(pbNewP);
  const auto* pbOld = static_cast<const byteT*>(pbOldP);
  const ULONG cbNew = static_cast<ULONG>(cbNewP);
  const ULONG cbOld = static_cast<ULONG>(cbOldP);
  // The sizes are compared first because memcmp reads cbNew bytes from both blocks.
  if (cbNew == cbOld && !std::memcmp(pbNew, pbOld, cbNew)) {
    outcomeS o;
    o.kind = outcomeT::sameFiles;
    o.role = roleT::fileNew;
    o.pbPath = apbRole[0];
    o.pbPathOther = apbRole[1];
    return result.refuseF(op, o);
  }

  // Without the caller's record the delta says only NEW's size: zero dates are none, and a
  // rebuild leaves such a file the dates that writing gives it.
  vlmStatusS status{};
  if (pStatusP)
    status = *pStatusP;
  else
    status.cbFile = cbNew;
  FILESTATUS3 info;
  static_assert(sizeof info == df::cbStatus);
  // From here info holds the bytes as the format lays them out, which need not be the host's own
  // field values. The size assertion keeps the 24 bytes written here inside it.
  recordFromStatusF(reinterpret_cast<byteT*>(&info), status);

  callerProgressC progress(result.options.o, true);
  if (!progress.beginF(cbNew)) return result.cancelledF();
  blockC head;
  ULONG cbHead = 0, cbPool = 0;
  // Gives the header and records in head and only the length of the pool. The literal bytes still
  // lie in NEW and are copied further down.
  const builtT built = deltaHeadFromPBF(head.pb, cbHead, cbPool, pbNew, cbNew, info, pbOld,
                                        cbOld, result.options.o.authorId, progress,
                                        buildOptionsF(result.options.o));
  if (built == builtT::cancelled) return result.cancelledF();
  // One block of exactly the delta's size: the build's own is sized for the worst case.
  byteT* pbDelta = nullptr;
  const ULONG cbTrailer = result.options.o.fNoChecksum ? 0 : deltaFormat::cbTrailer;
  // Added in 64 bits so that a sum past 32 bits is seen: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in a
  // ULONG.
  const uint64_t cbDelta = uint64_t{cbHead} + cbPool + cbTrailer;
  // The order matters. A failed build is caught before its sizes are used, and the limit is tested
  // before the size is narrowed for the allocation. A delta beyond the limit is reported as lack
  // of memory.
  if (built == builtT::noMemory || cbDelta > cbDeltaMost ||
      newSoftF(pbDelta, static_cast<ULONG>(cbDelta))) {
    outcomeS o;
    o.kind = outcomeT::noMemory;
    o.role = roleT::fileDelta;
    o.pbPath = apbRole[2];
    o.rc = ERROR_NOT_ENOUGH_MEMORY;
    return result.refuseF(op, o);
  }
  std::memcpy(pbDelta, head.pb, cbHead);
  byteT* pbPool = pbDelta + cbHead;
  // The literal runs are gathered from NEW in record order, the order the pool needs. pbPool moves
  // with each run and ends just behind the pool, where the trailer is written.
  forEachLiteralF(head.pb, cbHead, pbNew, [&pbPool](const byteT* pbP, ULONG cbP) {
    std::memcpy(pbPool, pbP, cbP);
    pbPool += cbP;
    return true;
  });
  if (cbTrailer)
    df::writeTrailerF(pbPool, trailerOfF(pbOld, cbOld, pbNew, cbNew,
                                         buildOptionsF(result.options.o).cntThreads));
  // The last chance to cancel, with the block already complete. It is freed here because the
  // caller has not been given it.
  if (!progress.doneF(cbNew)) {
    deleteF(pbDelta);
    return result.cancelledF();
  }
  tellDifferenceF(result.fQuietF(), op, cbNew, static_cast<ULONG>(cbDelta));
  tellConstructedF(result.fQuietF(), op, apbRole[2]);
  result.p->cbDelta = cbDelta;
  *ppbDeltaP = pbDelta;
  *pcbDeltaP = cbDelta;
  return vlmDone;
}

// Delta bytes judged as the preparation judges a delta file: its size, then its header and
// records against the OLD size (fOldP) or alone. Refused in resultP unless sound.
vlmCodeT judgeDeltaBytesF(resultC& resultP, operationT operationP, df::readingS& readingP,
                          const byteT* pbDeltaP, size_t cbDeltaP, bool fOldP, size_t cbOldP) {
  // When fOldP is false, OLD's size is neither judged nor compared, and the delta is judged alone.
  // A refusal leaves its code in the record as well, so callers return result.p->code. Passing
  // also means that the sizes judged fit 32 bits.
  outcomesS outcomes;
  if (fOldP) judgeSizeF(outcomes, roleT::fileOld, cbOldP, cbFileMost);
  judgeSizeF(outcomes, roleT::fileDelta, cbDeltaP, cbDeltaMost);
  if (!outcomes.okF()) return resultP.refuseF(operationP, outcomes);
  readingP = df::readF(pbDeltaP, cbDeltaP);
  const outcomeS o = outcomeOfReadingF(readingP, apbRole[2], fOldP, cbOldP, apbRole[1]);
  if (!o.okF()) return resultP.refuseF(operationP, o);
  return vlmDone;
}

extern "C" vlmCodeT vlmRebuildMemF(const void* pbOldP, size_t cbOldP, const void* pbDeltaP,
                                   size_t cbDeltaP, const vlmOptionsS* pOptionsP, void** ppbNewP,
                                   size_t* pcbNewP, vlmInfoS* pInfoP, vlmResultS* pResultP) {
  constexpr operationT op = operationT::rebuild;
  resultC result(pResultP, pOptionsP);
  if (vlmCodeT code =
          memoryArgumentsF(result, ppbNewP, pcbNewP,
                           {{vlmArgOld, pbOldP, cbOldP}, {vlmArgDelta, pbDeltaP, cbDeltaP}}))
    return code;
  result.p->cbOld = cbOldP;
  result.p->cbDelta = cbDeltaP;
  const auto* pbOld = static_cast<const byteT*>(pbOldP);
  df::readingS reading;
  if (judgeDeltaBytesF(result, op, reading, static_cast<const byteT*>(pbDeltaP), cbDeltaP, true,
                       cbOldP))
    return result.p->code;
  const df::viewS& view = reading.view;
  // Taken from the header before the applier runs, so a cancelled or failed rebuild still reports
  // the size that NEW would have had.
  result.p->cbNew = view.cbNew;

  // The applier's three steps over the bytes, as a rebuild of files runs them, to a block.
  callerProgressC progress(result.options.o, false);
  memorySinkC rebuilt;
  progressSinkC reported(rebuilt, progress);
  // The applier reads the delta again into a reading of its own. The sizes and the info record
  // below come from the first reading.
  df::readingS applied;
  const applyOutcomeS outcome =
      applyFromMemoryF(applied, pbOld, static_cast<ULONG>(cbOldP),
                       static_cast<const byteT*>(pbDeltaP), static_cast<ULONG>(cbDeltaP), reported);
  if (reported.fStopped) return result.cancelledF();
  if (outcome.outcome != appliedT::done)
    return result.refuseF(op, notAppliedF(outcome.outcome, apbRole[0], apbRole[1], apbRole[2]));
  tellDifferenceF(result.fQuietF(), op, view.cbNew, static_cast<ULONG>(cbDeltaP));
  tellConstructedF(result.fQuietF(), op, apbRole[0]);
  // The info record is optional and is filled only after a successful rebuild.
  if (pInfoP) infoFromViewF(*pInfoP, view);
  *pcbNewP = rebuilt.cb;
  *ppbNewP = rebuilt.pb;
  rebuilt.pb = nullptr;   // the caller's now, given back with vlmFreeF
  return vlmDone;
}

// Judges the whole delta from its bytes with no OLD to compare against, so cbOld is what the delta
// states and not a size that was measured.
extern "C" vlmCodeT vlmInfoMemF(const void* pbDeltaP, size_t cbDeltaP, vlmInfoS* pInfoP,
                                vlmResultS* pResultP) {
  resultC result(pResultP, nullptr);
  if (!pInfoP) return result.invalidF(vlmArgOutput, "The info record's pointer is null.");
  if (vlmCodeT code = bytesArgumentF(result, {vlmArgDelta, pbDeltaP, cbDeltaP})) return code;
  result.p->cbDelta = cbDeltaP;
  df::readingS reading;
  if (judgeDeltaBytesF(result, operationT::info, reading, static_cast<const byteT*>(pbDeltaP),
                       cbDeltaP, false, 0))
    return result.p->code;
  infoFromViewF(*pInfoP, reading.view);
  result.p->cbNew = reading.view.cbNew;
  result.p->cbOld = reading.view.cbOld;
  return vlmDone;
}

// ---- Verifying without NEW ----

namespace {

// The delta applied to OLD, both in memory, to nothing but NEW's hash.
vlmCodeT verifyBytesF(resultC& resultP, const byteT* pbOldP, ULONG cbOldP, const byteT* pbDeltaP,
                      ULONG cbDeltaP, const char* pbOldNameP, const char* pbDeltaNameP) {
  // The applier compares the hashes with the delta's trailer itself and answers otherOld or
  // otherNew. This function adds the case where everything was applied but there was no trailer to
  // compare with, so that vlmDone is returned only when a checksum was there.
  df::readingS reading;
  dropSinkC dropped;
  callerProgressC progress(resultP.options.o, false);
  progressSinkC reported(dropped, progress);
  const applyOutcomeS applied =
      applyFromMemoryF(reading, pbOldP, cbOldP, pbDeltaP, cbDeltaP, reported);
  // The applier fills reading, so NEW's size can be noted only after it has run.
  resultP.p->cbNew = reading.view.cbNew;
  if (reported.fStopped) return resultP.cancelledF();
  outcomeS o;
  if (applied.outcome != appliedT::done) {
    o = notAppliedF(applied.outcome, "NEW", pbOldNameP, pbDeltaNameP);
  } else if (!reading.view.fTrailer) {
    o.kind = outcomeT::noChecksum;
    o.role = roleT::fileDelta;
    o.pbPath = pbDeltaNameP;
  } else {
    return vlmDone;
  }
  return resultP.refuseF(operationT::verify, o);
}

}  // namespace

extern "C" vlmCodeT vlmVerifyF(const char* pbOldFileP, const char* pbDeltaFileP,
                               const vlmOptionsS* pOptionsP, vlmResultS* pResultP) {
  resultC result(pResultP, pOptionsP);
  if (!result.options.fValid) return result.invalidF(vlmArgOptions, pbOptionsTooSmall);
  constexpr operationT op = operationT::verify;
  quietDrivesC quiet(result.fQuietF());
  preparedS prepared;
  // NEW's path may be null because the plan for verify does not use it; null for OLD or the delta
  // is refused as a missing path.
  prepareF(prepared, op, nullptr, pbOldFileP, pbDeltaFileP);
  if (!prepared.outcomes.okF()) return result.refuseF(op, prepared.outcomes);
  const fileViewC& delta = prepared.inputF(roleT::fileDelta);
  const fileViewC& old = prepared.inputF(roleT::fileOld);
  result.p->cbOld = old.cbRead;
  result.p->cbDelta = delta.cbRead;
  return verifyBytesF(result, old.pbRead, old.cbRead, delta.pbRead, delta.cbRead,
                      prepared.pathF(roleT::fileOld), prepared.pathF(roleT::fileDelta));
}

extern "C" vlmCodeT vlmVerifyMemF(const void* pbOldP, size_t cbOldP, const void* pbDeltaP,
                                  size_t cbDeltaP, const vlmOptionsS* pOptionsP,
                                  vlmResultS* pResultP) {
  constexpr operationT op = operationT::verify;
  resultC result(pResultP, pOptionsP);
  // No block is given back, so memoryArgumentsF does not fit and the same tests stand here without
  // the out-pointers: the options, then OLD, then the delta. The first one that fails is the one
  // reported.
  if (!result.options.fValid) return result.invalidF(vlmArgOptions, pbOptionsTooSmall);
  if (!pbOldP && cbOldP) return result.invalidF(vlmArgOld, "The OLD bytes' pointer is null.");
  if (!pbDeltaP && cbDeltaP) return result.invalidF(vlmArgDelta, "The delta's pointer is null.");
  result.p->cbOld = cbOldP;
  result.p->cbDelta = cbDeltaP;
  df::readingS reading;
  if (judgeDeltaBytesF(result, op, reading, static_cast<const byteT*>(pbDeltaP), cbDeltaP, true,
                       cbOldP))
    return result.p->code;
  return verifyBytesF(result, static_cast<const byteT*>(pbOldP), static_cast<ULONG>(cbOldP),
                      static_cast<const byteT*>(pbDeltaP), static_cast<ULONG>(cbDeltaP),
                      apbRole[1], apbRole[2]);
}

// ---- The checksum a delta holds ----

namespace {

// A delta without a trailer is not an error here: the record comes back all zeros, with fPresent
// 0. vlmVerifyF, by contrast, answers such a delta with vlmNoChecksum.
void checksumFromViewF(vlmChecksumS& checksumP, const df::viewS& viewP) {
  std::memset(&checksumP, 0, sizeof checksumP);
  if (!viewP.fTrailer) return;
  checksumP.fPresent = 1;
  checksumP.algorithm = df::trailerAlgorithmXxh3;
  static_assert(sizeof checksumP.abOldHash == df::cbTrailerHash);
  std::memcpy(checksumP.abOldHash, viewP.trailer.abOldHash, df::cbTrailerHash);
  std::memcpy(checksumP.abNewHash, viewP.trailer.abNewHash, df::cbTrailerHash);
  checksumP.cbNew = viewP.trailer.cbNew;
}

}  // namespace

// Reports the hashes as the delta states them. Neither OLD nor NEW is needed, and nothing is
// hashed to compare with them; that is the work of vlmVerifyF. The preparation has read the
// trailer even when it left the rest of the pool unread.
extern "C" vlmCodeT vlmChecksumF(const char* pbDeltaFileP, vlmChecksumS* pChecksumP,
                                 vlmResultS* pResultP) {
  resultC result(pResultP, nullptr);
  if (!pChecksumP) return result.invalidF(vlmArgOutput, "The checksum record's pointer is null.");
  constexpr operationT op = operationT::info;
  quietDrivesC quiet(1);
  preparedS prepared;
  prepareF(prepared, op, nullptr, nullptr, pbDeltaFileP);
  if (!prepared.outcomes.okF()) return result.refuseF(op, prepared.outcomes);
  checksumFromViewF(*pChecksumP, prepared.reading.view);
  result.p->cbDelta = prepared.inputF(roleT::fileDelta).cb;
  result.p->cbNew = prepared.reading.view.cbNew;
  result.p->cbOld = prepared.reading.view.cbOld;
  return vlmDone;
}

// The caller's checksum record is written only after the delta has been judged sound. A null
// pointer with size 0 is reported as empty input, not as an invalid argument.
extern "C" vlmCodeT vlmChecksumMemF(const void* pbDeltaP, size_t cbDeltaP,
                                    vlmChecksumS* pChecksumP, vlmResultS* pResultP) {
  resultC result(pResultP, nullptr);
  if (!pChecksumP) return result.invalidF(vlmArgOutput, "The checksum record's pointer is null.");
  if (!pbDeltaP && cbDeltaP) return result.invalidF(vlmArgDelta, "The delta's pointer is null.");
  result.p->cbDelta = cbDeltaP;
  df::readingS reading;
  if (judgeDeltaBytesF(result, operationT::info, reading, static_cast<const byteT*>(pbDeltaP),
                       cbDeltaP, false, 0))
    return result.p->code;
  checksumFromViewF(*pChecksumP, reading.view);
  result.p->cbNew = reading.view.cbNew;
  result.p->cbOld = reading.view.cbOld;
  return vlmDone;
}
