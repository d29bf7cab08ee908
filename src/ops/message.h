// The operations' messages: each assembled in a block of its own, numbers in decimal, and handed to
// the flag word's setter or told; and the byte block that holds one.
#pragma once

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/check.h"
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

// One piece of a message, as the text builder in decimal would append it: a text as its bytes,
// a number in decimal.
class pieceC {
 public:
  pieceC(const char* pbP) : pb(pbP ? pbP : ""), cb(std::strlen(pb)) {}
  pieceC(const byteT* pbP) : pieceC(reinterpret_cast<const char*>(pbP)) {}
  pieceC(ULONG uP) : pb(ab), cb(static_cast<size_t>(std::snprintf(ab, sizeof ab, "%u", unsigned{uP}))) {}
  pieceC(LONG lP) : pb(ab), cb(static_cast<size_t>(std::snprintf(ab, sizeof ab, "%d", int{lP}))) {}
  pieceC(const pieceC&) = delete;
  pieceC& operator=(const pieceC&) = delete;

  char ab[16];
  const char* pb;
  size_t cb;
};

// One user message: its pieces one after the other, numbers in decimal, in one block. Not
// through the text builder, which keeps a node per character: a message may name a path of
// megabytes, and it takes time and memory in proportion to its length, and little of either.
class messageC : public blockC {
 public:
  template <typename... T>
  explicit messageC(const T&... pieceP) {
    joinF({pieceC(pieceP)...});
  }

 private:
  void joinF(std::initializer_list<pieceC> listP) {
    size_t cb = 1;
    for (const pieceC& piece : listP) cb += piece.cb;
    checkF(cb > 0xFFFFFFFFu, "cb > 0xFFFFFFFF", "MESSAGE1", 1);
    newF(pb, static_cast<ULONG>(cb));
    char* pbTo = reinterpret_cast<char*>(pb);
    for (const pieceC& piece : listP) {
      std::memcpy(pbTo, piece.pb, piece.cb);
      pbTo += piece.cb;
    }
    *pbTo = 0;
  }
};

// Notes the condition at bit bitP with its message when it holds.
inline void noteF(ULONG& flagsP, ULONG fQuietP, bool fConditionP, const messageC& messageP,
                  ULONG bitP = 0) {
  flagF(&flagsP, bitP, fQuietP, fConditionP ? 1 : 0, messageP.pb);
}

inline void tellF(ULONG fQuietP, const messageC& messageP) { ::tellF(fQuietP, messageP.pb); }
