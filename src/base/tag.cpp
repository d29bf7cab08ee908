// Tags for diagnostic lines, and the system information blocks they rest on.

#include "base/tag.h"

#include "base/check.h"
#include "base/string.h"

void tagF(byteT** pbTagP) {
  // A null pbTagP would be written through below.
  checkF(!pbTagP, "!pbTagP", "0111", 6);
  checkNullF(*pbTagP, "pbTagP", "0111", 7);
  byteT* pbStamp = nullptr;
  dateTimeStampF(pbStamp);
  stringC stringTag;   // radix 16 throughout
  const TIB* pTib = threadInfoF();
  const PIB* pPib = processInfoF();
  stringTag.appendF(pbStamp)
      .appendF("\xDB")
      .appendF(pPib->pib_ulppid)
      .appendF("\xDB")
      .appendF(pPib->pib_ulpid)
      .appendF("\xDB")
      .appendF(pTib->tib_ptib2->tib2_ultid)
      .appendF("\xDB");
  deleteF(pbStamp);
  stringTag.extractF(*pbTagP);
}

TIB* threadInfoF() {
  TIB* pTib = nullptr;
  PIB* pPib = nullptr;
  checkF(static_cast<LONG>(DosGetInfoBlocks(&pTib, &pPib)), "DosGetInfoBlocks( &pTib , &pPib )",
         "0053", 11);
  return pTib;
}

PIB* processInfoF() {
  TIB* pTib = nullptr;
  PIB* pPib = nullptr;
  checkF(static_cast<LONG>(DosGetInfoBlocks(&pTib, &pPib)), "DosGetInfoBlocks( &pTib , &pPib )",
         "0052", 11);
  return pPib;
}
