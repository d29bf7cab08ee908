// The one preparation of inputs. The order of its steps is the one users of the operations have
// always seen; each step notes everything it finds before the preparation stops.
#include "ops/prepare.h"

#include <algorithm>
#include <cstring>

#include "base/string.h"
#include "delta/applier.h"
#include "startup/startup.h"

void outcomesS::addF(const outcomeS& outcomeP) {
  if (cnt < cntMost) a[cnt++] = outcomeP;
}

outcomeS outcomeOfReadingF(const deltaFormat::readingS& readingP, const char* pbDeltaP, bool fOldP,
                           uint64_t cbOldP, const char* pbOldP) {
  namespace df = deltaFormat;
  outcomeS o;
  o.role = roleT::fileDelta;
  o.pbPath = pbDeltaP;
  o.refusal = readingP.refusal;
  o.check = readingP.check;
  o.version = readingP.view.version;
  o.iRecord = readingP.iRecord;
  o.cntRecords = readingP.view.cntRecords;
  if (readingP.refusal == df::refusalT::notDelta) {
    o.kind = outcomeT::notDelta;
  } else if (fOldP && readingP.fOldSize && readingP.view.cbOld != cbOldP) {
    o.kind = outcomeT::wrongOld;
    o.cbOldNeeded = readingP.view.cbOld;
    o.cb = cbOldP;
    o.pbPathOther = pbOldP;
  } else if (readingP.refusal == df::refusalT::unknownVersion) {
    o.kind = outcomeT::unknownVersion;
  } else if (readingP.refusal == df::refusalT::damaged) {
    o.kind = outcomeT::damaged;
  }
  return o;
}

namespace {

// The longest path the system takes, its ending NUL included.
constexpr size_t cbPathMost = 4096;

// How much of an input the program reads itself; the rest it hands to the system as it lies.
enum class readT : uint8_t { whole, wholeIfRoom, headerAndRecords };

// An input: its role, the most bytes it may hold, and how much of it the program reads.
struct inputS {
  roleT role;
  LONGLONG cbMost;
  readT read;
};

struct planS {
  bool fPaths[3];   // by role: the paths the operation takes
  inputS input[3];
  ULONG cntInputs;
  roleT output;     // none: the operation makes no file
  bool fStatusNew;  // NEW's status record is read
};

planS planF(operationT operationP) {
  constexpr roleT n = roleT::fileNew, o = roleT::fileOld, d = roleT::fileDelta;
  switch (operationP) {
    case operationT::makeDelta:
      return {{true, true, true},
              {{n, cbFileMost, readT::whole}, {o, cbFileMost, readT::whole}},
              2, d, true};
    case operationT::rebuild:
      return {{true, true, true},
              {{o, cbFileMost, readT::wholeIfRoom}, {d, cbDeltaMost, readT::headerAndRecords}},
              2, n, false};
    case operationT::check:
      return {{true, true, true},
              {{d, cbDeltaMost, readT::whole}, {o, cbFileMost, readT::whole},
               {n, cbFileMost, readT::whole}},
              3, roleT::none, true};
    case operationT::verify:
      return {{false, true, true},
              {{d, cbDeltaMost, readT::whole}, {o, cbFileMost, readT::whole}},
              2, roleT::none, false};
    case operationT::info:
      break;
  }
  return {{false, false, true}, {{d, cbDeltaMost, readT::headerAndRecords}}, 1, roleT::none,
          false};
}

outcomeS outcomeF(outcomeT kindP, roleT roleP, const preparedS& preparedP) {
  outcomeS o;
  o.kind = kindP;
  o.role = roleP;
  o.pbPath = preparedP.pathF(roleP);
  return o;
}

// A read that failed: for want of memory, or for another reason the code tells.
outcomeS readFailedF(APIRET rcP, roleT roleP, const preparedS& preparedP) {
  outcomeS o = outcomeF(
      rcP == ERROR_NOT_ENOUGH_MEMORY ? outcomeT::noMemory : outcomeT::cannotRead, roleP, preparedP);
  o.rc = rcP;
  return o;
}

// The three path copies, made through one builder in argument order. They keep their case:
// the file systems here tell upper from lower case, so a lower-cased name is another file.
bool copyPathsF(preparedS& preparedP, const planS& planP, const char* (&pbArgP)[3]) {
  // A path longer than the system takes names no file: it is refused as such before any copy,
  // in time that its length bounds. The output's is told as the write would tell it.
  for (int i = 0; i < 3; ++i) {
    if (!planP.fPaths[i] || !pbArgP[i] || strnlen(pbArgP[i], cbPathMost) < cbPathMost) continue;
    outcomeS o;
    o.role = static_cast<roleT>(i);
    o.pbPath = pbArgP[i];
    o.kind = o.role == planP.output ? outcomeT::cannotWrite : outcomeT::notFound;
    if (o.kind == outcomeT::cannotWrite) o.rc = ERROR_FILENAME_EXCED_RANGE;
    preparedP.outcomes.addF(o);
  }
  if (!preparedP.outcomes.okF()) return false;
  stringC s;
  for (int i = 0; i < 3; ++i)
    if (planP.fPaths[i]) s.appendF(pbArgP[i]).extractF(preparedP.copy[i].pb).clearF();
  for (int i = 0; i < 3; ++i)
    if (planP.fPaths[i] && !*preparedP.copy[i].pb)
      preparedP.outcomes.addF({outcomeT::pathMissing, static_cast<roleT>(i)});
  return preparedP.outcomes.okF();
}

bool fGivenF(const prepareHowS& howP, roleT roleP) {
  return howP.apbGiven[static_cast<int>(roleP)] != nullptr;
}

// What has a name that is no regular file: FILE_DIRECTORY, FILE_SYSTEM (a device, pipe or
// socket) or 0 when nothing does, for faces that say which.
ULONG attrFoundF(const char* pbPathP) {
  FILESTATUS3 info{};
  if (DosQueryPathInfo(pbPathP, FIL_STANDARD, &info, sizeof info)) return 0;
  return info.attrFile & (FILE_DIRECTORY | FILE_SYSTEM);
}

bool presentF(preparedS& preparedP, const planS& planP, const prepareHowS& howP) {
  for (ULONG i = 0; i < planP.cntInputs; ++i) {
    const roleT role = planP.input[i].role;
    if (fGivenF(howP, role) || diskGlobal.fileExistsF(preparedP.pathF(role))) continue;
    outcomeS o = outcomeF(outcomeT::notFound, role, preparedP);
    o.attrFound = attrFoundF(o.pbPath);
    preparedP.outcomes.addF(o);
  }
  if (planP.output == roleT::none || howP.fOutputStream) return preparedP.outcomes.okF();
  const char* pbOutput = preparedP.pathF(planP.output);
  if (!howP.fReplace && diskGlobal.fileExistsF(pbOutput)) {
    preparedP.outcomes.addF(outcomeF(outcomeT::outputExists, planP.output, preparedP));
  } else if (const APIRET rc = DosQueryOutputDirF(pbOutput)) {
    // Judged before anything is read: the work would be lost at its end. The error log keeps
    // a line for it, as for an output whose write failed.
    logFailedCallF("DosQueryOutputDirF", rc, pbOutput);
    outcomeS o = outcomeF(outcomeT::cannotWrite, planP.output, preparedP);
    o.rc = rc;
    if (howP.fPlaceLate)
      preparedP.place = o;
    else
      preparedP.outcomes.addF(o);
  }
  return preparedP.outcomes.okF();
}

// What the first bytes of a delta of cbDeltaP bytes, open as deltaP, say of it; fills abHeadP
// with them.
APIRET judgeHeadF(deltaFormat::readingS& readingP, byteT (&abHeadP)[deltaFormat::offRecordsV3],
                  const fileViewC& deltaP, LONGLONG cbDeltaP) {
  ULONG cbHead = 0;
  if (const APIRET rc = deltaP.readHeadF(abHeadP, sizeof abHeadP, cbHead)) return rc;
  readingP = deltaFormat::readHeaderF(abHeadP, cbHead, static_cast<uint64_t>(cbDeltaP));
  return NO_ERROR;
}

// An empty file cannot be read whole, and one beyond what the format can address cannot be
// used; both are refused before anything is read. Sizes are taken whole, never truncated. A
// delta refused for its size carries what its first bytes say, for faces that tell that first.
// Each input is opened here, once, for everything the preparation and the call ask of it.
bool sizesF(preparedS& preparedP, const planS& planP, const prepareHowS& howP,
            LONGLONG (&acbP)[3]) {
  for (ULONG i = 0; i < planP.cntInputs; ++i) {
    const inputS& input = planP.input[i];
    const char* pbFile = preparedP.pathF(input.role);
    const bool fGiven = fGivenF(howP, input.role);
    // Bytes given are counted in 64 bits: past the limit their count is all that matters.
    LONGLONG cbFile = fGiven ? static_cast<LONGLONG>(howP.acbGiven[static_cast<int>(input.role)]) : 0;
    APIRET rc = NO_ERROR;
    if (!fGiven) rc = preparedP.input[static_cast<int>(input.role)].openOnlyF(pbFile, cbFile);
    if (rc) {
      preparedP.outcomes.addF(readFailedF(rc, input.role, preparedP));
      continue;
    }
    acbP[static_cast<int>(input.role)] = cbFile;
    if (cbFile != 0 && cbFile <= input.cbMost) continue;
    outcomeS o = outcomeF(cbFile ? outcomeT::inputTooLarge : outcomeT::emptyInput, input.role,
                          preparedP);
    o.cb = static_cast<uint64_t>(cbFile);
    if (cbFile) o.cbMost = static_cast<uint64_t>(input.cbMost);
    if (input.role == roleT::fileDelta) {
      deltaFormat::readingS reading = deltaFormat::readHeaderF(nullptr, 0, 0);
      byteT abHead[deltaFormat::offRecordsV3];
      if (fGiven)
        reading = deltaFormat::readHeaderF(howP.apbGiven[2],
                                           std::min<uint64_t>(cbFile, sizeof abHead),
                                           static_cast<uint64_t>(cbFile));
      else if (cbFile && judgeHeadF(reading, abHead, preparedP.inputF(input.role), cbFile))
        reading = {};
      const outcomeS verdict = outcomeOfReadingF(reading, pbFile, false, 0, nullptr);
      o.refusal = verdict.refusal;
      o.check = verdict.check;
      o.version = verdict.version;
      o.iRecord = verdict.iRecord;
      o.cntRecords = verdict.cntRecords;
    }
    preparedP.outcomes.addF(o);
  }
  return preparedP.outcomes.okF();
}

}  // namespace

void prepareF(preparedS& preparedP, operationT operationP, const char* pbNewFileP,
              const char* pbOldFileP, const char* pbDeltaFileP, const prepareHowS& howP) {
  preparedP.operation = operationP;
  const planS plan = planF(operationP);
  const char* pbArg[3] = {pbNewFileP, pbOldFileP, pbDeltaFileP};
  if (!copyPathsF(preparedP, plan, pbArg) || !presentF(preparedP, plan, howP)) return;
  LONGLONG acbFile[3] = {0, 0, 0};
  if (!sizesF(preparedP, plan, howP, acbFile)) return;

  // A delta is judged by its first bytes and its size before it is read, as the applier would
  // judge it: a file that is no delta, or one made from another OLD file, is not read.
  const bool fDelta = operationP != operationT::makeDelta;
  const bool fOld = plan.fPaths[static_cast<int>(roleT::fileOld)];
  const char* pbDelta = preparedP.pathF(roleT::fileDelta);
  const char* pbOld = fOld ? preparedP.pathF(roleT::fileOld) : nullptr;
  const LONGLONG cbOld = acbFile[static_cast<int>(roleT::fileOld)];
  ULONG cbDeltaRead = 0;
  if (fDelta) {
    const LONGLONG cbDelta = acbFile[static_cast<int>(roleT::fileDelta)];
    deltaFormat::readingS reading;
    byteT abHead[deltaFormat::offRecordsV3];
    if (fGivenF(howP, roleT::fileDelta)) {
      reading = deltaFormat::readHeaderF(howP.apbGiven[2],
                                         std::min<uint64_t>(cbDelta, sizeof abHead),
                                         static_cast<uint64_t>(cbDelta));
    } else if (const APIRET rc =
                   judgeHeadF(reading, abHead, preparedP.inputF(roleT::fileDelta), cbDelta)) {
      preparedP.outcomes.addF(readFailedF(rc, roleT::fileDelta, preparedP));
      return;
    }
    // An OLD size beyond 32 bits cannot be the delta's: it has been refused before.
    const outcomeS verdict =
        outcomeOfReadingF(reading, pbDelta, fOld, static_cast<uint64_t>(cbOld), pbOld);
    if (!verdict.okF()) {
      preparedP.outcomes.addF(verdict);
      return;
    }
    // What the program reads itself: the header and the records.
    cbDeltaRead = static_cast<ULONG>(cbDelta - static_cast<LONGLONG>(reading.view.cbPool));
  }

  for (ULONG i = 0; i < plan.cntInputs; ++i) {
    const inputS& input = plan.input[i];
    const ULONG cbRead = input.read == readT::whole         ? fileViewC::cbReadWhole
                         : input.read == readT::wholeIfRoom ? fileViewC::cbReadWholeIfRoom
                                                            : cbDeltaRead;
    if (fGivenF(howP, input.role)) {
      const int i = static_cast<int>(input.role);
      preparedP.input[i].borrowF(howP.apbGiven[i], static_cast<ULONG>(howP.acbGiven[i]));
      continue;
    }
    if (const APIRET rc = preparedP.input[static_cast<int>(input.role)].readF(cbRead)) {
      preparedP.outcomes.addF(readFailedF(rc, input.role, preparedP));
      return;
    }
  }

  if (fDelta) {
    // Judged as the applier judges a delta in memory, from the header and the records alone.
    const fileViewC& delta = preparedP.inputF(roleT::fileDelta);
    preparedP.reading = deltaFormat::readF(delta.pbRead, delta.cbRead, delta.cb);
    // The checksum trailer lies at the end of the pool, read from the file when the pool is not.
    if (preparedP.reading.refusal == deltaFormat::refusalT::none && !preparedP.reading.view.pbPool) {
      byteT abTail[deltaFormat::cbTrailer];
      const ULONG cbTail = deltaFormat::cbTailF(preparedP.reading.view);
      if (const APIRET rc = delta.readAtF(abTail, cbTail, delta.cb - cbTail)) {
        preparedP.outcomes.addF(readFailedF(rc, roleT::fileDelta, preparedP));
        return;
      }
      deltaFormat::judgeTrailerF(preparedP.reading, abTail);
    }
    const outcomeS verdict = outcomeOfReadingF(
        preparedP.reading, pbDelta, fOld,
        fOld ? preparedP.inputF(roleT::fileOld).cb : 0, pbOld);
    if (!verdict.okF()) {
      preparedP.outcomes.addF(verdict);
      return;
    }
  }

  if (operationP == operationT::makeDelta) {
    const fileViewC& newBytes = preparedP.inputF(roleT::fileNew);
    const fileViewC& oldBytes = preparedP.inputF(roleT::fileOld);
    if (newBytes.cbRead == oldBytes.cbRead &&
        !std::memcmp(newBytes.pbRead, oldBytes.pbRead, newBytes.cbRead)) {
      outcomeS o = outcomeF(outcomeT::sameFiles, roleT::fileNew, preparedP);
      o.pbPathOther = pbOld;
      preparedP.outcomes.addF(o);
      return;
    }
  }

  if (plan.fStatusNew && fGivenF(howP, roleT::fileNew)) {
    preparedP.statusNew = FILESTATUS3{};
    preparedP.statusNew.cbFile = preparedP.inputF(roleT::fileNew).cb;
  } else if (plan.fStatusNew) {
    FILESTATUS3 info{};
    if (const APIRET rc = preparedP.inputF(roleT::fileNew).statusF(info)) {
      preparedP.outcomes.addF(readFailedF(rc, roleT::fileNew, preparedP));
      return;
    }
    preparedP.statusNew = info;
  }
}
