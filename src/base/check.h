// Checks and failure reports, the error log, the console and the clock.
//
// A check that holds costs one comparison. A check that fails writes a failure report to the
// error log and the console, beeps once and ends the whole process (exit status
// VLM_EXIT_STATUS_FAILURE_REPORT); it never returns, except inside a report already under way.
// Call sites pass the expression text, the unit name and the line as literals.
#pragma once

#include <cstdint>

#include "os2/os2.h"

// The report itself; kept out of line so that a passing check inlines to one comparison.
LONG checkFailedF(int64_t valueP, const char* pbExpressionP, const char* pbSourceP, ULONG lineP);

inline LONG checkF(LONG valueP, const char* pbExpressionP, const char* pbSourceP, ULONG lineP) {
  if (!valueP) return 0;
  return checkFailedF(valueP, pbExpressionP, pbSourceP, lineP);
}

// An out-parameter must still be empty on entry; pbNameP is printed as the expression.
inline void checkNullF(const void* pP, const char* pbNameP, const char* pbSourceP, ULONG lineP) {
  if (!pP) return;
  checkFailedF(static_cast<int64_t>(reinterpret_cast<intptr_t>(pP)), pbNameP, pbSourceP, lineP);
}

// Appends the text to the error log, durably; never reports a failure of its own.
void errorLogF(const char* pbEntryP);

// Writes the text to the console; never fails visibly.
void consoleOutF(const char* pbP);

// The current local date and time.
DATETIME dateTimeF();
