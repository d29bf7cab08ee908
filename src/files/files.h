// Files and drives: file objects that open on demand, whole-file transfer, file presence,
// drive readiness and the patient open.
#pragma once

#include "base/baton.h"
#include "base/check.h"
#include "base/newdel.h"
#include "base/string.h"
#include "base/tag.h"
#include "os2/os2.h"

class fileC {
 public:
  fileC() : hfi(0), off(0) {}
  virtual ULONG openIfClosedF() = 0;
  virtual ~fileC() {}
  fileC(const fileC&) = delete;
  fileC& operator=(const fileC&) = delete;

  // What a user or the system can make fail is the caller's to judge: the size with 64 bits
  // into cbP, or a new status record into pInfoP (null on entry, filled only on success).
  // 0 when done, else the system's code; a failed input open has left its line in the log.
  APIRET sizeF(LONGLONG& cbP);
  APIRET statusF(FILESTATUS3*& pInfoP);
  void checkOffF();

  HFILE hfi;
  ULONG off;
};

class fileInC : public fileC {
 public:
  explicit fileInC(const char* pbNameP);
  ~fileInC() override;
  // 0 when the handle is open; otherwise the code of the failed open, after a line in the log.
  ULONG openIfClosedF() override;

  byteT* pbName;
};

// Reads the whole file into a new block: pbToP must be null and cbToP 0 on entry. 0 when the
// block holds every byte of the file; otherwise pbToP stays null and cbToP 0, and the result
// says why: the code of the failed open or read, ERROR_NOT_ENOUGH_MEMORY for a block the heap
// cannot give, or rcFileChanged. The callers have found the file to hold 1 byte to 4 GiB - 1.
APIRET pbFromFileF(byteT*& pbToP, ULONG& cbToP, const char* pbFileP);
// A whole input file for an operation that reads only its first bytes itself, or all of it
// where the heap has room: the rest is a view where the system allows it, whose bytes the
// program reads from the file at their offsets (readAtF) or hands to the system, and is read
// whole otherwise. The object gives the view or the block back.
class fileViewC {
 public:
  // For openF: every byte of the file is read into the program's block, none left to a view.
  static constexpr ULONG cbReadWhole = 0xFFFFFFFF;
  // Read whole when the heap has a block for it, else left to a view with nothing read: for an
  // input whose bytes the program reads here and there (a rebuild's OLD).
  static constexpr ULONG cbReadWholeIfRoom = 0xFFFFFFFE;

  fileViewC() {}
  ~fileViewC();
  fileViewC(const fileViewC&) = delete;
  fileViewC& operator=(const fileViewC&) = delete;

  // Opens pbFileP as pbFromFileF reads it, its first cbReadP bytes read into a block of the
  // program's own; a file of no more than cbReadP bytes (any file, with cbReadWhole) is read
  // whole. 0 when done; otherwise as pbFromFileF, with the object left empty. Once only.
  // The file is taken as it is at the open (device, inode, size, modification and change
  // times); one that changes before its bytes are all read is refused (rcFileChanged).
  APIRET openF(const char* pbFileP, ULONG cbReadP);
  // openF in steps, so that an input is opened once for all that is asked of it: the open, as a
  // file object opens an input, with the size (64 bits, never truncated) in cbFileP, or the
  // code of the failed open (after a line in the log) or query; then, on the open file, its
  // first bytes (readHeadF: up to cbP, their count in cbReadP) and its status record (statusF)
  // when wanted; then readF, the reads of openF, once. The file is taken as it is at the open.
  APIRET openOnlyF(const char* pbFileP, LONGLONG& cbFileP);
  APIRET readHeadF(byteT* pbToP, ULONG cbP, ULONG& cbReadP) const;
  APIRET statusF(FILESTATUS3& infoP) const;
  APIRET readF(ULONG cbReadP);
  // Instead of openF: bytes the caller holds (standard input read whole, say), neither copied
  // nor given back; they must outlive the object, and never change.
  void borrowF(const byteT* pbP, ULONG cbP) {
    pbRead = pbAll = pbP;
    cbRead = cb = cbP;
    fBorrowed = true;
  }
  // After the last use of the bytes: 0 when the file is still as it was at the open;
  // rcFileChanged when it was written, truncated or touched since, so that bytes a view handed
  // over may not be the file's.
  APIRET changedF() const;
  // cbP bytes from offset offP into pbToP, read from the file rather than through a view, so
  // that the program may read them: the view's bytes (the whole file's when it was read whole
  // or borrowed) are copied where the program holds them. rcFileChanged when the file gives
  // fewer.
  APIRET readAtF(byteT* pbToP, ULONG cbP, ULONG offP) const;

  // The bytes read into the program's own block, the first cbRead of the file (all of them
  // when it was read whole): the program may read them.
  const byteT* pbRead = nullptr;
  ULONG cbRead = 0;
  // Every byte of the file: only ever handed to the system, never read by the program (a
  // file that shrinks under a view ends a process that touches the bytes it lost).
  const byteT* pbAll = nullptr;
  ULONG cb = 0;

 private:
  byteT* pbBlock = nullptr;
  PVOID pvView = nullptr;
  HFILE hfiOpen = 0;
  LONGLONG cbOpen = 0;   // the size at the open
  bool fBorrowed = false;
};

// The file gave fewer bytes than its size, or its size left the range it was found in: it
// changed while it was read.
constexpr APIRET rcFileChanged = ERROR_HANDLE_EOF;
// Why a file could not be read, from a code of the calls above, for messages to the user:
// "reading it is not allowed", "it changed while it was read", ...
const char* readReasonF(APIRET rcP);

// The process has one, diskGlobal (startup/startup.h).
class diskC : public batonC {
 public:
  diskC() {}
  ~diskC();
  // 1 when a normal file (not a directory, device or pipe) has exactly this name and its drive
  // is usable; waits for a drive that is not ready first. "*" and "?" are characters of the
  // name: a name is the name, for inputs and outputs alike.
  ULONG fileExistsF(const char* pbFileNameP);
  // 1 when the drive named by the path's "x:" does not exist or reports a disk change; waits,
  // and asks the user, while it is not ready. Paths without a drive are not probed.
  ULONG waitIfDriveNotReadyF(const char* pbPathP);
};

// One diagnostic line in the error log, in one append: "\r\n", the calling thread's tag, then
// the pieces (texts as they are, numbers in decimal).
template <typename... T>
void logTaggedLineF(const T&... pieceP) {
  byteT* pbTag = nullptr;
  tagF(&pbTag);
  byteT* pbLine = nullptr;
  {
    stringC string;
    string.radixF(10).appendF("\r\n").appendF(pbTag);
    (string.appendF(pieceP), ...);
    string.extractF(pbLine);
  }
  errorLogF(reinterpret_cast<const char*>(pbLine));
  deleteF(pbLine);
  deleteF(pbTag);
}

// A call on a file that failed, in the error log: pbWhatP, " rc = \"", the code, "\"  pbFileNameP
// = \"", the name, "\" ". The patient open logs its failed opens with it, the safe output its
// failed opens, writes, status settings, flushes and links.
void logFailedCallF(const char* pbWhatP, APIRET rcP, const char* pbFileNameP);

// While one lives, the calling thread asks nobody to make a drive ready: an operation that the
// caller wants quiet waits for the drive as if no box could be shown.
class quietDrivesC {
 public:
  explicit quietDrivesC(ULONG fQuietP);
  ~quietDrivesC();
  quietDrivesC(const quietDrivesC&) = delete;
  quietDrivesC& operator=(const quietDrivesC&) = delete;

 private:
  bool fWas;
};

// The library's one patient open: DosOpen with size 0, attribute 0 and the given action and
// mode, retried while the drive is not ready or the open fails (8 attempts) and while the file
// is shared or the pipe busy (about a minute). Returns the last code, 0 with the handle open;
// the caller closes it. A failure leaves its lines in the error log.
APIRET openWhenReadyF(HFILE* phfP, ULONG* pulActionP, const char* pbFileNameP, ULONG openActionP,
                      ULONG openModeP);
