/* A C program using the installed library: makes a delta, rebuilds NEW from it, compares, and
 * checks that a refusal is reported as 1. Argument: a work directory. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vlmcore.h>

static int failures;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAIL: %s\n", what);
    ++failures;
  }
}

static void put(const char* path, const unsigned char* bytes, size_t cb) {
  FILE* f = fopen(path, "wb");
  if (!f || fwrite(bytes, 1, cb, f) != cb || fclose(f) != 0) {
    perror(path);
    exit(2);
  }
}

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
  char pathOld[4096], pathNew[4096], pathDelta[4096], pathRebuilt[4096];
  unsigned char* rebuilt;
  size_t cbRebuilt = 0, i;
  unsigned seed = 12345;
  if (argc != 2) return 2;
  snprintf(pathOld, sizeof pathOld, "%s/old.dat", argv[1]);
  snprintf(pathNew, sizeof pathNew, "%s/new.dat", argv[1]);
  snprintf(pathDelta, sizeof pathDelta, "%s/new.vlm", argv[1]);
  snprintf(pathRebuilt, sizeof pathRebuilt, "%s/rebuilt.dat", argv[1]);
  for (i = 0; i < cbOld; ++i) {
    seed = seed * 1103515245u + 12345u;
    oldBytes[i] = (unsigned char)(seed >> 16);
  }
  memcpy(newBytes, oldBytes, 20000);
  memcpy(newBytes + 20000, "0123456789", 10);
  memcpy(newBytes + 20010, oldBytes + 20000, cbOld - 20000);
  put(pathOld, oldBytes, cbOld);
  put(pathNew, newBytes, sizeof newBytes);

  expect(vlmGetDeltaF(pathNew, pathOld, pathDelta, 42u, 0u) == 0, "delta made");
  expect(vlmGetNewF(pathRebuilt, pathOld, pathDelta, 0u) == 0, "new rebuilt");
  rebuilt = get(pathRebuilt, &cbRebuilt);
  expect(cbRebuilt == sizeof newBytes && memcmp(rebuilt, newBytes, cbRebuilt) == 0,
         "rebuilt equals new");
  free(rebuilt);
  expect(vlmGetNewF(pathRebuilt, pathOld, pathDelta, 1u) == 1, "existing output refused");
  expect(vlmGetDeltaF(NULL, pathOld, pathDelta, 0u, 1u) == 1, "null path refused");
  if (failures) return 1;
  printf("client: all passed\n");
  return 0;
}
