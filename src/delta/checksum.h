// The checksum trailer's hash (XXH3, 128 bits, in its canonical byte order) over OLD and NEW:
// the builder writes it, every rebuild checks it. Bytes that may lie in a view of a file are
// copied through the system a block at a time before the program reads them, so that a file
// that shrinks under the view is a code, never the end of the process.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/newdel.h"
#include "delta/applier.h"
#include "delta/format.h"
#include "os2/os2.h"

struct digestS {
  uint8_t ab[deltaFormat::cbTrailerHash]{};
  bool operator==(const digestS&) const = default;
};

// A hash fed in parts; its state lives in the object, not on the heap.
class hasherC {
 public:
  hasherC();
  hasherC(const hasherC&) = delete;
  hasherC& operator=(const hasherC&) = delete;
  void addF(const byteT* pbP, size_t cbP);
  digestS digestF() const;

 private:
  alignas(64) unsigned char abState[640];
};

// The hash of bytes in the program's own memory.
digestS digestOfF(const byteT* pbP, size_t cbP);

// The hash of cbP bytes that readP(pbTo, cb, off) copies, a block at a time, from where the
// program may not read them itself (a file under a view, a file being written): 0 with digestP
// set, or the first code readP gives; ERROR_NOT_ENOUGH_MEMORY when no block can be had.
template <typename ReadF>
APIRET digestByReadsF(digestS& digestP, ULONG cbP, ReadF readP) {
  constexpr ULONG cbBlockMost = 256 * 1024;
  const ULONG cbBlock = cbP < cbBlockMost ? cbP : cbBlockMost;
  byteT* pbBlock = nullptr;
  if (cbBlock && newSoftF(pbBlock, cbBlock)) return ERROR_NOT_ENOUGH_MEMORY;
  hasherC hasher;
  APIRET rc = NO_ERROR;
  for (ULONG ib = 0; ib < cbP && !rc; ib += cbBlock) {
    const ULONG cb = cbP - ib < cbBlock ? cbP - ib : cbBlock;
    rc = readP(pbBlock, cb, ib);
    if (!rc) hasher.addF(pbBlock, cb);
  }
  if (pbBlock) deleteF(pbBlock);
  if (!rc) digestP = hasher.digestF();
  return rc;
}

// The trailer of a delta made from OLD and NEW in the program's own memory. With two threads
// or more allowed, large inputs are hashed at once, each on a thread.
deltaFormat::trailerS trailerOfF(const byteT* pbOldP, ULONG cbOldP, const byteT* pbNewP,
                                 ULONG cbNewP, ULONG cntThreadsP = 1);

// Whether a hash the trailer holds is digestP.
inline bool sameHashF(const uint8_t (&abP)[deltaFormat::cbTrailerHash], const digestS& digestP) {
  return std::memcmp(abP, digestP.ab, deltaFormat::cbTrailerHash) == 0;
}

// NEW's pieces hashed on their way to the next sink: they are copied through the system into a
// block of the sink's own, hashed there, and the block is what the next sink takes. A piece
// that cannot be copied stops the applier, with the code in rc.
class hashingSinkC final : public pieceSinkC {
 public:
  explicit hashingSinkC(pieceSinkC& nextP) : next(nextP) {}
  ~hashingSinkC();
  hashingSinkC(const hashingSinkC&) = delete;
  hashingSinkC& operator=(const hashingSinkC&) = delete;
  bool beginF(ULONG cbNewP) override;
  bool takeF(const PIECE* aPieceP, ULONG cntPiecesP) override;
  digestS digestF() const { return hasher.digestF(); }

  pieceSinkC& next;
  APIRET rc = NO_ERROR;

 private:
  bool flushF(const PIECE* aPieceP, ULONG cntPiecesP, ULONG cbP);

  hasherC hasher;
  byteT* pbBlock = nullptr;
  ULONG cbBlock = 0;
};
