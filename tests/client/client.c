/* A C program using the installed library: makes a delta, rebuilds NEW from it, compares, and
 * checks that a refusal is reported as 1. Argument: a work directory. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vlmcore.h>

#include "common.h"

/* Reads a whole file into a block that the caller frees, and leaves the program with 2 on failure.
   The size comes from seeking to the end, so the second seek back is needed before reading. The
   extra byte keeps the request above zero for an empty file, where malloc(0) could return NULL and
   look like a failure. */
static unsigned char* get(const char* path, size_t* cb) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes;
  long size;
  if (!f || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
    perror(path);
    exit(2);
  }
  bytes = malloc((size_t)size + 1);
  if (!bytes || fread(bytes, 1, (size_t)size, f) != (size_t)size) exit(2);
  fclose(f);
  *cb = (size_t)size;
  return bytes;
}

int main(int argc, char** argv) {
  enum { cbOld = 50000 };
  static unsigned char oldBytes[cbOld], newBytes[cbOld + 10];
  char pathOld[cbPath], pathNew[cbPath], pathDelta[cbPath], pathRebuilt[cbPath];
  unsigned char* rebuilt;
  size_t cbRebuilt = 0;
  if (argc != 2) return 2;
  pathIn(pathOld, argv[1], "old.dat");
  pathIn(pathNew, argv[1], "new.dat");
  pathIn(pathDelta, argv[1], "new.vlm");
  pathIn(pathRebuilt, argv[1], "rebuilt.dat");
  fillRandom(oldBytes, cbOld, 12345);
  /* NEW is OLD with ten bytes inserted at offset 20000: 20000 + 10 + 30000 = 50010, the size of
     newBytes. */
  memcpy(newBytes, oldBytes, 20000);
  memcpy(newBytes + 20000, "0123456789", 10);
  memcpy(newBytes + 20010, oldBytes + 20000, cbOld - 20000);
  put(pathOld, oldBytes, cbOld);
  put(pathNew, newBytes, sizeof newBytes);

  EXPECT(vlmGetDeltaF(pathNew, pathOld, pathDelta, 42u, 0u) == 0, "delta made");
  EXPECT(vlmGetNewF(pathRebuilt, pathOld, pathDelta, 0u) == 0, "new rebuilt");
  rebuilt = get(pathRebuilt, &cbRebuilt);
  /* The sizes are compared first, so memcmp never reads past a shorter rebuilt block. */
  EXPECT(cbRebuilt == sizeof newBytes && memcmp(rebuilt, newBytes, cbRebuilt) == 0,
         "rebuilt equals new");
  free(rebuilt);
  /* Depends on the successful rebuild above, which left rebuilt.dat in place. */
  EXPECT(vlmGetNewF(pathRebuilt, pathOld, pathDelta, 1u) == 1, "existing output refused");
  EXPECT(vlmGetDeltaF(NULL, pathOld, pathDelta, 0u, 1u) == 1, "null path refused");
  if (failures) return 1;
  printf("client: all passed\n");
  return 0;
}
