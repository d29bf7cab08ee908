/* vlmcore: binary delta files.
 *
 * vlmGetDeltaF makes a delta file from a NEW and an OLD version of a file; vlmGetNewF rebuilds
 * the NEW file byte for byte from the OLD file and the delta, and gives it back the NEW file's
 * dates, times and attributes. rexxVlmGetDeltaF and rexxVlmGetNewF are the same operations as
 * REXX external functions.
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
 * files. The library creates no threads.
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

#ifdef __cplusplus
}
#endif

#endif /* VLMCORE_H */
