// The two operations that callers reach: make a delta file from a NEW and an OLD file, and
// rebuild the NEW file from the OLD file and a delta file. Everything a user can cause is a
// condition in the flag word with its message; no refusal creates or changes a file.
#include <cstring>

#include "base/newdel.h"
#include "delta/builder.h"
#include "delta/format.h"
#include "files/files.h"
#include "ops/apply.h"
#include "ops/countdown.h"
#include "ops/message.h"
#include "ops/operations.h"
#include "ops/output.h"
#include "startup/startup.h"
#include "vlmcore.h"

namespace {

// Positions in the format are signed 32-bit, so NEW and OLD stay below 2^31 bytes; a delta's
// size must fit its 32-bit count.
constexpr LONGLONG cbFileMost = 0x7FFFFFFFLL;
constexpr LONGLONG cbDeltaMost = 0xFFFFFFFFLL;

// The three path copies, made through one builder in argument order. They keep their case:
// the file systems here tell upper from lower case, so a lower-cased name is another file.
void copyPathsF(blockC (&copyP)[3], const char* pbNewFileP, const char* pbOldFileP,
                const char* pbDeltaFileP) {
  stringC s;
  const char* pbArg[3] = {pbNewFileP, pbOldFileP, pbDeltaFileP};
  for (int i = 0; i < 3; ++i) s.appendF(pbArg[i]).extractF(copyP[i].pb).clearF();
}

void noteArgumentsF(ULONG& flagsP, ULONG fQuietP, const blockC (&copyP)[3]) {
  noteF(flagsP, fQuietP, !*copyP[0].pb, messageC("\r\npbNewFileP is null or begins with a blank."));
  noteF(flagsP, fQuietP, !*copyP[1].pb, messageC("\r\npbOldFileP is null or begins with a blank."));
  noteF(flagsP, fQuietP, !*copyP[2].pb,
        messageC("\r\npbDeltaFileP is null or begins with a blank."));
}

void noteAbsentF(ULONG& flagsP, ULONG fQuietP, const char* pbFileP) {
  noteF(flagsP, fQuietP, !diskGlobal.fileExistsF(pbFileP),
        messageC("\r\nCannot find file \"", pbFileP, "\"."));
}

void notePresentF(ULONG& flagsP, ULONG fQuietP, const char* pbFileP) {
  noteF(flagsP, fQuietP, diskGlobal.fileExistsF(pbFileP) != 0,
        messageC("\r\nYou already have a file named \"", pbFileP, "\"."));
}

// A file that exists but cannot be read (no permission, no handle left, not enough memory, a
// file that changed while it was read) is a refusal naming the file and the reason.
void noteReadF(ULONG& flagsP, ULONG fQuietP, APIRET rcP, const char* pbFileP) {
  noteF(flagsP, fQuietP, rcP != NO_ERROR,
        messageC("\r\nCannot read file \"", pbFileP, "\": ", readReasonF(rcP), "."));
}

// An empty file cannot be read whole, and one beyond what the format can address cannot be
// used; both are refused before anything is read. Sizes are taken whole, never truncated.
// fUnreadableP is set when the file could not be opened or its size not learnt.
LONGLONG noteSizeF(ULONG& flagsP, ULONG fQuietP, const char* pbFileP, LONGLONG cbMostP,
                   bool& fUnreadableP) {
  LONGLONG cbFile = 0;
  APIRET rc;
  {
    fileInC fi(pbFileP);
    rc = fi.sizeF(cbFile);
  }
  noteReadF(flagsP, fQuietP, rc, pbFileP);
  if (rc) {
    fUnreadableP = true;
    return 0;
  }
  noteF(flagsP, fQuietP, cbFile == 0, messageC("\r\nFile \"", pbFileP, "\" is empty."));
  noteF(flagsP, fQuietP, cbFile > cbMostP,
        messageC("\r\nFile \"", pbFileP, "\" is too large: the limit is ",
                 static_cast<ULONG>(cbMostP), " bytes."));
  return cbFile;
}

// A delta is judged by its first bytes and its size before it is read whole, as the applier
// would judge it: a file that is no delta, or one made from another OLD file, is not read.
// Returns how many bytes its header and its records take: what the rebuild reads itself.
ULONG noteDeltaHeadF(ULONG& flagsP, ULONG fQuietP, const byteT* pbDeltaFileP, LONGLONG cbDeltaP,
                     LONGLONG cbOldP) {
  const char* pbDeltaFile = reinterpret_cast<const char*>(pbDeltaFileP);
  byteT abHead[deltaFormat::offRecordsV3];
  ULONG cbHead = 0;
  const APIRET rc = headFromFileF(abHead, sizeof abHead, cbHead, pbDeltaFile);
  noteReadF(flagsP, fQuietP, rc, pbDeltaFile);
  if (rc) return 0;
  const deltaFormat::readingS reading =
      deltaFormat::readHeaderF(abHead, cbHead, static_cast<uint64_t>(cbDeltaP));
  // An OLD size beyond 32 bits cannot be the delta's: it has been refused before.
  noteAppliedF(flagsP, 0, fQuietP, outcomeOfF(reading, static_cast<ULONG>(cbOldP)), pbDeltaFileP,
               static_cast<ULONG>(cbOldP));
  return static_cast<ULONG>(cbDeltaP - reading.view.cbPool);
}

// "cbNew - cbDelta" with its sign, which is negative when the delta is the larger.
messageC differenceF(const char* pbBeforeP, ULONG cbNewP, ULONG cbDeltaP, const char* pbAfterP) {
  if (cbNewP >= cbDeltaP) return messageC(pbBeforeP, cbNewP - cbDeltaP, pbAfterP);
  return messageC(pbBeforeP, "-", cbDeltaP - cbNewP, pbAfterP);
}

// An output that could not be put in place is a refusal, with a message naming the file.
void noteWriteF(ULONG& flagsP, ULONG fQuietP, APIRET rcP, const char* pbFileP) {
  if (rcP == ERROR_FILE_EXISTS) {
    notePresentF(flagsP, fQuietP, pbFileP);
    // The name was taken by something that fileExistsF does not count as a file.
    if (!flagsP)
      noteF(flagsP, fQuietP, true,
            messageC("\r\nCannot write file \"", pbFileP, "\": ", fileNewC::reasonF(rcP), "."));
    return;
  }
  noteF(flagsP, fQuietP, rcP != NO_ERROR,
        messageC("\r\nCannot write file \"", pbFileP, "\": ", fileNewC::reasonF(rcP), "."));
}

// The paths by their role, in argument order.
enum pathT { pathNew, pathOld, pathDelta };

// One input of an operation: which path, and the most bytes it may hold.
struct inputS {
  pathT path;
  LONGLONG cbMost;
};

// What both operations do first, each with its own inputs and output: copy the paths and check
// them, see that the two inputs exist and the output does not (in that order), check the
// inputs' sizes and open both. 0 when the inputs are ready; otherwise the flag word, with every
// message told. The inputs of make-delta are read whole; the rebuild reads only the delta's
// header and records, and hands the rest of the delta and of OLD to the system as they are.
struct preparedS {
  blockC copy[3];
  fileViewC input[2];

  const char* pathF(pathT pathP) const { return copy[pathP].textF(); }
};

ULONG prepareF(preparedS& preparedP, ULONG fQuietP, const char* pbNewFileP,
               const char* pbOldFileP, const char* pbDeltaFileP, const inputS (&inputP)[2],
               pathT outputP) {
  ULONG flags = 0;
  copyPathsF(preparedP.copy, pbNewFileP, pbOldFileP, pbDeltaFileP);
  noteArgumentsF(flags, fQuietP, preparedP.copy);
  if (flags) {
    tellF(fQuietP, messageC("\r\nNothing has been done."));
    return flags;
  }

  for (const inputS& input : inputP) noteAbsentF(flags, fQuietP, preparedP.pathF(input.path));
  notePresentF(flags, fQuietP, preparedP.pathF(outputP));
  if (flags) return flags;

  LONGLONG acbFile[2] = {0, 0};
  bool fUnreadable = false;
  for (int i = 0; i < 2; ++i)
    acbFile[i] = noteSizeF(flags, fQuietP, preparedP.pathF(inputP[i].path), inputP[i].cbMost,
                           fUnreadable);
  if (fUnreadable) tellF(fQuietP, messageC("\r\nNothing has been done."));
  if (flags) return flags;
  ULONG acbHead[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  if (inputP[1].path == pathDelta) {
    acbHead[0] = 0;
    acbHead[1] =
        noteDeltaHeadF(flags, fQuietP, preparedP.copy[pathDelta].pb, acbFile[1], acbFile[0]);
    if (flags) {
      tellF(fQuietP, messageC("\r\nNothing has been done."));
      return flags;
    }
  }

  for (int i = 0; i < 2 && !flags; ++i) {
    const char* pbFile = preparedP.pathF(inputP[i].path);
    noteReadF(flags, fQuietP, preparedP.input[i].openF(pbFile, acbHead[i]), pbFile);
  }
  if (flags) tellF(fQuietP, messageC("\r\nNothing has been done."));
  return flags;
}

// Pieces of bytes that lie elsewhere (in NEW, in OLD, in the delta's pool), written without
// copying them into the program: forEachP names them through a callback, and they go to the
// system in batches.
template <typename ForEachF>
APIRET piecesToFileF(fileNewC& foP, ForEachF forEachP) {
  constexpr ULONG cntBatch = 1024;
  PIECE aPiece[cntBatch];
  ULONG cnt = 0;
  APIRET rc = NO_ERROR;
  forEachP([&](const byteT* pbP, ULONG cbP) {
    aPiece[cnt++] = {pbP, cbP};
    if (cnt == cntBatch) {
      rc = foP.writeF(aPiece, cnt);
      cnt = 0;
    }
    return rc == NO_ERROR;
  });
  if (!rc && cnt) rc = foP.writeF(aPiece, cnt);
  return rc;
}

}  // namespace

ULONG makeDeltaF(const char* pbNewFileP, const char* pbOldFileP, const char* pbDeltaFileP,
                 ULONG authorIdP, ULONG fQuietP, const buildOptionsS& optionsP) {
  quietDrivesC quiet(fQuietP);
  preparedS prepared;
  ULONG flags = prepareF(prepared, fQuietP, pbNewFileP, pbOldFileP, pbDeltaFileP,
                         {{pathNew, cbFileMost}, {pathOld, cbFileMost}}, pathDelta);
  if (flags) return flags;
  const char* pbNewFile = prepared.pathF(pathNew);
  const char* pbOldFile = prepared.pathF(pathOld);
  const char* pbDeltaFile = prepared.pathF(pathDelta);
  const fileViewC& newBytes = prepared.input[0];
  const fileViewC& oldBytes = prepared.input[1];
  const ULONG cbNew = newBytes.cbHead;
  const ULONG cbOld = oldBytes.cbHead;

  noteF(flags, fQuietP, cbNew == cbOld && !std::memcmp(newBytes.pbHead, oldBytes.pbHead, cbNew),
        messageC("\r\nFiles \"", pbNewFile, "\" and \"", pbOldFile, "\" contain the same data."));
  if (flags) return flags;

  FILESTATUS3* pInfo = nullptr;
  APIRET rcStatus;
  {
    fileInC fi(pbNewFile);
    rcStatus = fi.statusF(pInfo);
  }
  noteReadF(flags, fQuietP, rcStatus, pbNewFile);
  if (flags) {
    tellF(fQuietP, messageC("\r\nNothing has been done."));
    return flags;
  }
  // The delta's literal bytes are NEW's: they go to the file from NEW, not through a copy.
  blockC delta;
  ULONG cbHead = 0;
  ULONG cbPool = 0;
  consoleCountdownC countdown;
  const builtT built = deltaHeadFromPBF(delta.pb, cbHead, cbPool, newBytes.pbHead, cbNew, *pInfo,
                                        oldBytes.pbHead, cbOld, authorIdP, countdown, optionsP);
  const ULONG cbDelta = cbHead + cbPool;
  deleteF(pInfo);
  // The delta's records and the index over OLD are sized by the files: a heap that cannot hold
  // them is refused as a read that runs out of memory is.
  noteF(flags, fQuietP, built == builtT::noMemory,
        messageC("\r\nCannot construct delta file \"", pbDeltaFile, "\": ",
                 readReasonF(ERROR_NOT_ENOUGH_MEMORY), "."));
  if (flags) {
    tellF(fQuietP, messageC("\r\nNothing has been done."));
    return flags;
  }

  // No line break in front: the countdown's closing line left the cursor at its start.
  tellF(fQuietP, differenceF("", cbNew, cbDelta, " bytes were eliminated."));

  APIRET rc;
  {
    fileNewC fo(pbDeltaFile);
    rc = fo.writeF(delta.pb, cbHead);
    if (!rc)
      rc = piecesToFileF(fo, [&](auto fnP) {
        forEachLiteralF(delta.pb, cbHead, newBytes.pbHead, fnP);
      });
    if (!rc) rc = fo.placeF();
  }
  noteWriteF(flags, fQuietP, rc, pbDeltaFile);
  if (flags) return flags;

  deleteF(delta.pb);
  tellF(fQuietP, messageC("\r\nDelta file \"", pbDeltaFile, "\" has been constructed.\r\n"));
  return flags;
}

namespace {

// Whether the file no longer has the size it had when it was opened as inputP.
bool changedF(const fileViewC& inputP, const char* pbFileP) {
  LONGLONG cbFile = 0;
  fileInC fi(pbFileP);
  return fi.sizeF(cbFile) != NO_ERROR || cbFile != inputP.cb;
}

ULONG rebuildF(const char* pbNewFileP, const char* pbOldFileP, const char* pbDeltaFileP,
               ULONG fQuietP) {
  quietDrivesC quiet(fQuietP);
  preparedS prepared;
  ULONG flags = prepareF(prepared, fQuietP, pbNewFileP, pbOldFileP, pbDeltaFileP,
                         {{pathOld, cbFileMost}, {pathDelta, cbDeltaMost}}, pathNew);
  if (flags) return flags;
  const char* pbNewFile = prepared.pathF(pathNew);
  const fileViewC& old = prepared.input[0];
  const fileViewC& delta = prepared.input[1];
  const ULONG cbDelta = delta.cb;

  // Judged as the applier judges a delta in memory, from the header and the records alone.
  const deltaFormat::readingS reading = deltaFormat::readF(delta.pbHead, delta.cbHead, cbDelta);
  noteAppliedF(flags, 0, fQuietP, outcomeOfF(reading, old.cb), prepared.copy[pathDelta].pb,
               old.cb);
  if (flags) {
    tellF(fQuietP, messageC("\r\nNothing has been done."));
    return flags;
  }
  const deltaFormat::viewS& view = reading.view;
  const ULONG cbNew = view.cbNew;
  FILESTATUS3 info{};
  const ULONG fOldFormat = view.pbStatus ? 0 : 1;
  if (view.pbStatus) std::memcpy(&info, view.pbStatus, deltaFormat::cbStatus);

  tellF(fQuietP, differenceF("\r\n", cbNew, cbDelta, " bytes were recovered."));

  // The status record goes onto the file this call wrote, before it has its name, so it can
  // never land on another file. A record that does not fit the rebuilt bytes is not used; the
  // file is kept all the same, and the user is told why its date is not the one recorded.
  APIRET rc;
  const char* pbWhyNoDate = nullptr;
  {
    fileNewC fo(pbNewFile);
    // NEW's bytes as they lie in OLD and in the delta's pool.
    rc = piecesToFileF(fo, [&](auto fnP) {
      forEachPieceF(view, old.pbAll, delta.pbAll + (cbDelta - view.cbPool), fnP);
    });
    if (!rc && fOldFormat) {
      pbWhyNoDate = "Delta file was an old format.";
    } else if (!rc && info.cbFile != cbNew) {
      pbWhyNoDate = "The date record in the delta file does not fit the new file.";
    } else if (!rc) {
      const APIRET rcInfo = fo.infoF(info);
      if (rcInfo == ERROR_INVALID_PARAMETER)
        pbWhyNoDate = "The date in the delta file is not a valid date.";
      else if (rcInfo)
        pbWhyNoDate = "The system did not let the date be set.";
    }
    if (!rc) rc = fo.placeF();
  }
  // The system could not read the bytes of an input: one that shrank while it was being used
  // is refused as a read that fell short of the file's size is. Otherwise the write failed.
  if (rc == ERROR_HANDLE_EOF) {
    for (int i = 0; i < 2; ++i) {
      const char* pbInput = prepared.pathF(i ? pathDelta : pathOld);
      if (!changedF(prepared.input[i], pbInput)) continue;
      noteReadF(flags, fQuietP, rcFileChanged, pbInput);
      tellF(fQuietP, messageC("\r\nNothing has been done."));
      return flags;
    }
  }
  noteWriteF(flags, fQuietP, rc, pbNewFile);
  if (flags) return flags;

  tellF(fQuietP, messageC("\r\nNew file \"", pbNewFile, "\" has been constructed.\r\n"));
  if (pbWhyNoDate)
    tellF(fQuietP, messageC("\r\nFile date was not restored.  (", pbWhyNoDate, ")\r\n"));
  return flags;
}

}  // namespace

extern "C" uint32_t vlmGetDeltaF(const char* pbNewFileP, const char* pbOldFileP,
                                 const char* pbDeltaFileP, uint32_t authorIdP, uint32_t fQuietP) {
  ULONG flags = makeDeltaF(pbNewFileP, pbOldFileP, pbDeltaFileP, authorIdP, fQuietP, {});
  VioFlushF();
  return flags;
}

extern "C" uint32_t vlmGetNewF(const char* pbNewFileP, const char* pbOldFileP,
                               const char* pbDeltaFileP, uint32_t fQuietP) {
  ULONG flags = rebuildF(pbNewFileP, pbOldFileP, pbDeltaFileP, fQuietP);
  VioFlushF();
  return flags;
}
