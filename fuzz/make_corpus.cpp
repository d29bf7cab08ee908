// Writes the applier's seed corpus: real deltas, version 3 as the builder writes them and the
// same deltas rewritten as version 2, all against fuzzOldF, each also with the checksum trailer.
// Usage: make_corpus DIRECTORY
#include <cstdio>
#include <string>
#include <vector>

#include "delta/builder.h"
#include "delta/checksum.h"
#include "delta/format.h"
#include "delta/writer.h"
#include "fuzz_common.h"

namespace df = deltaFormat;

namespace {

bool writeF(const std::string& pathP, const std::vector<byteT>& abP) {
  FILE* pf = std::fopen(pathP.c_str(), "wb");
  if (!pf) return false;
  const bool fWritten = std::fwrite(abP.data(), 1, abP.size(), pf) == abP.size();
  return std::fclose(pf) == 0 && fWritten;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  fuzzQuietConsoleF();
  struct caseS {
    uint32_t cbOld;
    uint32_t cbNew;
    uint32_t offNew;   // NEW is OLD from here, with every 97th byte changed
  } aCases[] = {{100, 5, 0}, {300, 300, 0}, {1000, 999, 1}, {2000, 1500, 200}, {4000, 4100, 0}};
  int n = 0;
  std::vector<std::vector<byteT>> aabSummed;
  for (const caseS& c : aCases) {
    const std::vector<byteT> abOld = fuzzOldF(c.cbOld);
    std::vector<byteT> abNew(c.cbNew);
    for (uint32_t i = 0; i < c.cbNew; ++i)
      abNew[i] = (i % 97 == 50) ? byteT(i) : abOld[(c.offNew + i) % c.cbOld];
    FILESTATUS3 info{};
    info.cbFile = c.cbNew;
    byteT* pbDelta = nullptr;
    ULONG cbDelta = 0;
    silentProgressC silent;
    deltaFromPBF(pbDelta, cbDelta, abNew.data(), c.cbNew, info, abOld.data(), c.cbOld, 7, silent);
    const std::vector<byteT> abV3(pbDelta, pbDelta + cbDelta);
    deleteF(pbDelta);
    df::draftS draft = df::draftS::fromF(df::readF(abV3.data(), abV3.size()).view);
    draft.version = df::versionOldest;
    const std::vector<byteT> abV2 = draft.bytesF();
    // The same with the checksum trailer, written after all the others.
    for (const std::vector<byteT>* pab : {&abV3, &abV2}) {
      std::vector<byteT> ab = *pab;
      ab.resize(pab->size() + df::cbTrailer);
      df::writeTrailerF(&ab[pab->size()], trailerOfF(abOld.data(), c.cbOld, abNew.data(), c.cbNew));
      aabSummed.push_back(ab);
    }
    for (const auto* pab : {&abV3, &abV2})
      if (!writeF(std::string(argv[1]) + "/delta" + std::to_string(n++), *pab)) return 1;
  }
  for (const std::vector<byteT>& ab : aabSummed)
    if (!writeF(std::string(argv[1]) + "/delta" + std::to_string(n++), ab)) return 1;
  return 0;
}
