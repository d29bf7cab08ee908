/* vlmcore: binary delta files.
 *
 * vlmGetDeltaF makes a delta file from a NEW and an OLD version of a file; vlmGetNewF rebuilds
 * the NEW file byte for byte from the OLD file and the delta, and gives it back the NEW file's
 * dates, times and attributes. rexxVlmGetDeltaF and rexxVlmGetNewF are the same operations as
 * REXX external functions. The second part of this header, "The programs' interface", offers
 * the same work to programs: results in a record, silence, progress and cancel, bytes in memory.
 *
 * Results. Every operation returns a flag word: 0 when the work was done, 1 when the library
 * refused. A refusal creates and changes no file and never ends the calling process; a missing,
 * unreadable, changing or strange file, a full disk, files too large for memory and a damaged
 * delta are refusals. An internal fault (a failed check of the library's own state, a system
 * call that does not fail on a working system failing, such as closing a file, or a small
 * allocation of the library's bookkeeping failing because memory is exhausted) does end the
 * process, with exit status 70, after a failure report in the error log (see README).
 *
 * Messages. Unless fQuietP is non-zero, the user is told on standard error what was done or
 * why nothing was: each message begins with "\r\n" and names files exactly as they were given.
 * Making a delta also writes a countdown of the NEW bytes still to be covered, quiet or not,
 * when standard error is a terminal and the environment variable VLMCORE_NO_COUNTDOWN is unset
 * or empty; a file or a pipe gets the messages alone.
 * Everything is on standard error when a function returns.
 *
 * Paths. A path is used as given (case kept). One that begins with a drive letter and a colon
 * ("c:\dir\file") names a file in that drive's directory; see README.
 *
 * Output. The delta file, or the rebuilt NEW file, is written under another name first, flushed
 * to disk, and given its name only if that name is still free: an existing file is never
 * replaced or appended to, and no partial file is ever left under the name.
 *
 * Threads. Any thread may call any function, and several calls may run at once on different
 * files. vlmGetDeltaF makes its delta on threads of its own when the environment variable
 * VLMCORE_THREADS asks for more than one (a number from 1 to VLM_THREADS_MAX; unset or anything
 * else: 1, no thread is started); they are started with every signal blocked, and all of them
 * have ended when it returns. The delta is the same whatever their number. vlmGetNewF starts
 * none.
 */
#ifndef VLMCORE_H
#define VLMCORE_H

#include <stddef.h>
#include <stdint.h>

#if defined(VLMCORE_BUILDING)
#define VLMCORE_API __attribute__((visibility("default")))
#else
#define VLMCORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the delta file pbDeltaFileP from the NEW file pbNewFileP and the OLD file pbOldFileP.
 *
 * pbNewFileP, pbOldFileP: existing files of 1 to 2147483647 bytes that differ.
 * pbDeltaFileP: the delta file to make; it must not exist, and its directory must.
 * authorIdP: any value; stored in the delta unchanged.
 * fQuietP: non-zero tells the user nothing (the countdown is still shown on a terminal; set
 *   VLMCORE_NO_COUNTDOWN to hide it too).
 *
 * Returns 0 when the delta file has been written, 1 when nothing was done. Messages, in order
 * (the first step that finds anything is the last):
 * - a path null or empty: "pbNewFileP is null or begins with a blank." (likewise pbOldFileP,
 *   pbDeltaFileP) for each, then "Nothing has been done.";
 * - "Cannot find file "NEW"." / "Cannot find file "OLD"." / "You already have a file named
 *   "DELTA"." for each that holds;
 * - for NEW, then OLD: "Cannot read file "X": <reason>.", "File "X" is empty." or "File "X" is
 *   too large: the limit is 2147483647 bytes."; then "Nothing has been done." when a file could
 *   not be read. The reasons: reading it is not allowed, another program is using it, the
 *   program has no file handle left, there is not enough memory, the drive is not ready, it is
 *   no longer there, it changed while it was read, the system refused it;
 * - "Cannot read file "X": <reason>." when NEW or OLD cannot be read whole, then "Nothing has
 *   been done.";
 * - "Files "NEW" and "OLD" contain the same data.";
 * - "Cannot read file "NEW": <reason>." when its dates and attributes cannot be read, then
 *   "Nothing has been done.";
 * - "Cannot construct delta file "DELTA": there is not enough memory." when the heap cannot
 *   hold the delta's records or the index over OLD, then "Nothing has been done.";
 * - on success "N bytes were eliminated." (N negative when the delta is the larger) and
 *   "Delta file "DELTA" has been constructed.";
 * - when the delta cannot be written, after "N bytes were eliminated.": "Cannot write file
 *   "DELTA": <reason>." (the drive is full, its directory does not exist, writing there is not
 *   allowed, that name is taken, the name is too long, the drive is not ready, the system
 *   refused it), or "You already have a file named "DELTA"." when the name was taken
 *   meanwhile. */
VLMCORE_API uint32_t vlmGetDeltaF(const char* pbNewFileP, const char* pbOldFileP,
                                  const char* pbDeltaFileP, uint32_t authorIdP, uint32_t fQuietP);

/* Rebuilds the NEW file pbNewFileP from the OLD file pbOldFileP and the delta file
 * pbDeltaFileP, and gives it the dates, times and attributes that the NEW file had when the
 * delta was made.
 *
 * pbNewFileP: the file to make; it must not exist, and its directory must.
 * pbOldFileP: the OLD file the delta was made from (1 to 2147483647 bytes).
 * pbDeltaFileP: a delta file of format version 2 or 3 (1 to 4294967295 bytes).
 * fQuietP: non-zero tells the user nothing.
 *
 * Returns 0 when the NEW file has been written, 1 when nothing was done. Messages, in order
 * (the first step that finds anything is the last):
 * - a path null or empty: as for vlmGetDeltaF, then "Nothing has been done.";
 * - "Cannot find file "OLD"." / "Cannot find file "DELTA"." / "You already have a file named
 *   "NEW"." for each that holds;
 * - for OLD, then DELTA: "Cannot read file "X": <reason>." (the reasons of vlmGetDeltaF),
 *   "File "X" is empty." or "File "X" is too large: the limit is 2147483647 bytes." (OLD),
 *   "... 4294967295 bytes." (DELTA); then "Nothing has been done." when a file could not be
 *   read;
 * - "Cannot read file "DELTA": <reason>." when its header cannot be read, then "Nothing has
 *   been done.";
 * - a delta that its header shows cannot be used: "File "DELTA" does not appear to be a delta
 *   file.", "Delta file "DELTA" is derived from\r\nan OLD file that is N bytes.  You have
 *   attempted\r\nto apply it to another file, which is M bytes.", "Delta file "DELTA" is in
 *   a format that\r\nI don't know how to read." or "Delta file "DELTA" is damaged.", then
 *   "Nothing has been done.";
 * - "Cannot read file "X": <reason>." when OLD or the delta's records cannot be read, then
 *   "Nothing has been done.";
 * - "Delta file "DELTA" is damaged." when its records are not sound, then "Nothing has been
 *   done.";
 * - on success "N bytes were recovered." (N negative when the delta is the larger) and "New
 *   file "NEW" has been constructed.", and the dates' message below when it applies;
 * - after "N bytes were recovered.": "Cannot read file "X": it changed while it was read." when
 *   OLD or the delta shrank while NEW was written, then "Nothing has been done."; or, when the
 *   NEW file cannot be written, "Cannot write file "NEW": <reason>." or "You already have a
 *   file named "NEW"."; and 1.
 *
 * Dates. When the rebuilt file's dates cannot be restored the file is kept (its bytes are
 * right) with the dates that writing gave it, that is the time of the rebuild, and the result is
 * 0. The user is told "File date was not restored.  (" and why, then ")":
 * - "Delta file was an old format." for a version 2 delta, which carries no dates;
 * - "The date record in the delta file does not fit the new file." when the record names
 *   another size than the rebuilt file's;
 * - "The date in the delta file is not a valid date.";
 * - "The system did not let the date be set.".
 * The creation date cannot be set on Linux. */
VLMCORE_API uint32_t vlmGetNewF(const char* pbNewFileP, const char* pbOldFileP,
                                const char* pbDeltaFileP, uint32_t fQuietP);

/* The REXX string descriptor as the interpreter on this platform (Regina) passes it. */
typedef struct vlmRxStringS {
  unsigned long strlength;
  char* strptr;
} vlmRxStringS;

/* REXX external functions. Register them with
 *   call RxFuncAdd 'rexxVlmGetDeltaF', 'vlmcore', 'rexxVlmGetDeltaF'
 *   call RxFuncAdd 'rexxVlmGetNewF', 'vlmcore', 'rexxVlmGetNewF'
 * and call them as rexxVlmGetDeltaF( new, old, delta, authorId, quiet ) and
 * rexxVlmGetNewF( new, old, delta, quiet ).
 *
 * The function's value is "ok" when the operation was done and "error" when it refused; the
 * return value is then 0. A call with the wrong number of arguments, or with one omitted, does
 * nothing, puts the usage text ("Five parameters are required: ..." or "Four parameters are
 * required: ...") in the result and returns 1, which the interpreter raises as error 40; so
 * does a call whose result buffer cannot hold 92 bytes.
 *
 * authorId and quiet are read as numbers: leading white space, one optional sign, then decimal
 * digits up to the first other character, wrapping in 32 bits; no digits read as 0. So "-5" is
 * -5, "0012" is 12, "4294967297" is 1, " +1" and "1x" are 1, "yes" and "" are 0.
 *
 * pbNameP and pbQueueP are not used; the result is written into pResultP's buffer, whose size
 * the interpreter gives in strlength, and strlength is set to the text's length. */
VLMCORE_API unsigned long rexxVlmGetDeltaF(const char* pbNameP, unsigned long cntArgP,
                                           vlmRxStringS* pArgsP, const char* pbQueueP,
                                           vlmRxStringS* pResultP);
VLMCORE_API unsigned long rexxVlmGetNewF(const char* pbNameP, unsigned long cntArgP,
                                         vlmRxStringS* pArgsP, const char* pbQueueP,
                                         vlmRxStringS* pResultP);

/* ==== The programs' interface ====================================================
 *
 * The same work as above, for programs: every call fills a result record instead of talking to
 * the user (nothing goes to standard error unless the options ask for it), can report progress
 * and be cancelled, and the delta and the rebuild also work on bytes held in memory. Nothing a
 * caller, a user or the system can cause ends the process: a null pointer, a bad size or an
 * options record of an unknown size is refused with vlmInvalidArgument. Only a fault in the
 * library itself ends it (exit status 70, see README).
 *
 * Threads: every function may be called from any thread, several at once. A call may start
 * threads of its own while it runs (see vlmOptionsS.cntThreads); none outlives the call.
 */

/* Result codes: the value of every call below and vlmResultS.code. */
typedef uint32_t vlmCodeT;
enum {
  vlmDone = 0,             /* the work was done */
  vlmPathMissing = 1,      /* a path argument is null or empty */
  vlmNotFound = 2,         /* an input file does not exist (or is no regular file) */
  vlmExists = 3,           /* the output file exists already */
  vlmEmpty = 4,            /* an input is empty */
  vlmTooLarge = 5,         /* an input is larger than the format allows (cbLimit) */
  vlmSameData = 6,         /* NEW and OLD hold the same bytes: there is no delta to make */
  vlmNotDelta = 7,         /* the delta is not a delta */
  vlmWrongOld = 8,         /* the delta was made from another OLD (cbOldNeeded bytes) */
  vlmUnknownVersion = 9,   /* the delta is of a format version this library cannot read */
  vlmDamaged = 10,         /* the delta fails a check (check, iRecord) */
  vlmCannotRead = 11,      /* an input exists but cannot be read (the message says why) */
  vlmCannotWrite = 12,     /* the output cannot be written (the message says why) */
  vlmNoMemory = 13,        /* not enough memory */
  vlmCancelled = 14,       /* the progress callback asked to stop; nothing is left */
  vlmInvalidArgument = 15, /* a null pointer, a size or an options record the call cannot take */
  vlmDifferent = 16,       /* vlmCheckF only: the delta does not rebuild the given NEW file */
  vlmOtherOld = 17,        /* the delta's checksum names another OLD file of the same size */
  vlmOtherNew = 18,        /* the delta did not rebuild the NEW its checksum names; nothing is
                            * left */
  vlmNoChecksum = 19       /* vlmVerifyF: the delta has no checksum, so it cannot be verified
                            * without NEW */
};

/* A short English text for a code, such as "not found"; "unknown result code" for a value that
 * is none of the above. The text is static: never freed, never changed. */
VLMCORE_API const char* vlmCodeTextF(vlmCodeT codeP);

/* Which argument a result concerns (vlmResultS.argument). For the calls on bytes, NEW, OLD and
 * the delta are the bytes in those roles. */
enum {
  vlmArgNone = 0,
  vlmArgNew = 1,
  vlmArgOld = 2,
  vlmArgDelta = 3,
  vlmArgOptions = 4, /* the options record */
  vlmArgOutput = 5   /* an out-pointer of a call on bytes */
};

/* The longest message a result record holds, with its NUL: three paths of 4095 bytes and
 * their texts fit. A longer one is cut at the end. */
#define VLM_MESSAGE_MAX 16384

/* The most threads a delta is made on (vlmOptionsS.cntThreads, VLMCORE_THREADS). */
#define VLM_THREADS_MAX 64

/* What a call came to. The caller passes one in (or null) and the call fills it whole.
 *
 * When several refusals hold at once (NEW and OLD both missing, say) the record describes the
 * first in the order the console tells them, and message holds them all. The numbers that do
 * not belong to the outcome are 0. */
typedef struct vlmResultS {
  vlmCodeT code;
  uint32_t argument;    /* vlmArg...: the argument the refusal concerns */
  uint64_t cbNew;       /* sizes known when the call ended, 0 when not known: NEW, OLD, delta */
  uint64_t cbOld;
  uint64_t cbDelta;
  uint64_t cbFile;      /* vlmTooLarge: the size of the input refused */
  uint64_t cbLimit;     /* vlmTooLarge: the most it may hold */
  uint64_t cbOldNeeded; /* vlmWrongOld: the size of the OLD file the delta was made from */
  uint64_t offDiffer;   /* vlmDifferent: the first offset at which the two differ */
  uint32_t version;     /* vlmUnknownVersion: the delta's format version */
  uint32_t check;       /* vlmDamaged: which check failed, 1 and up; message names it */
  uint32_t iRecord;     /* vlmDamaged: the record that failed it, where a record did */
  uint32_t reserved;
  /* The whole text that the console would have shown for this call, whether or not it was
   * shown, exactly as vlmGetDeltaF and vlmGetNewF show it: each message begins with "\r\n".
   * NUL-terminated; "" when there is nothing to tell. */
  char message[VLM_MESSAGE_MAX];
} vlmResultS;

/* The NEW file's status record as a version 3 delta stores it (the 24 bytes of the format, in
 * this order): dates and times packed as FAT does (date: day in bits 0-4, month in 5-8, year
 * - 1980 in 9-15; time: seconds / 2 in 0-4, minutes in 5-10, hours in 11-15; a 0 date and
 * time mean none), the file's size, its allocated size and its attribute bits (1 read-only,
 * 2 hidden, 4 system, 0x20 archived). */
typedef struct vlmStatusS {
  uint16_t fdateCreation, ftimeCreation;
  uint16_t fdateLastAccess, ftimeLastAccess;
  uint16_t fdateLastWrite, ftimeLastWrite;
  uint32_t cbFile;
  uint32_t cbFileAlloc;
  uint32_t attrFile;
} vlmStatusS;

/* Progress: cbDoneP of cbAllP bytes (NEW bytes covered while making a delta, NEW bytes written
 * while rebuilding or checking), and the caller's pUserP. Called on the calling thread: once
 * with 0 done at the start, then when at least 1 % more is done or 50 ms have passed since the
 * last call, whichever comes first, and once with cbAllP done before the call succeeds. A
 * non-zero return stops the call, which refuses with vlmCancelled and leaves nothing. It must
 * not call this library. */
typedef int (*vlmProgressF)(uint64_t cbDoneP, uint64_t cbAllP, void* pUserP);

/* Options. Fill one with vlmOptionsInitF, then change what you need; a null pointer is the
 * defaults. cbSize lets the record grow: a call reads only the fields that cbSize covers and
 * takes the defaults for the rest, and refuses a record smaller than its first version
 * (vlmInvalidArgument, argument vlmArgOptions). */
typedef struct vlmOptionsS {
  uint32_t cbSize;       /* sizeof(vlmOptionsS), set by vlmOptionsInitF */
  uint32_t authorId;     /* making a delta: stored in it unchanged. Default 0 */
  uint32_t fQuiet;       /* default 1: nothing on standard error, no countdown. 0: the messages
                          * of vlmGetDeltaF and vlmGetNewF, and the countdown on a terminal */
  uint32_t cntThreads;   /* making a delta: the threads it may use, this one among them; 0 for
                          * the library's choice, the processors online up to 4; more than
                          * VLM_THREADS_MAX counts as that. Every count makes the same delta.
                          * Default 0 */
  uint32_t fCompact;     /* making a delta: 1 asks for a compact delta (see README): copies and
                          * literals of any length, an ordinary version 3 file, about half the
                          * size of the original builder's. Default 0 */
  uint32_t reserved;
  vlmProgressF progressF; /* default null: no progress */
  void* pUser;            /* handed to progressF */
  uint32_t fNoChecksum;   /* making a delta: 1 leaves off the checksum trailer, so that the
                           * delta is the original builder's bytes. Default 0: the delta ends
                           * with hashes of OLD and NEW that every rebuild checks (see below) */
} vlmOptionsS;

/* Sets *pOptionsP to the defaults, cbSize included. */
VLMCORE_API void vlmOptionsInitF(vlmOptionsS* pOptionsP);

/* The checksum. A delta made through this interface ends with a trailer of 56 bytes that no
 * record uses, so that every reader of the format takes it as before: hashes (XXH3, 128 bits)
 * of the OLD and the NEW file and NEW's size. Every rebuild, vlmGetNewF and rexxVlmGetNewF
 * included, checks a trailer it finds: OLD's hash before anything is written (vlmOtherOld, and
 * from vlmGetNewF "Delta file "DELTA" is derived from\r\nanother OLD file of the same size."
 * then "Nothing has been done."), NEW's after the last byte is written and before the file has
 * its name (vlmOtherNew, "Delta file "DELTA" did not rebuild\r\nthe NEW file it was made
 * from." then "Nothing has been done."; no file is left). A trailer whose fields disagree makes
 * the delta damaged. vlmGetDeltaF and rexxVlmGetDeltaF write no trailer: their deltas are the
 * original builder's, byte for byte.
 *
 * ---- On files ----
 * The paths, checks, outputs and texts of vlmGetDeltaF and vlmGetNewF: a refusal creates and
 * changes no file. pOptionsP and pResultP may be null. Each returns the result code.
 * One difference: where the output goes is judged before anything is read (its directory
 * exists, is a directory and may be written by the process; the name is no directory), and a
 * place that cannot take it is refused at once with vlmCannotWrite and "Cannot write file
 * "X": <reason>." alone. vlmGetDeltaF and vlmGetNewF judge it as early but tell it where their
 * write would have failed, after the bytes eliminated or recovered, as they always have. */

/* Makes the delta file pbDeltaFileP from pbNewFileP and pbOldFileP, as vlmGetDeltaF does. */
VLMCORE_API vlmCodeT vlmMakeDeltaF(const char* pbNewFileP, const char* pbOldFileP,
                                   const char* pbDeltaFileP, const vlmOptionsS* pOptionsP,
                                   vlmResultS* pResultP);

/* Rebuilds pbNewFileP from pbOldFileP and pbDeltaFileP, as vlmGetNewF does, dates included.
 * Dates that cannot be restored are not a refusal: the result is vlmDone and the message says
 * "File date was not restored." and why. */
VLMCORE_API vlmCodeT vlmRebuildF(const char* pbNewFileP, const char* pbOldFileP,
                                 const char* pbDeltaFileP, const vlmOptionsS* pOptionsP,
                                 vlmResultS* pResultP);

/* Rebuilds NEW from pbOldFileP and pbDeltaFileP in memory and compares it with pbNewFileP,
 * writing nothing (as `vlm check`): vlmDone when they are the same bytes, vlmDifferent when
 * not (offDiffer, and cbNew the size of the rebuilt bytes), or a refusal of the delta or OLD. */
VLMCORE_API vlmCodeT vlmCheckF(const char* pbNewFileP, const char* pbOldFileP,
                               const char* pbDeltaFileP, const vlmOptionsS* pOptionsP,
                               vlmResultS* pResultP);

/* What a delta holds (as `vlm info`): its header, its status record and its record totals. */
typedef struct vlmInfoS {
  uint32_t version;      /* format version, 2 or 3 */
  uint32_t authorId;
  uint32_t cbOld;        /* the size of the OLD file it was made from */
  uint32_t cbNew;        /* the size of the NEW file it rebuilds */
  uint32_t cntRecords;
  uint32_t fStatus;      /* 1 when status holds the NEW file's record (version 3) */
  vlmStatusS status;     /* all 0 when fStatus is 0 */
  uint64_t cntCopy, cbCopy;       /* copy records and the bytes they take from OLD */
  uint64_t cntLiteral, cbLiteral; /* literal records and their bytes */
  uint64_t cbPool;                /* the literal pool's size */
} vlmInfoS;

/* Reads the delta file pbDeltaFileP into *pInfoP, after the checks a rebuild makes of a delta
 * (everything but its OLD file). *pInfoP is filled only on vlmDone. */
VLMCORE_API vlmCodeT vlmInfoF(const char* pbDeltaFileP, vlmInfoS* pInfoP, vlmResultS* pResultP);

/* ---- On bytes in memory ----
 * Inputs are the caller's bytes, read and never kept. An output is a new block that the
 * library allocates and the caller gives back with vlmFreeF; on a refusal *ppbOutP is null and
 * *pcbOutP 0. Sizes: NEW and OLD 1 to 2147483647 bytes, a delta 1 to 4294967295. Messages name
 * the bytes by their roles, as "NEW", "OLD" and "DELTA". */

/* A delta from NEW and OLD bytes. pStatusP, if not null, is stored in the delta as the NEW
 * file's status record; without one the delta stores a record with NEW's size and nothing else
 * (no dates, no attributes), so that a rebuild to a file leaves it the dates that writing gives
 * it. */
VLMCORE_API vlmCodeT vlmMakeDeltaMemF(const void* pbNewP, size_t cbNewP, const void* pbOldP,
                                      size_t cbOldP, const vlmStatusS* pStatusP,
                                      const vlmOptionsS* pOptionsP, void** ppbDeltaP,
                                      size_t* pcbDeltaP, vlmResultS* pResultP);

/* NEW's bytes from OLD and delta bytes. pInfoP, if not null, receives the delta's header and
 * totals, with the status record it carries (fStatus 0 for a version 2 delta). */
VLMCORE_API vlmCodeT vlmRebuildMemF(const void* pbOldP, size_t cbOldP, const void* pbDeltaP,
                                    size_t cbDeltaP, const vlmOptionsS* pOptionsP,
                                    void** ppbNewP, size_t* pcbNewP, vlmInfoS* pInfoP,
                                    vlmResultS* pResultP);

/* What delta bytes hold, as vlmInfoF. */
VLMCORE_API vlmCodeT vlmInfoMemF(const void* pbDeltaP, size_t cbDeltaP, vlmInfoS* pInfoP,
                                 vlmResultS* pResultP);

/* ---- Verifying a delta without NEW (since VLMCORE_1.2) ----
 * Rebuilds NEW from OLD and the delta in memory and compares its hash with the one the delta's
 * checksum holds, writing nothing: vlmDone when they match; vlmOtherOld when OLD is not the one
 * the delta was made from, vlmOtherNew when the rebuilt bytes are not NEW; vlmNoChecksum when
 * the delta has no checksum ("Delta file "DELTA" holds no checksum: it cannot be\r\nverified
 * without the NEW file."); or a refusal of OLD or the delta as vlmRebuildF refuses them. */
VLMCORE_API vlmCodeT vlmVerifyF(const char* pbOldFileP, const char* pbDeltaFileP,
                                const vlmOptionsS* pOptionsP, vlmResultS* pResultP);
VLMCORE_API vlmCodeT vlmVerifyMemF(const void* pbOldP, size_t cbOldP, const void* pbDeltaP,
                                   size_t cbDeltaP, const vlmOptionsS* pOptionsP,
                                   vlmResultS* pResultP);

/* The checksum a delta holds (as `vlm info`), after the checks vlmInfoF makes. */
typedef struct vlmChecksumS {
  uint32_t fPresent;         /* 1 when the delta ends with a checksum; the rest is 0 when not */
  uint32_t algorithm;        /* 1: XXH3, 128 bits */
  uint8_t abOldHash[16];     /* the hashes in their canonical (big-endian) byte order */
  uint8_t abNewHash[16];
  uint32_t cbNew;            /* the NEW size it names, the header's */
  uint32_t reserved;
} vlmChecksumS;

VLMCORE_API vlmCodeT vlmChecksumF(const char* pbDeltaFileP, vlmChecksumS* pChecksumP,
                                  vlmResultS* pResultP);
VLMCORE_API vlmCodeT vlmChecksumMemF(const void* pbDeltaP, size_t cbDeltaP,
                                     vlmChecksumS* pChecksumP, vlmResultS* pResultP);

/* Gives back a block from vlmMakeDeltaMemF or vlmRebuildMemF. Null does nothing. */
VLMCORE_API void vlmFreeF(void* pbP);

#ifdef __cplusplus
}
#endif

#endif /* VLMCORE_H */
