// How the files layer opens files: one action and mode for each intent, in the platform's
// bits. Every open is sequential, fails on errors rather than asking, and is not inherited.
// (Outputs are made by the safe output writer, ops/output.h, and the error log by base.)
#pragma once

#include "os2/os2.h"

struct openS {
  ULONG action;
  ULONG mode;
};

namespace openFor {

inline constexpr ULONG actionExisting = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
inline constexpr ULONG modeCommon =
    OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_SEQUENTIAL | OPEN_FLAGS_NOINHERIT;

// An input read through a file object, and the probe of a drive: others may read it meanwhile,
// nobody may write it.
inline constexpr openS input = {actionExisting,
                                modeCommon | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY};
// A file read whole, or its first bytes: shared with everyone, since it is read at once.
inline constexpr openS wholeRead = {actionExisting,
                                    modeCommon | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY};
static_assert(input.action == 0x0001 && input.mode == 0x21A0);
static_assert(wholeRead.action == 0x0001 && wholeRead.mode == 0x21C0);

}  // namespace openFor
