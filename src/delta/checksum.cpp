/*
 * Hashes OLD and NEW with 128-bit XXH3, either as whole buffers for a trailer or piece by piece
 * while NEW passes to another sink. The sink needs beginF before takeF, because beginF allocates
 * the block through which takeF's groups are copied, hashed and handed on. Its digest covers only
 * what has been flushed so far, so it stands for NEW only after the last takeF.
 */
#include "delta/checksum.h"

#include <algorithm>
#include <cstring>
#include <new>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace {

// hasherC builds the library's state inside abState, so these bounds must match that array's size
// and alignment.
static_assert(sizeof(XXH3_state_t) <= 640 && alignof(XXH3_state_t) <= 64);

// Bytes of a view are copied and hashed in blocks of this size, small enough to stay in the
// processor's cache between the copy and the hash.
constexpr ULONG cbCopyBlock = 256 * 1024;

XXH3_state_t* stateF(unsigned char* pbP) { return std::launder(reinterpret_cast<XXH3_state_t*>(pbP)); }

digestS digestFromF(XXH128_hash_t hashP) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hashP);
  digestS d;
  static_assert(sizeof canonical.digest == sizeof d.ab);
  std::memcpy(d.ab, canonical.digest, sizeof d.ab);
  return d;
}

}  // namespace

hasherC::hasherC() {
  XXH3_state_t* p = new (abState) XXH3_state_t;
  // The reset reads fields of the state, so raw memory must be initialised first.
  XXH3_INITSTATE(p);
  XXH3_128bits_reset(p);
}

void hasherC::addF(const byteT* pbP, size_t cbP) {
  XXH3_128bits_update(stateF(abState), pbP, cbP);
}

digestS hasherC::digestF() const {
  return digestFromF(XXH3_128bits_digest(stateF(const_cast<unsigned char*>(abState))));
}

digestS digestOfF(const byteT* pbP, size_t cbP) { return digestFromF(XXH3_128bits(pbP, cbP)); }

deltaFormat::trailerS trailerOfF(const byteT* pbOldP, ULONG cbOldP, const byteT* pbNewP,
                                 ULONG cbNewP, ULONG cntThreadsP) {
  // Below this each, a thread costs about what it saves.
  constexpr ULONG cbThreadedMin = ULONG{4} << 20;
  deltaFormat::trailerS t{};
  digestS old, fresh;
  // The smaller input decides: 100 MiB against 3 MiB stays on this thread.
  if (cntThreadsP > 1 && std::min(cbOldP, cbNewP) >= cbThreadedMin) {
    DosRunParallelF(2, [&](ULONG tP) {
      if (tP) fresh = digestOfF(pbNewP, cbNewP);
      else old = digestOfF(pbOldP, cbOldP);
    });
  } else {
    old = digestOfF(pbOldP, cbOldP);
    fresh = digestOfF(pbNewP, cbNewP);
  }
  std::memcpy(t.abOldHash, old.ab, sizeof t.abOldHash);
  std::memcpy(t.abNewHash, fresh.ab, sizeof t.abNewHash);
  t.cbNew = cbNewP;
  return t;
}

hashingSinkC::~hashingSinkC() {
  if (pbBlock) deleteF(pbBlock);
}

bool hashingSinkC::beginF(ULONG cbNewP) {
  cbBlock = std::min(cbNewP, cbCopyBlock);
  if (cbBlock && newSoftF(pbBlock, cbBlock)) return false;
  return next.beginF(cbNewP);
}

bool hashingSinkC::flushF(const PIECE* aPieceP, ULONG cntPiecesP, ULONG cbP) {
  // takeF ends with an empty flush when its last piece exactly filled the block.
  if (!cbP) return true;
  if ((rc = DosCopyGatherF(aPieceP, cntPiecesP, pbBlock))) return false;
  hasher.addF(pbBlock, cbP);
  // The next flush overwrites the block, so the next sink must be done with these bytes when takeF
  // returns.
  const PIECE piece = {pbBlock, cbP};
  return next.takeF(&piece, 1);
}

bool hashingSinkC::takeF(const PIECE* aPieceP, ULONG cntPiecesP) {
  // The pieces in groups that fill the block; a piece larger than what is left is split.
  constexpr ULONG cntGroup = 1024;
  PIECE aGroup[cntGroup];
  ULONG cnt = 0, cb = 0;
  for (ULONG i = 0; i < cntPiecesP; ++i) {
    const byteT* pb = static_cast<const byteT*>(aPieceP[i].pb);
    ULONG cbLeft = aPieceP[i].cb;
    while (cbLeft) {
      const ULONG cbTake = std::min(cbLeft, cbBlock - cb);
      aGroup[cnt++] = {pb, cbTake};
      cb += cbTake;
      pb += cbTake;
      cbLeft -= cbTake;
      // With a 256 KiB block, pieces of 200 and 100 KiB flush 256 here and 44 at the end.
      if (cb == cbBlock || cnt == cntGroup) {
        if (!flushF(aGroup, cnt, cb)) return false;
        cnt = cb = 0;
      }
    }
  }
  return flushF(aGroup, cnt, cb);
}
