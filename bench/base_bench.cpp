// Costs of the foundation on the library's hot paths: the delta builder makes one short text
// (about 20 characters) per search through a text builder, some 200,000 per build.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/newdel.h"
#include "base/string.h"
#include "base/tag.h"

namespace {

// Times three foundation operations in turn, a short text, a 32-byte block and a tag, and prints
// the mean nanoseconds of each. nsPerOpF runs a whole loop once between two clock readings and
// divides by the count, so the count it is given must equal the iterations its function makes. The
// loops add a byte of each result to one volatile sum, so the compiler cannot drop the work.
template <class F>
double nsPerOpF(long cntP, F fnP) {
  const auto t0 = std::chrono::steady_clock::now();
  fnP();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(cntP);
}

}  // namespace

int main(int argc, char** argv) {
  const long cnt = (argc > 1) ? std::atol(argv[1]) : 200000;
  volatile size_t sink = 0;

  const double nsText = nsPerOpF(cnt, [&] {
    for (long i = 0; i < cnt; ++i) {
      stringC string;
      // With i = 123456 the text is 1 + 6 + 15 = 22 characters.
      string.radixF(10).appendF("\r").appendF(static_cast<ULONG>(i)).appendF(" searches left ");
      byteT* pb = nullptr;
      string.extractF(pb);
      sink = sink + pb[1];
      deleteF(pb);
    }
  });
  std::printf("text of ~20 characters (build, extract, free): %8.0f ns\n", nsText);

  const double nsBlock = nsPerOpF(cnt, [&] {
    for (long i = 0; i < cnt; ++i) {
      byteT* pb = nullptr;
      newF(pb, 32);
      pb[0] = static_cast<byteT>(i);
      sink = sink + pb[0];
      deleteF(pb);
    }
  });
  std::printf("byte block of 32 (newF + deleteF):              %8.0f ns\n", nsBlock);

  // A tenth of the count, 20000 by default; the same number bounds the loop and divides its time.
  const long cntTags = cnt / 10;
  const double nsTag = nsPerOpF(cntTags, [&] {
    for (long i = 0; i < cntTags; ++i) {
      byteT* pb = nullptr;
      tagF(&pb);
      sink = sink + pb[0];
      deleteF(pb);
    }
  });
  std::printf("tag:                                            %8.0f ns\n", nsTag);
  std::printf("(%zu)\n", static_cast<size_t>(sink));
  return 0;
}
