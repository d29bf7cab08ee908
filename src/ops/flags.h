// The outcome flag word and the user's messages: on the console, or in a message box in a
// Presentation Manager process (never the case on Linux).
#pragma once

#include "base/newdel.h"
#include "os2/os2.h"

// When conditionP holds: sets bit (bitP mod 32) of *pfP and, unless quiet, shows pbP.
void flagF(ULONG* pfP, ULONG bitP, ULONG fQuietP, LONG conditionP, const byteT* pbP);
// Unless quiet, shows pbP.
void tellF(ULONG fQuietP, const byteT* pbP);
// Shows pbCP on the console or pbPP in a box; a null text takes the other's value.
void showF(const byteT* pbCP, const byteT* pbPP);
bool isPmProcessF();
void messageBoxF(const byteT* pbP);

// While one lives, every message that flagF and tellF are given on the calling thread is handed
// to it as well, whether or not it is shown: a caller that keeps the texts (the programs'
// interface puts each call's texts in its result record) whatever the quiet flag says.
class messageCaptureC {
 public:
  messageCaptureC();
  virtual ~messageCaptureC();
  messageCaptureC(const messageCaptureC&) = delete;
  messageCaptureC& operator=(const messageCaptureC&) = delete;
  virtual void takeF(const char* pbP) = 0;

 private:
  messageCaptureC* const pOuter;
};
