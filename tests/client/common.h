/* What the C clients share: counted expectations, their files in the work directory, written
 * whole, and the pseudo-random bytes that OLD is made of. Each client is built alone against
 * the installed library, so this stays a header. */
#ifndef VLM_CLIENT_COMMON_H
#define VLM_CLIENT_COMMON_H

#include <stdio.h>
#include <stdlib.h>

static int failures;

#define EXPECT(ok, what)                                         \
  do {                                                           \
    if (!(ok)) {                                                 \
      fprintf(stderr, "FAIL line %d: %s\n", __LINE__, what);     \
      ++failures;                                                \
    }                                                            \
  } while (0)

enum { cbPath = 4096 };

/* pathP (cbPath bytes): the file nameP in the work directory dirP. */
static inline void pathIn(char* pathP, const char* dirP, const char* nameP) {
  if (snprintf(pathP, cbPath, "%s/%s", dirP, nameP) >= cbPath) exit(2);
}

static inline void put(const char* path, const unsigned char* bytes, size_t cb) {
  FILE* f = fopen(path, "wb");
  if (!f || fwrite(bytes, 1, cb, f) != cb || fclose(f) != 0) {
    perror(path);
    exit(2);
  }
}

/* The same bytes for the same seed on every machine. */
static inline void fillRandom(unsigned char* bytes, size_t cb, unsigned seed) {
  size_t i;
  for (i = 0; i < cb; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = (unsigned char)(seed >> 16);
  }
}

#endif
