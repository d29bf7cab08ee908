/* vlmcore: binary delta files.
 *
 * vlmGetDeltaF makes a delta file from a NEW and an OLD version of a file; vlmGetNewF rebuilds
 * the NEW file byte for byte from the OLD file and the delta, and gives it back the NEW file's
 * dates, times and attributes. rexxVlmGetDeltaF and rexxVlmGetNewF are the same operations as
 * REXX external functions.
 *
 * Every function returns a flag word: 0 when the work was done, 1 when the library refused
 * (a missing or existing file, a file that is not a delta, ...). Unless fQuietP is non-zero the
 * user is told what happened on standard error. A refusal never ends the calling process;
 * an internal fault does, after a failure report in the error log (see README).
 */
#ifndef VLMCORE_H
#define VLMCORE_H

#include <stdint.h>

#if defined(VLMCORE_BUILDING)
#define VLMCORE_API __attribute__((visibility("default")))
#else
#define VLMCORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the delta file pbDeltaFileP, which must not exist, from the NEW file pbNewFileP and
 * the OLD file pbOldFileP, which must exist and hold at least one byte and less than 2 GiB.
 * authorIdP is stored in the delta unchanged. Returns 0 when the delta file has been written,
 * 1 when nothing was done. */
VLMCORE_API uint32_t vlmGetDeltaF(const char* pbNewFileP, const char* pbOldFileP,
                                  const char* pbDeltaFileP, uint32_t authorIdP, uint32_t fQuietP);

/* Rebuilds the NEW file pbNewFileP, which must not exist, from the OLD file pbOldFileP and the
 * delta file pbDeltaFileP. Returns 0 when the NEW file has been written, 1 when nothing was
 * done. */
VLMCORE_API uint32_t vlmGetNewF(const char* pbNewFileP, const char* pbOldFileP,
                                const char* pbDeltaFileP, uint32_t fQuietP);

/* The REXX string descriptor as the interpreter on this platform passes it. */
typedef struct vlmRxStringS {
  unsigned long strlength;
  char* strptr;
} vlmRxStringS;

/* REXX external functions. Register them with
 *   call RxFuncAdd 'rexxVlmGetDeltaF', 'vlmcore', 'rexxVlmGetDeltaF'
 * rexxVlmGetDeltaF( new, old, delta, authorId, quiet ) and rexxVlmGetNewF( new, old, delta,
 * quiet ) give "ok" or "error"; a call with the wrong number of arguments, or an omitted one,
 * returns 1, which the interpreter raises as error 40. */
VLMCORE_API unsigned long rexxVlmGetDeltaF(const char* pbNameP, unsigned long cntArgP,
                                           vlmRxStringS* pArgsP, const char* pbQueueP,
                                           vlmRxStringS* pResultP);
VLMCORE_API unsigned long rexxVlmGetNewF(const char* pbNameP, unsigned long cntArgP,
                                         vlmRxStringS* pArgsP, const char* pbQueueP,
                                         vlmRxStringS* pResultP);

#ifdef __cplusplus
}
#endif

#endif /* VLMCORE_H */
