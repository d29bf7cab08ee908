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

}  // namespace

extern "C" unsigned long rexxVlmGetDeltaF(const char*, unsigned long cntArgP, vlmRxStringS* pArgsP,
                                          const char*, vlmRxStringS* pResultP) {
  // With nowhere to put the result the call cannot be answered; the interpreter raises its
  // incorrect-call error.
  if (!fRoomF(pResultP)) return 1;
  if (!fShapeF(cntArgP, pArgsP, 5)) {
    resultF(pResultP, pbUsageDelta);
    VioFlushF();
    return 1;
  }
  if (!fPathsWholeF(pArgsP)) {
    resultF(pResultP, "error");
    return 0;
  }
  uint32_t flags = vlmGetDeltaF(pArgsP[0].strptr, pArgsP[1].strptr, pArgsP[2].strptr,
                                numberF(pArgsP[3].strptr), numberF(pArgsP[4].strptr));
  resultF(pResultP, flags ? "error" : "ok");
  return 0;
}

extern "C" unsigned long rexxVlmGetNewF(const char*, unsigned long cntArgP, vlmRxStringS* pArgsP,
                                        const char*, vlmRxStringS* pResultP) {
  if (!fRoomF(pResultP)) return 1;
  if (!fShapeF(cntArgP, pArgsP, 4)) {
    resultF(pResultP, pbUsageNew);
    VioFlushF();
    return 1;
  }
  if (!fPathsWholeF(pArgsP)) {
    resultF(pResultP, "error");
    return 0;
  }
  uint32_t flags = vlmGetNewF(pArgsP[0].strptr, pArgsP[1].strptr, pArgsP[2].strptr,
                              numberF(pArgsP[3].strptr));
  resultF(pResultP, flags ? "error" : "ok");
  return 0;
}
