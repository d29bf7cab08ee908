// The text builder, the date-time stamp and lower-casing.

#include "base/string.h"

#include <cstdio>
#include <cstring>

#include "base/check.h"

stringC::stringC() : radix(16), radixLag(16), chain(1) {}

// The chain leaves its links to its owner: empty it before it goes.
stringC::~stringC() { clearF(); }

stringC& stringC::appendF(const char* pb) {
  if (!pb) return *this;
  // The copy is made before the builder is grabbed.
  byteT* pbPiece = nullptr;
  const size_t cb = std::strlen(pb);
  // A block's count is 32-bit; a longer text would be copied past the end of its block.
  checkF(cb >= 0xFFFFFFFFu, "strlen( pb ) >= 0xFFFFFFFF", "STRING02", 6);
  newF(pbPiece, static_cast<ULONG>(cb + 1));
  std::memcpy(pbPiece, pb, cb + 1);
  return appendOwnF(pbPiece);
}

stringC& stringC::appendF(dateTimeT) {
  byteT* pbStamp = nullptr;
  dateTimeStampF(pbStamp);
  return appendOwnF(pbStamp);
}

stringC& stringC::appendOwnF(byteT*& pbPieceP) {
  grabF();
  for (const byteT* pbNext = pbPieceP; *pbNext; ++pbNext) chain.insertF(*pbNext);
  releaseF();
  deleteF(pbPieceP);
  return *this;
}

stringC& stringC::appendF(ULONG u) {
  char pb[16];
  std::snprintf(pb, sizeof pb, radix == 16 ? "%x" : "%u", static_cast<unsigned>(u));
  return appendF(pb);
}

stringC& stringC::appendF(LONG l) {
  char pb[16];
  if (radix == 16) {
    std::snprintf(pb, sizeof pb, "%x", static_cast<unsigned>(static_cast<ULONG>(l)));
  } else {
    std::snprintf(pb, sizeof pb, "%d", static_cast<int>(l));
  }
  return appendF(pb);
}

stringC& stringC::radixF(ULONG radixP) {
  checkF(radixP == 1, "radixP == 1", "STRING08", 7);
  checkF(radixP > 36, "radixP > 36", "STRING08", 8);
  if (!radixP) {
    radix = radixLag;
  } else {
    radixLag = radix;
    radix = radixP;
  }
  return *this;
}

stringC& stringC::extractF(byteT*& pbP) {
  checkNullF(pbP, "pbP", "STRING12", 7);
  grabF();
  chain.grabF();
  const ULONG cb = chain.cntF() + 1;
  newF(pbP, cb);
  chain.saveTourF();
  // The tour gives the characters from the first to the last, then the 0 that ends the text;
  // the bound only guards the block should the chain ever disagree with its count.
  ULONG i = 0;
  for (;;) {
    const poT po = chain.stepLeftF();
    pbP[i] = static_cast<byteT>(po);
    if (!po) break;
    if (++i == cb - 1) {
      pbP[i] = 0;
      break;
    }
  }
  chain.restoreTourF();
  chain.releaseF();
  releaseF();
  return *this;
}

stringC& stringC::clearF() {
  grabF();
  while (chain.removeF()) {
  }
  releaseF();
  return *this;
}

void dateTimeStampF(byteT*& pbP) {
  checkNullF(pbP, "pbP", "0030", 7);
  const DATETIME dt = dateTimeF();
  const LONG fields[] = {dt.year % 100, dt.month,   dt.day,       dt.hours,
                         dt.minutes,    dt.seconds, dt.hundredths};
  stringC stringStamp;
  stringStamp.radixF(10);
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    if (i == 3 || i == 6) stringStamp.appendF(".");
    if (fields[i] < 10) stringStamp.appendF("0");
    stringStamp.appendF(fields[i]);
  }
  stringStamp.extractF(pbP);
}
