// A small writer of deltas, field by field, for tests, fixtures and the fuzz corpus: any
// version, any record count, damaged on purpose if asked. The builder writes its deltas in
// place and does not use it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "delta/format.h"

namespace deltaFormat {

struct draftS {
  uint32_t version = versionWritten;
  uint32_t authorId = 0;
  uint32_t cbOld = 0;
  uint32_t cbNew = 0;
  // Written for every version but 2; its file size is the NEW size unless fStatusSizeKept.
  std::array<uint8_t, cbStatus> abStatus{};
  bool fStatusSizeKept = false;
  std::vector<recordS> aRecords;
  std::vector<uint8_t> abPool;
  // The record count written, when it is not the number of records.
  std::optional<uint32_t> cntRecords;

  // A delta as the reader found it, to be written again (as another version, for one).
  static draftS fromF(const viewS& viewP) {
    draftS d;
    d.version = viewP.version;
    d.authorId = viewP.authorId;
    d.cbOld = viewP.cbOld;
    d.cbNew = viewP.cbNew;
    if (viewP.pbStatus) {
      std::memcpy(d.abStatus.data(), viewP.pbStatus, cbStatus);
      d.fStatusSizeKept = true;
    }
    for (uint32_t i = 0; i < viewP.cntRecords; ++i) d.aRecords.push_back(viewP.recordF(i));
    d.abPool.assign(viewP.pbPool, viewP.pbPool + viewP.cbPool);
    return d;
  }

  std::vector<uint8_t> bytesF() const {
    std::vector<uint8_t> ab(abMagic, abMagic + cbMagic);
    auto put = [&ab](uint32_t uP) {
      ab.resize(ab.size() + cbField);
      writeU32F(&ab[ab.size() - cbField], uP);
    };
    put(version);
    put(authorId);
    put(cbOld);
    put(cbNew);
    put(cntRecords ? *cntRecords : static_cast<uint32_t>(aRecords.size()));
    if (version != versionOldest) {
      const size_t offStatusAt = ab.size();
      ab.insert(ab.end(), abStatus.begin(), abStatus.end());
      if (!fStatusSizeKept) writeU32F(&ab[offStatusAt + offStatusFileSize], cbNew);
    }
    for (const recordS& r : aRecords) {
      put(static_cast<uint32_t>(r.source));
      put(r.cb);
    }
    ab.insert(ab.end(), abPool.begin(), abPool.end());
    return ab;
  }
};

}  // namespace deltaFormat
