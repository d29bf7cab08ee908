#include "ops/apply.h"

#include "ops/message.h"

void noteAppliedF(ULONG& flagsP, ULONG bitP, ULONG fQuietP, const applyOutcomeS& outcomeP,
                  const byteT* pbDeltaFileP, ULONG cbOldP) {
  switch (outcomeP.outcome) {
    case appliedT::done:
    case appliedT::stopped:
      return;
    case appliedT::notDelta:
      noteF(flagsP, fQuietP, true,
            messageC("\r\nFile \"", pbDeltaFileP, "\" does not appear to be a delta file."), bitP);
      return;
    case appliedT::wrongOld:
      noteF(flagsP, fQuietP, true,
            messageC("\r\nDelta file \"", pbDeltaFileP, "\" is derived from\r\nan OLD file that is ",
                     outcomeP.cbOldStored, " bytes.  You have attempted\r\nto apply it to another file, which is ",
                     cbOldP, " bytes."),
            bitP);
      return;
    case appliedT::unknownVersion:
      noteF(flagsP, fQuietP, true,
            messageC("\r\nDelta file \"", pbDeltaFileP,
                     "\" is in a format that\r\nI don't know how to read."),
            bitP);
      return;
    case appliedT::damaged:
      noteF(flagsP, fQuietP, true, messageC("\r\nDelta file \"", pbDeltaFileP, "\" is damaged."),
            bitP);
      return;
    case appliedT::noMemory:
      noteF(flagsP, fQuietP, true,
            messageC("\r\nThere is not enough memory to rebuild the new file from \"",
                     pbDeltaFileP, "\"."),
            bitP);
      return;
  }
}
