/*
 * Sets outcome bits and routes message texts: flagF passes its text to tellF, which gives it to
 * the thread's capture and, unless quiet, to showF for a box or the console.
 */
#include "ops/flags.h"

#include "base/check.h"
#include "base/tag.h"

namespace {
constexpr ULONG processTypePm = 3;   // pib_ultype of a Presentation Manager process
thread_local messageCaptureC* pCapture = nullptr;
}

// Captures form a stack through pOuter, so they must end in reverse order on the thread that made
// them.
messageCaptureC::messageCaptureC() : pOuter(pCapture) { pCapture = this; }

messageCaptureC::~messageCaptureC() { pCapture = pOuter; }

void flagF(ULONG* pfP, ULONG bitP, ULONG fQuietP, LONG conditionP, const byteT* pbP) {
  if (!conditionP) return;
  *pfP |= ULONG{1} << (bitP % 32);
  tellF(fQuietP, pbP);
}

void tellF(ULONG fQuietP, const byteT* pbP) {
  // Only the innermost capture gets the text, before the quiet test.
  if (pCapture && pbP) pCapture->takeF(reinterpret_cast<const char*>(pbP));
  if (!fQuietP) showF(pbP, nullptr);
}

void showF(const byteT* pbCP, const byteT* pbPP) {
  checkF(!pbPP && !pbCP, "!pbPP && !pbCP", "0168", 6);
  if (!pbPP) pbPP = pbCP;
  if (!pbCP) pbCP = pbPP;
  if (isPmProcessF())
    messageBoxF(pbPP);
  else
    consoleOutF(reinterpret_cast<const char*>(pbCP));
}

bool isPmProcessF() { return processInfoF()->pib_ultype == processTypePm; }

void messageBoxF(const byteT* pbP) {
  checkF(!pbP, "!pbP", "0140", 6);
  if (!WinMessageBox(HWND_DESKTOP, 0, reinterpret_cast<PCSZ>(pbP), "", 0, MB_OK))
    checkF(1, "!WinMessageBox( (HWND)1 , 0 , (PSZ)pbP , (PSZ)\"\" , 0 , 0x0000 )", "0140", 7);
}
