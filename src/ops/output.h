// Safe output: a new file gets all of its bytes or does not appear at all.
//
// The bytes go to a file with no name yet in the target's directory; it is flushed to disk and
// only then given the target name, and only if that name is still free. So an existing file is
// never replaced or appended to, even one that appears after the caller tested the name, and
// no partial file is ever left under the name. A file that was never placed vanishes when the
// object is destroyed.
#pragma once

#include "base/newdel.h"
#include "delta/applier.h"
#include "delta/checksum.h"
#include "files/files.h"
#include "os2/os2.h"

class fileNewC {
 public:
  // pbNameP must stay valid for the life of the object. Opens nothing.
  explicit fileNewC(const char* pbNameP);
  // Closes the handle; a file not placed is removed with it.
  ~fileNewC();
  fileNewC(const fileNewC&) = delete;
  fileNewC& operator=(const fileNewC&) = delete;

  // The first write creates the unnamed file; each writes its bytes after those written
  // before. 0 when every byte is written; otherwise the system's code (ERROR_DISK_FULL for a
  // short write, ERROR_HANDLE_EOF for a piece of a view whose file has shrunk), and the file
  // is not to be placed.
  APIRET writeF(const byteT* pbFromP, ULONG cbFromP);
  // The pieces' bytes one after the other, in one gathered write.
  APIRET writeF(const PIECE* aPieceP, ULONG cntPiecesP);
  // Sets the status record on the written file, before it has a name: dates, times and
  // attributes from infoP, the allocated size from the file itself. A read-only attribute is
  // set last. 0 when set; otherwise the system's code, and the file keeps the dates that
  // writing gave it.
  APIRET setStatusF(const FILESTATUS3& infoP);
  // Flushes the file to disk, gives it its name and flushes its directory (a failure of that
  // last flush is only logged). 0 when the file is in place;
  // ERROR_FILE_EXISTS when the name has been taken meanwhile; otherwise the system's code.
  // fReplaceP: a file of the name is replaced, in one step (never a directory).
  APIRET placeF(bool fReplaceP = false);

  // User-facing reason for a code from the three operations above, for messages.
  static const char* reasonF(APIRET rcP);

  const char* pbName;
  HFILE hfi;      // 0 while nothing is open
  ULONG fPlaced;

 private:
  // Written, and started on their way to the disk: the flush before the name waits for less.
  ULONG cbWritten = 0, cbAhead = 0;
};

// The rebuild's sink: NEW's pieces go to the file in gathered writes, their bytes never copied
// into the program. A failed write stops the applier, with the system's code in rc.
class fileSinkC final : public pieceSinkC {
 public:
  explicit fileSinkC(fileNewC& foP) : fo(foP) {}
  bool beginF(ULONG) override { return true; }
  bool takeF(const PIECE* aPieceP, ULONG cntPiecesP) override {
    rc = fo.writeF(aPieceP, cntPiecesP);
    return rc == NO_ERROR;
  }

  fileNewC& fo;
  APIRET rc = NO_ERROR;
};

// The rebuild's NEW, put together in a block of the program's own from OLD's and the delta's
// files, and passed on a block at a time to the next sink (the file's, or a stream). NEW's pieces
// come from the applier as addresses in the two inputs' views; their bytes are read from the
// files at the same offsets, never through the views, so that a file that shrinks is a code and
// never the end of the process. Each input is read through a window of its own, so that the
// many short pieces of a delta cost a copy each rather than a system call; a piece that lies
// outside the window loads it again, the more bytes the more the last load served. NEW is hashed
// in the block, on its way, when fHashP. A read that fails stops the applier, with the code in
// rc and the input in pFailed; one that falls short of the file is rcFileChanged.
class readingSinkC final : public pieceSinkC {
 public:
  readingSinkC(const fileViewC& oldP, const fileViewC& deltaP, pieceSinkC& nextP, bool fHashP);
  ~readingSinkC();
  readingSinkC(const readingSinkC&) = delete;
  readingSinkC& operator=(const readingSinkC&) = delete;
  // false, with rc ERROR_NOT_ENOUGH_MEMORY, when the blocks cannot be had.
  bool beginF(ULONG cbNewP) override;
  // The pieces' bytes go on before it returns: the next sink has taken all it was given.
  bool takeF(const PIECE* aPieceP, ULONG cntPiecesP) override;
  digestS digestF() const { return hasher.digestF(); }

  APIRET rc = NO_ERROR;
  const fileViewC* pFailed = nullptr;

 private:
  struct windowS {
    const fileViewC* pFile;
    byteT* pb = nullptr;   // cbMost bytes
    ULONG cbMost = 0;
    ULONG off = 0, cb = 0;   // the file's bytes it holds
    ULONG cbServed = 0;      // copied out since the last load
  };
  bool copyF(windowS& windowP, byteT* pbToP, ULONG offP, ULONG cbP);
  bool flushF();

  windowS old, delta;
  pieceSinkC& next;
  bool fHash;
  hasherC hasher;
  byteT* pbBlock = nullptr;
  ULONG cbBlock = 0, cbHeld = 0;
};
