// The two operations that callers reach: make a delta file from a NEW and an OLD file, and
// rebuild the NEW file from the OLD file and a delta file. Everything a user can cause is a
// condition in the flag word with its message; no refusal creates or changes a file.
#include <cstring>

#include "base/check.h"
#include "base/newdel.h"
#include "base/string.h"
#include "delta/applier.h"
#include "delta/builder.h"
#include "files/files.h"
#include "files/output.h"
#include "interface/flags.h"
#include "vlmcore.h"

namespace {

// Positions in the format are signed 32-bit, so NEW and OLD stay below 2^31 bytes; a delta's
// size must fit its 32-bit count.
constexpr LONGLONG cbFileMost = 0x7FFFFFFFLL;
constexpr LONGLONG cbDeltaMost = 0xFFFFFFFFLL;

// A byte block owned by one local; given back when the local goes.
class blockC {
 public:
  blockC() = default;
  ~blockC() {
    if (pb) deleteF(pb);
  }
  blockC(const blockC&) = delete;
  blockC& operator=(const blockC&) = delete;
  const char* textF() const { return reinterpret_cast<const char*>(pb); }

  byteT* pb = nullptr;
};

// One user message: its pieces appended in a builder of its own, in decimal.
class messageC : public blockC {
 public:
  template <typename... T>
  explicit messageC(const T&... pieceP) {
    stringC s;
    s.radixF(10);
    (s.appendF(pieceP), ...);
    s.extractF(pb);
  }
};

void noteF(ULONG& flagsP, ULONG fQuietP, bool fConditionP, const messageC& messageP) {
  flagF(&flagsP, 0, fQuietP, fConditionP ? 1 : 0, messageP.pb);
}

void tellF(ULONG fQuietP, const messageC& messageP) { ::tellF(fQuietP, messageP.pb); }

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

// An empty file cannot be read whole, and one beyond what the format can address cannot be
// used; both are refused before anything is read. Sizes are taken whole, never truncated.
void noteSizeF(ULONG& flagsP, ULONG fQuietP, const char* pbFileP, LONGLONG cbMostP) {
  LONGLONG cbFile;
  {
    fileInC fi(pbFileP);
    cbFile = fi.cbFileLF();
  }
  noteF(flagsP, fQuietP, cbFile == 0, messageC("\r\nFile \"", pbFileP, "\" is empty."));
  noteF(flagsP, fQuietP, cbFile > cbMostP,
        messageC("\r\nFile \"", pbFileP, "\" is too large: the limit is ",
                 static_cast<ULONG>(cbMostP), " bytes."));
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

ULONG makeDeltaF(const char* pbNewFileP, const char* pbOldFileP, const char* pbDeltaFileP,
                 ULONG authorIdP, ULONG fQuietP) {
  ULONG flags = 0;
  blockC copy[3];
  copyPathsF(copy, pbNewFileP, pbOldFileP, pbDeltaFileP);
  const char* pbNewFile = copy[0].textF();
  const char* pbOldFile = copy[1].textF();
  const char* pbDeltaFile = copy[2].textF();

  noteArgumentsF(flags, fQuietP, copy);
  if (flags) {
    tellF(fQuietP, messageC("\r\nNothing has been done."));
    return flags;
  }

  noteAbsentF(flags, fQuietP, pbNewFile);
  noteAbsentF(flags, fQuietP, pbOldFile);
  notePresentF(flags, fQuietP, pbDeltaFile);
  if (flags) return flags;

  noteSizeF(flags, fQuietP, pbNewFile, cbFileMost);
  noteSizeF(flags, fQuietP, pbOldFile, cbFileMost);
  if (flags) return flags;

  blockC newBytes, oldBytes;
  ULONG cbNew = 0, cbOld = 0;
  pbFromFileF(newBytes.pb, cbNew, pbNewFile);
  pbFromFileF(oldBytes.pb, cbOld, pbOldFile);

  noteF(flags, fQuietP, cbNew == cbOld && !std::memcmp(newBytes.pb, oldBytes.pb, cbNew),
        messageC("\r\nFiles \"", pbNewFile, "\" and \"", pbOldFile, "\" contain the same data."));
  if (flags) return flags;

  FILESTATUS3* pInfo = nullptr;
  {
    fileInC fi(pbNewFile);
    fi.pInfoF(pInfo);
  }
  blockC delta;
  ULONG cbDelta = 0;
  deltaFromPBF(delta.pb, cbDelta, newBytes.pb, cbNew, *pInfo, oldBytes.pb, cbOld, authorIdP);
  deleteF(pInfo);

  // No line break in front: the countdown's closing line left the cursor at its start.
  tellF(fQuietP, differenceF("", cbNew, cbDelta, " bytes were eliminated."));

  APIRET rc;
  {
    fileNewC fo(pbDeltaFile);
    rc = fo.writeF(delta.pb, cbDelta);
    if (!rc) rc = fo.placeF();
  }
  noteWriteF(flags, fQuietP, rc, pbDeltaFile);
  if (flags) return flags;

  deleteF(delta.pb);
  tellF(fQuietP, messageC("\r\nDelta file \"", pbDeltaFile, "\" has been constructed.\r\n"));
  return flags;
}

ULONG rebuildF(const char* pbNewFileP, const char* pbOldFileP, const char* pbDeltaFileP,
               ULONG fQuietP) {
  ULONG flags = 0;
  blockC copy[3];
  copyPathsF(copy, pbNewFileP, pbOldFileP, pbDeltaFileP);
  const char* pbNewFile = copy[0].textF();
  const char* pbOldFile = copy[1].textF();
  const char* pbDeltaFile = copy[2].textF();

  noteArgumentsF(flags, fQuietP, copy);
  if (flags) {
    tellF(fQuietP, messageC("\r\nNothing has been done."));
    return flags;
  }

  noteAbsentF(flags, fQuietP, pbOldFile);
  noteAbsentF(flags, fQuietP, pbDeltaFile);
  notePresentF(flags, fQuietP, pbNewFile);
  if (flags) return flags;

  noteSizeF(flags, fQuietP, pbOldFile, cbFileMost);
  noteSizeF(flags, fQuietP, pbDeltaFile, cbDeltaMost);
  if (flags) return flags;

  blockC oldBytes, deltaBytes;
  ULONG cbOld = 0, cbDelta = 0;
  pbFromFileF(oldBytes.pb, cbOld, pbOldFile);
  pbFromFileF(deltaBytes.pb, cbDelta, pbDeltaFile);

  blockC newBytes;
  ULONG cbNew = 0;
  FILESTATUS3 info{};
  ULONG authorId = 0;
  ULONG fOldFormat = 0;
  newFromDeltaF(flags, 0, fQuietP, newBytes.pb, cbNew, info, authorId, oldBytes.pb, cbOld,
                deltaBytes.pb, cbDelta, copy[2].pb, fOldFormat);
  if (flags) {
    tellF(fQuietP, messageC("\r\nNothing has been done."));
    return flags;
  }

  tellF(fQuietP, differenceF("\r\n", cbNew, cbDelta, " bytes were recovered."));

  // The status record goes onto the file this call wrote, before it has its name, so it can
  // never land on another file. A record that does not fit the rebuilt bytes is not used.
  APIRET rc;
  APIRET rcInfo = NO_ERROR;
  {
    fileNewC fo(pbNewFile);
    rc = fo.writeF(newBytes.pb, cbNew);
    if (!rc && !fOldFormat) rcInfo = info.cbFile == cbNew ? fo.infoF(info) : ERROR_INVALID_PARAMETER;
    if (!rc) rc = fo.placeF();
  }
  noteWriteF(flags, fQuietP, rc, pbNewFile);
  if (flags) return flags;

  deleteF(newBytes.pb);
  tellF(fQuietP, messageC("\r\nNew file \"", pbNewFile, "\" has been constructed.\r\n"));
  if (fOldFormat)
    tellF(fQuietP, messageC("\r\nFile date was not restored.  (Delta file was an old format.)\r\n"));
  else if (rcInfo)
    tellF(fQuietP, messageC("\r\nFile date was not restored.  (The date record in the delta file "
                            "does not fit the new file.)\r\n"));
  return flags;
}

}  // namespace

extern "C" uint32_t vlmGetDeltaF(const char* pbNewFileP, const char* pbOldFileP,
                                 const char* pbDeltaFileP, uint32_t authorIdP, uint32_t fQuietP) {
  ULONG flags = makeDeltaF(pbNewFileP, pbOldFileP, pbDeltaFileP, authorIdP, fQuietP);
  VioFlushF();
  return flags;
}

extern "C" uint32_t vlmGetNewF(const char* pbNewFileP, const char* pbOldFileP,
                               const char* pbDeltaFileP, uint32_t fQuietP) {
  ULONG flags = rebuildF(pbNewFileP, pbOldFileP, pbDeltaFileP, fQuietP);
  VioFlushF();
  return flags;
}
