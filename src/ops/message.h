// The operations' messages: each assembled in a builder of its own, in decimal, and handed to
// the flag word's setter or told; and the byte block that holds one.
#pragma once

#include "base/newdel.h"
#include "base/string.h"
#include "ops/flags.h"
#include "os2/os2.h"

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

// Notes the condition at bit bitP with its message when it holds.
inline void noteF(ULONG& flagsP, ULONG fQuietP, bool fConditionP, const messageC& messageP,
                  ULONG bitP = 0) {
  flagF(&flagsP, bitP, fQuietP, fConditionP ? 1 : 0, messageP.pb);
}

inline void tellF(ULONG fQuietP, const messageC& messageP) { ::tellF(fQuietP, messageP.pb); }
