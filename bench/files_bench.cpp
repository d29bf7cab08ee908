// Costs of whole-file transfer and of the presence test, against a plain stream read.
// Usage: files_bench [MiB]   (default 64). Works in a temporary directory that is drive C.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/newdel.h"
#include "files/files.h"
#include "startup/startup.h"

namespace fs = std::filesystem;

namespace {

// Fills one file with pseudo-random bytes, then times reading it whole through pbFromFileF and
// through a stream, and last a presence test on a drive path. medianF times each call of its
// function with secondsSinceF and returns the middle time, so one slow run does not move the
// figure. The drive variable is set before the first library call, and the directory goes once the
// figures are printed.
double secondsSinceF(std::chrono::steady_clock::time_point tP) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - tP).count();
}

template <typename F>
double medianF(int cntP, F fP) {
  std::vector<double> times;
  for (int i = 0; i < cntP; ++i) {
    const auto t = std::chrono::steady_clock::now();
    fP();
    times.push_back(secondsSinceF(t));
  }
  std::sort(times.begin(), times.end());
  // The middle of an odd count: 5 runs give times[2], 3 give times[1]. The count must be at least
  // 1, or there is no element to return.
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t cbMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t cb = cbMiB << 20;
  const fs::path dir = fs::temp_directory_path() / ("vlm-files-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("VLMCORE_DRIVE_C", dir.c_str(), 1);

  std::vector<byteT> bytes(cb);
  // A xorshift generator: the seed must not be 0, which the three steps would keep at 0. A fixed
  // seed gives the same bytes in every run.
  uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<byteT>(x);
  }
  const std::string pbIn = (dir / "in.bin").string();
  {
    // The scope closes the stream, so the bytes are written out before the first timed read.
    std::ofstream out(pbIn, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(cb));
  }

  const double secRead = medianF(5, [&] {
    byteT* pb = nullptr;
    ULONG cbRead = 0;
    if (pbFromFileF(pb, cbRead, pbIn.c_str()) == NO_ERROR) deleteF(pb);
  });
  const double secStream = medianF(5, [&] {
    std::ifstream in(pbIn, std::ios::binary);
    // Allocating and zeroing the vector is part of the stream's time.
    std::vector<char> v(cb);
    in.read(v.data(), static_cast<std::streamsize>(cb));
  });
  constexpr int cntExists = 2000;
  const double secExists = medianF(3, [&] {
    for (int i = 0; i < cntExists; ++i) diskGlobal.fileExistsF("c:\\in.bin");
  });

  std::printf("pbFromFileF %zu MiB: %.3f s (stream read into a new vector: %.3f s)\n", cbMiB, secRead,
              secStream);
  std::printf("fileExistsF on a drive path: %.1f us per call\n", secExists / cntExists * 1e6);
  fs::remove_all(dir);
  return 0;
}
