/* A C program using only the programs' interface of vlmcore.h: a round trip in memory, refused
 * calls that fill the result record and write nothing to standard error, progress, and a cancel
 * that leaves nothing, in memory and on files. Argument: a work directory. */
#define _POSIX_C_SOURCE 200809L   /* dup, dup2, fileno under -std=c11 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vlmcore.h>

#include "common.h"

/* 3 << 20 is 3145728 bytes. Buffers this large are static because they could overflow the stack. */
enum { cbOld = 3 << 20 };
static unsigned char oldBytes[cbOld], newBytes[cbOld + 64];
static const size_t cbNew = sizeof newBytes;

/* Progress: the calls seen, and the call at which to cancel (0: never). */
typedef struct progressS {
  /* cntCalls also tells progressF whether it is in its first call, so it must be zeroed before
     each run. */
  unsigned cntCalls, cancelAt;
  uint64_t cbLast, cbAll;
  /* Set to 1 by the caller before a run whose order is checked; progressF only ever clears it. */
  int fOrdered;
} progressS;

/* Checks order as the calls come in: the first must report 0 done, and a later one may repeat the
   last value but not fall below it. The record is reached through options.pUser. */
static int progressF(uint64_t cbDoneP, uint64_t cbAllP, void* pUserP) {
  progressS* p = pUserP;
  if (p->cntCalls && cbDoneP < p->cbLast) p->fOrdered = 0;
  if (!p->cntCalls && cbDoneP != 0) p->fOrdered = 0;
  p->cbLast = cbDoneP;
  p->cbAll = cbAllP;
  ++p->cntCalls;
  /* Nonzero asks for a cancel. With cancelAt 2, call 1 returns 0 and call 2 returns 1; with
     cancelAt 0 the result stays 0. */
  return p->cancelAt && p->cntCalls >= p->cancelAt;
}

/* Standard error goes to a file while the calls run, so that the program can see it stays
 * empty. */
static int fdSaved = -1;
static char pathStderr[cbPath];

/* Keeps a duplicate of descriptor 2 for releaseStderr, then points 2 at the file. Closing f drops
   only its own descriptor, so 2 still writes there. pathStderr must be filled in first. A failed
   EXPECT also prints to standard error, so until the release its text goes to this file and makes
   the final size check fail as well. */
static void captureStderr(void) {
  FILE* f;
  fflush(stderr);
  fdSaved = dup(2);
  f = fopen(pathStderr, "w");
  if (!f || dup2(fileno(f), 2) < 0) exit(2);
  fclose(f);
}

/* Flushes while descriptor 2 still leads to the file, so that pending text counts in the size,
   then restores the saved descriptor. Gives -1 when the file can't be examined, which fails the
   caller's test for 0. */
static long releaseStderr(void) {
  struct stat st;
  fflush(stderr);
  dup2(fdSaved, 2);
  close(fdSaved);
  return stat(pathStderr, &st) == 0 ? (long)st.st_size : -1;
}

static int exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

int main(int argc, char** argv) {
  static vlmResultS result;
  vlmOptionsS options;
  progressS progress;
  void *pbDelta = NULL, *pbRebuilt = NULL, *pbNone = NULL;
  /* cbNone starts at 1 so that the later test for 0 shows that the refused call wrote it. */
  size_t cbDelta = 0, cbRebuilt = 0, cbNone = 1;
  char pathNew[cbPath], pathOld[cbPath], pathDelta[cbPath], pathRebuilt[cbPath];
  vlmInfoS info;
  if (argc != 2) return 2;
  pathIn(pathStderr, argv[1], "stderr.txt");
  pathIn(pathNew, argv[1], "new.bin");
  pathIn(pathOld, argv[1], "old.bin");
  pathIn(pathDelta, argv[1], "new.vlm");
  pathIn(pathRebuilt, argv[1], "rebuilt.bin");
  fillRandom(oldBytes, cbOld, 2024);
  /* NEW is OLD with 64 bytes of 'x' inserted at offset 1000000: 1000000 + 64 + 2145728 = 3145792,
     which is cbNew. */
  memcpy(newBytes, oldBytes, 1000000);
  memset(newBytes + 1000000, 'x', 64);
  memcpy(newBytes + 1000064, oldBytes + 1000000, cbOld - 1000000);

  captureStderr();

  /* The round trip in memory, with progress. */
  vlmOptionsInitF(&options);
  memset(&progress, 0, sizeof progress);
  progress.fOrdered = 1;
  options.progressF = progressF;
  options.pUser = &progress;
  options.authorId = 7;
  EXPECT(vlmMakeDeltaMemF(newBytes, cbNew, oldBytes, cbOld, NULL, &options, &pbDelta, &cbDelta,
                          &result) == vlmDone, "delta made in memory");
  /* Only 64 bytes of NEW are absent from OLD, so a delta near the size of NEW would mean that the
     long matches were missed. */
  EXPECT(result.code == vlmDone && result.cbDelta == cbDelta && cbDelta < 2000, "its result");
  EXPECT(progress.cntCalls >= 2 && progress.fOrdered, "progress reported in order");
  EXPECT(progress.cbLast == cbNew && progress.cbAll == cbNew, "progress ends with all done");
  /* The options still point at this record, so the counts of the last run must go before the
     rebuild is judged. */
  memset(&progress, 0, sizeof progress);
  progress.fOrdered = 1;
  EXPECT(vlmRebuildMemF(oldBytes, cbOld, pbDelta, cbDelta, &options, &pbRebuilt, &cbRebuilt,
                        &info, &result) == vlmDone, "NEW rebuilt in memory");
  EXPECT(cbRebuilt == cbNew && memcmp(pbRebuilt, newBytes, cbNew) == 0, "the same bytes");
  EXPECT(info.authorId == 7 && info.fStatus && info.status.cbFile == cbNew, "the header back");
  EXPECT(progress.cntCalls >= 2 && progress.cbLast == cbNew, "rebuild progress reported");
  vlmFreeF(pbRebuilt);

  /* Refusals: the code, the argument, the text, and nothing on standard error. */
  EXPECT(vlmMakeDeltaMemF(oldBytes, cbOld, oldBytes, cbOld, NULL, NULL, &pbNone, &cbNone,
                          &result) == vlmSameData, "same data refused");
  EXPECT(result.code == vlmSameData && result.argument == vlmArgNew, "its record");
  EXPECT(strstr(result.message, "contain the same data.") != NULL, "its text");
  EXPECT(pbNone == NULL && cbNone == 0, "no output");
  /* The same OLD, one byte short, is enough to be another OLD. */
  EXPECT(vlmRebuildMemF(oldBytes, cbOld - 1, pbDelta, cbDelta, NULL, &pbNone, &cbNone, NULL,
                        &result) == vlmWrongOld, "another OLD refused");
  EXPECT(result.cbOldNeeded == cbOld && strstr(result.message, "is derived from") != NULL,
         "the size it needs");
  /* Must stay ahead of the put calls below, and needs a work directory without these files. Both
     OLD and the delta are missing here, and the record is expected to name OLD. */
  EXPECT(vlmRebuildF(pathRebuilt, pathOld, pathDelta, NULL, &result) == vlmNotFound,
         "missing files refused");
  EXPECT(result.argument == vlmArgOld && strstr(result.message, "Cannot find file") != NULL,
         "the first missing file");
  EXPECT(vlmMakeDeltaMemF(newBytes, cbNew, oldBytes, cbOld, NULL, NULL, NULL, NULL, &result) ==
             vlmInvalidArgument && result.argument == vlmArgOutput, "no out-pointers");
  EXPECT(strcmp(vlmCodeTextF(vlmCancelled), "cancelled") == 0, "a code's text");

  /* Cancels leave nothing: no block, no file. */
  put(pathNew, newBytes, cbNew);
  put(pathOld, oldBytes, cbOld);
  /* fOrdered stays 0 in the cancel runs, which don't look at it. Cancelling at the second call
     lets the work get past its first report. */
  memset(&progress, 0, sizeof progress);
  progress.cancelAt = 2;
  EXPECT(vlmMakeDeltaMemF(newBytes, cbNew, oldBytes, cbOld, NULL, &options, &pbNone, &cbNone,
                          &result) == vlmCancelled && pbNone == NULL, "cancelled in memory");
  EXPECT(strcmp(result.message, "") != 0, "a cancel is told");
  memset(&progress, 0, sizeof progress);
  progress.cancelAt = 2;
  EXPECT(vlmMakeDeltaF(pathNew, pathOld, pathDelta, &options, &result) == vlmCancelled,
         "cancelled on files");
  EXPECT(!exists(pathDelta), "no delta file left");
  /* The same call without options now succeeds, which shows that the cancelled one left nothing in
     the way. The delta file it makes is used by the rebuild, the check and the info call below. */
  EXPECT(vlmMakeDeltaF(pathNew, pathOld, pathDelta, NULL, &result) == vlmDone, "then made");
  memset(&progress, 0, sizeof progress);
  /* Here the very first report cancels. */
  progress.cancelAt = 1;
  EXPECT(vlmRebuildF(pathRebuilt, pathOld, pathDelta, &options, &result) == vlmCancelled,
         "rebuild cancelled");
  EXPECT(!exists(pathRebuilt), "no rebuilt file left");
  EXPECT(vlmCheckF(pathNew, pathOld, pathDelta, NULL, &result) == vlmDone, "the check passes");
  EXPECT(vlmInfoF(pathDelta, &info, &result) == vlmDone && info.cbNew == cbNew, "info");

  /* The release runs while the condition is evaluated, so a failure of this line is already
     printed to the real standard error. */
  EXPECT(releaseStderr() == 0, "nothing on standard error");
  vlmFreeF(pbDelta);
  if (failures) return 1;
  printf("programs: all passed\n");
  return 0;
}
