// The exact walk on several threads (split.cpp). The walk's next position depends on its
// position alone (that plus the run found there, or plus a literal chunk), so a walk started
// anywhere in NEW is the walk from 0 as soon as both reach one same position. Each thread walks
// its own part of NEW and then on, until it lands on a position that the walk of a later part
// visited; the steps are taken from each part's walk from where the walk before it met it.
// Walks that never meet only cost repeated work: the steps are the one-thread walk's, always.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "delta/builder.h"
#include "delta/finder.h"
#include "delta/policy.h"

namespace splitWalk {

// A step of the exact walk: the NEW position of its search and the OLD position of the copy
// found there, or literalChunk for a chunk of literal bytes. It runs to the next step's
// position (the last one to NEW's end).
struct stepS {
  uint32_t p;
  int32_t source;
};
inline constexpr int32_t literalChunk = -1;

// The step of the exact walk from pP: the longest run there of builderPolicy::cbCopyMin bytes
// or more, its OLD position in sourceP, or else a chunk of literal bytes (literalChunk); the
// next step's position. A finder's std::bad_alloc passes.
inline ULONG stepF(matchFinderC& finderP, const byteT* pbNewP, ULONG cbNewP, const byteT* pbOldP,
                   ULONG pP, int32_t& sourceP) {
  const byteT* pbAt = nullptr;
  ULONG cbAt = 0;
  finderP.findF(pbAt, cbAt, pbNewP + pP, cbNewP - pP);
  if (cbAt >= builderPolicy::cbCopyMin) {
    sourceP = static_cast<int32_t>(pbAt - pbOldP);
    return pP + cbAt;
  }
  sourceP = literalChunk;
  return pP + std::min(builderPolicy::cbLiteralChunk, cbNewP - pP);
}

// The smallest part of NEW worth a thread of its own.
inline constexpr ULONG cbPartMinDefault = ULONG{256} << 10;

}  // namespace splitWalk

// The exact walk of NEW, found on up to cntThreadsP threads (this one among them), each walking
// a part of at least cbPartMinP bytes; its steps go to fnSpanP in order, a span of them at a
// time, on this thread once every thread has ended (where the parts' walks lie, not copied
// into one list). finderP must be ready for searches from several threads at once
// (matchFinderC::prepareF). progressP hears from this thread only; when its stopF asks, the
// walk ends and the result is false, with no step given. A finder's std::bad_alloc reaches the
// caller once every thread has ended.
bool splitWalkF(const std::function<void(const splitWalk::stepS*, size_t)>& fnSpanP,
                matchFinderC& finderP, const byteT* pbNewP, ULONG cbNewP, const byteT* pbOldP,
                ULONG cntThreadsP, ULONG cbPartMinP, progressC& progressP);
