// The exact builder's own rules, which the format does not ask for: the builder and the index
// that answers its searches both hold to them.
#pragma once

#include "os2/os2.h"

namespace builderPolicy {

// A run must be at least this long to become a copy record: a record costs 8 bytes.
constexpr ULONG cbCopyMin = 9;
// Literal bytes are taken in chunks of this size after a search that found no run.
constexpr ULONG cbLiteralChunk = 128;
// Positions are signed 32-bit in the format.
constexpr ULONG cbPositionMax = 0x7FFFFFFF;

}  // namespace builderPolicy
