/*
 * Puts outcomes into words: noteOutcomeF sets a flag bit and builds the text for one outcome, and
 * tellOutcomesF runs it over a list and adds one closing line after certain refusals. The
 * remaining reporting functions go through tellF and touch no flag. Texts are built for a quiet
 * call too, since a capture on the thread still receives them.
 */
#include "ops/messages.h"

#include "files/files.h"
#include "ops/message.h"
#include "ops/output.h"

namespace {

// The output of each operation: a heap that cannot hold it is told in its words.
roleT outputF(operationT operationP) {
  switch (operationP) {
    case operationT::makeDelta:
      return roleT::fileDelta;
    case operationT::rebuild:
      return roleT::fileNew;
    case operationT::check:
    case operationT::info:
    case operationT::verify:
      break;
  }
  // Reached by the operations without an output: an outcome that carries a file's role then never
  // matches, and noteOutcomeF words a lack of memory as a file that cannot be read.
  return roleT::none;
}

// Refusals after which nothing of the call's work is begun, and the user is told so.
bool fNothingDoneF(outcomeT kindP) {
  // Kinds such as notFound and emptyInput fall to the default: they still set their bit and give
  // their own message, but do not bring on the closing line.
  switch (kindP) {
    case outcomeT::pathMissing:
    case outcomeT::cannotRead:
    case outcomeT::noMemory:
    case outcomeT::notDelta:
    case outcomeT::wrongOld:
    case outcomeT::unknownVersion:
    case outcomeT::damaged:
    case outcomeT::otherOld:
    case outcomeT::otherNew:
      return true;
    default:
      return false;
  }
}

// Indexed by the numeric value of roleT modulo 3, so the order here is tied to that enum;
// reordering either one alone would blame the wrong argument.
const char* const apbArgument[3] = {"\r\npbNewFileP is null or begins with a blank.",
                                    "\r\npbOldFileP is null or begins with a blank.",
                                    "\r\npbDeltaFileP is null or begins with a blank."};

}  // namespace

void noteOutcomeF(ULONG& flagsP, ULONG bitP, ULONG fQuietP, operationT operationP,
                  const outcomeS& o) {
  const char* pb = o.pbPath;
  // There is no default: a kind without a case of its own would leave with no bit set and no
  // message, as done does.
  switch (o.kind) {
    case outcomeT::done:
      return;
    case outcomeT::pathMissing:
      noteF(flagsP, fQuietP, true, messageC(apbArgument[static_cast<int>(o.role) % 3]), bitP);
      return;
    case outcomeT::notFound:
      noteF(flagsP, fQuietP, true, messageC("\r\nCannot find file \"", pb, "\"."), bitP);
      return;
    case outcomeT::outputExists:
      noteF(flagsP, fQuietP, true, messageC("\r\nYou already have a file named \"", pb, "\"."),
            bitP);
      return;
    case outcomeT::emptyInput:
      noteF(flagsP, fQuietP, true, messageC("\r\nFile \"", pb, "\" is empty."), bitP);
      return;
    case outcomeT::inputTooLarge:
      noteF(flagsP, fQuietP, true,
            messageC("\r\nFile \"", pb, "\" is too large: the limit is ",
                     static_cast<ULONG>(o.cbMost), " bytes."),
            bitP);
      return;
    case outcomeT::sameFiles:
      noteF(flagsP, fQuietP, true,
            messageC("\r\nFiles \"", pb, "\" and \"", o.pbPathOther, "\" contain the same data."),
            bitP);
      return;
    case outcomeT::notDelta:
      noteF(flagsP, fQuietP, true,
            messageC("\r\nFile \"", pb, "\" does not appear to be a delta file."), bitP);
      return;
    case outcomeT::wrongOld:
      noteF(flagsP, fQuietP, true,
            messageC("\r\nDelta file \"", pb, "\" is derived from\r\nan OLD file that is ",
                     o.cbOldNeeded, " bytes.  You have attempted\r\nto apply it to another file, which is ",
                     static_cast<ULONG>(o.cb), " bytes."),
            bitP);
      return;
    case outcomeT::unknownVersion:
      noteF(flagsP, fQuietP, true,
            messageC("\r\nDelta file \"", pb, "\" is in a format that\r\nI don't know how to read."),
            bitP);
      return;
    case outcomeT::damaged:
      // The failed check is the outcome's (deltaFormat::checkTextF); these texts never told it.
      noteF(flagsP, fQuietP, true, messageC("\r\nDelta file \"", pb, "\" is damaged."), bitP);
      return;
    case outcomeT::cannotRead:
      // readReasonF gives a clause without a full stop, so the last piece adds it: "...: the drive
      // is not ready."
      noteF(flagsP, fQuietP, true,
            messageC("\r\nCannot read file \"", pb, "\": ", readReasonF(o.rc), "."), bitP);
      return;
    case outcomeT::cannotWrite:
      // Write failures take their reason from the output writer, because the clauses of
      // readReasonF speak of reading.
      noteF(flagsP, fQuietP, true,
            messageC("\r\nCannot write file \"", pb, "\": ", fileNewC::reasonF(o.rc), "."), bitP);
      return;
    case outcomeT::noMemory:
      // The role decides which file the heap could not hold. In makeDelta the output is fileDelta,
      // so a failure with role fileOld says that file cannot be read, while one with role
      // fileDelta says the delta cannot be constructed. In a rebuild, role fileNew reaches the
      // last text, which uses pbPathOther because noteAppliedF leaves pbPath null.
      if (o.role != outputF(operationP))
        noteF(flagsP, fQuietP, true,
              messageC("\r\nCannot read file \"", pb, "\": ",
                       readReasonF(ERROR_NOT_ENOUGH_MEMORY), "."),
              bitP);
      else if (operationP == operationT::makeDelta)
        noteF(flagsP, fQuietP, true,
              messageC("\r\nCannot construct delta file \"", pb, "\": ",
                       readReasonF(ERROR_NOT_ENOUGH_MEMORY), "."),
              bitP);
      else
        noteF(flagsP, fQuietP, true,
              messageC("\r\nThere is not enough memory to rebuild the new file from \"",
                       o.pbPathOther, "\"."),
              bitP);
      return;
    case outcomeT::otherOld:
      noteF(flagsP, fQuietP, true,
            messageC("\r\nDelta file \"", pb, "\" is derived from\r\nanother OLD file of the same size."),
            bitP);
      return;
    case outcomeT::otherNew:
      noteF(flagsP, fQuietP, true,
            messageC("\r\nDelta file \"", pb, "\" did not rebuild\r\nthe NEW file it was made from."),
            bitP);
      return;
    case outcomeT::noChecksum:
      noteF(flagsP, fQuietP, true,
            messageC("\r\nDelta file \"", pb,
                     "\" holds no checksum: it cannot be\r\nverified without the NEW file."),
            bitP);
      return;
    // With no text to show, the bit is set here directly, wrapped at 32 as in flagF.
    case outcomeT::cancelled:
    case outcomeT::invalidArgument:
      // The four functions take no cancellation and no argument but paths, author and flag:
      // these come only from interfaces that tell them in their own way.
      flagsP |= ULONG{1} << (bitP % 32);
      return;
  }
}

ULONG tellOutcomesF(ULONG fQuietP, operationT operationP, const outcomesS& outcomesP) {
  ULONG flags = 0;
  bool fNothingDone = false;
  for (ULONG i = 0; i < outcomesP.cnt; ++i) {
    // Each outcome is noted at bit 0, so the result is 0 when nothing was noted and 1 otherwise,
    // however many failed.
    noteOutcomeF(flags, 0, fQuietP, operationP, outcomesP.a[i]);
    fNothingDone = fNothingDone || fNothingDoneF(outcomesP.a[i].kind);
  }
  // Told once after the loop, so two refused inputs give two messages but one closing line; tellF
  // suffices, as the refusals have set the flag.
  if (fNothingDone) tellF(fQuietP, messageC("\r\nNothing has been done."));
  return flags;
}

void tellDifferenceF(ULONG fQuietP, operationT operationP, ULONG cbNewP, ULONG cbDeltaP) {
  // No line break in front of "eliminated": the countdown's closing line left the cursor at
  // its start.
  const bool fMake = operationP == operationT::makeDelta;
  const char* pbBefore = fMake ? "" : "\r\n";
  const char* pbAfter = fMake ? " bytes were eliminated." : " bytes were recovered.";
  // The sizes are unsigned, so the larger must come first. For a NEW file of 1000 bytes and a
  // delta of 1200, the second branch prints "-200"; subtracting the other way would wrap to
  // 4294967096.
  if (cbNewP >= cbDeltaP)
    tellF(fQuietP, messageC(pbBefore, cbNewP - cbDeltaP, pbAfter));
  else
    tellF(fQuietP, messageC(pbBefore, "-", cbDeltaP - cbNewP, pbAfter));
}

void tellConstructedF(ULONG fQuietP, operationT operationP, const char* pbFileP) {
  tellF(fQuietP, messageC(operationP == operationT::makeDelta ? "\r\nDelta file \"" : "\r\nNew file \"",
                          pbFileP, "\" has been constructed.\r\n"));
}

void tellDateKeptF(ULONG fQuietP, dateKeptT whyP) {
  // This starting text is the one for refused, whose case therefore only breaks.
  const char* pbWhy = "The system did not let the date be set.";
  switch (whyP) {
    case dateKeptT::oldFormat:
      pbWhy = "Delta file was an old format.";
      break;
    case dateKeptT::notFitting:
      pbWhy = "The date record in the delta file does not fit the new file.";
      break;
    case dateKeptT::notValid:
      pbWhy = "The date in the delta file is not a valid date.";
      break;
    case dateKeptT::refused:
      break;
  }
  tellF(fQuietP, messageC("\r\nFile date was not restored.  (", pbWhy, ")\r\n"));
}
