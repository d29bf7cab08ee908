// The operations as REXX external functions: the call's shape is checked, the two numeric
// arguments are read from text, and the flag word comes back as "ok" or "error".
#include <cstring>

#include "os2/os2.h"
#include "vlmcore.h"

namespace {

const char pbUsageDelta[] =
    "Five parameters are required: pbNewFileP , pbOldFileP , pbDeltaFileP , authorIdP , fQuietP.";
const char pbUsageNew[] =
    "Four parameters are required: pbNewFileP , pbOldFileP , pbDeltaFileP , fQuietP.";

// Leading white space, one optional sign, then decimal digits up to the first other character,
// in 32-bit arithmetic that wraps. No digits read as 0.
ULONG numberF(const char* pbP) {
  while (*pbP == ' ' || (*pbP >= '\t' && *pbP <= '\r')) ++pbP;
  bool fNegative = false;
  if (*pbP == '+' || *pbP == '-') fNegative = *pbP++ == '-';
  ULONG value = 0;
  for (; *pbP >= '0' && *pbP <= '9'; ++pbP) value = value * 10 + static_cast<ULONG>(*pbP - '0');
  return fNegative ? 0 - value : value;
}

bool fShapeF(unsigned long cntArgP, const vlmRxStringS* pArgsP, unsigned long cntWantedP) {
  if (cntArgP != cntWantedP || !pArgsP) return false;
  for (unsigned long i = 0; i < cntWantedP; ++i)
    if (!pArgsP[i].strptr) return false;
  return true;
}

// A REXX string may hold a NUL; a path that does would be cut short at it and name another
// file, so it is refused. The paths are the first three arguments.
bool fPathsWholeF(const vlmRxStringS* pArgsP) {
  for (unsigned long i = 0; i < 3; ++i)
    if (std::memchr(pArgsP[i].strptr, 0, pArgsP[i].strlength)) return false;
  return true;
}

// The interpreter supplies the result buffer with its size in strlength.
bool fRoomF(const vlmRxStringS* pResultP) {
  return pResultP && pResultP->strptr && pResultP->strlength > sizeof pbUsageDelta - 1;
}

void resultF(vlmRxStringS* pResultP, const char* pbTextP) {
  size_t cb = std::strlen(pbTextP);
  std::memcpy(pResultP->strptr, pbTextP, cb + 1);
  pResultP->strlength = cb;
}

// One call of an operation from REXX: its shape and its paths are judged, then operationP runs
// on the arguments and its flag word becomes "ok" or "error". The result is the REXX function's
// return value: 1 for a call of the wrong shape, which the interpreter reports as such.
template <typename operationT>
unsigned long callF(unsigned long cntArgP, vlmRxStringS* pArgsP, vlmRxStringS* pResultP,
                    unsigned long cntWantedP, const char* pbUsageP, operationT operationP) {
  // With nowhere to put the result the call cannot be answered; the interpreter raises its
  // incorrect-call error.
  if (!fRoomF(pResultP)) return 1;
  if (!fShapeF(cntArgP, pArgsP, cntWantedP)) {
    resultF(pResultP, pbUsageP);
    VioFlushF();
    return 1;
  }
  resultF(pResultP, fPathsWholeF(pArgsP) && !operationP(pArgsP) ? "ok" : "error");
  return 0;
}

}  // namespace

extern "C" unsigned long rexxVlmGetDeltaF(const char*, unsigned long cntArgP, vlmRxStringS* pArgsP,
                                          const char*, vlmRxStringS* pResultP) {
  return callF(cntArgP, pArgsP, pResultP, 5, pbUsageDelta, [](const vlmRxStringS* pArgP) {
    return vlmGetDeltaF(pArgP[0].strptr, pArgP[1].strptr, pArgP[2].strptr,
                        numberF(pArgP[3].strptr), numberF(pArgP[4].strptr));
  });
}

extern "C" unsigned long rexxVlmGetNewF(const char*, unsigned long cntArgP, vlmRxStringS* pArgsP,
                                        const char*, vlmRxStringS* pResultP) {
  return callF(cntArgP, pArgsP, pResultP, 4, pbUsageNew, [](const vlmRxStringS* pArgP) {
    return vlmGetNewF(pArgP[0].strptr, pArgP[1].strptr, pArgP[2].strptr,
                      numberF(pArgP[3].strptr));
  });
}
