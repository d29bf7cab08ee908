// The vlm tool's parts: main.cpp parses the arguments, commands.cpp runs a command through the
// library (the one preparation of inputs, the operations, the applier), output.cpp says what
// came of it, signals.cpp keeps the tool's signals its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "delta/format.h"
#include "ops/operations.h"
#include "ops/outcome.h"
#include "ops/prepare.h"
#include "os2/os2.h"

namespace cli {

constexpr int exitDone = 0;
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;

struct optionsS {
  bool fQuiet = false, fJson = false, fRecords = false, fAuthor = false, fCompact = false;
  bool fVerbose = false, fForce = false, fNoChecksum = false;
  uint32_t authorId = 0;
  uint32_t cntThreads = 0;   // 0: the library's choice
  std::vector<const char*> operand;
};

// "-" as an operand: standard input for an input, standard output for the output.
inline bool fStandardF(const char* pbP) { return pbP[0] == '-' && !pbP[1]; }

// Commands. Each returns the tool's exit status.
int deltaF(const optionsS& optionsP);
int rebuildF(const optionsS& optionsP);
int checkF(const optionsS& optionsP);
int infoF(const optionsS& optionsP);
int verifyF(const optionsS& optionsP);

// Output. Standard error for refusals, standard output for what was asked. Every line of the
// tool's own is "vlm: " and a message, ending in LF.
int usageF(const std::string& whyP);
// The tool's help, or one command's (usage, options, an example); false: no such command.
bool helpF(const std::string& commandP = "");
void versionF();
// Says why the inputs were refused (the first outcome: the tool tells one); exitRefused.
// operationP tells which file is the output.
int refusedF(const outcomeS& outcomeP, operationT operationP = operationT::info);
// What delta or rebuild made, unless quiet: its size, its share of NEW and the time, and with
// verbose the records, the speed and the checksum.
void tellMadeF(operationT operationP, const char* pbOutputP, const ranS& ranP, double secondsP,
               bool fVerboseP);
// What a delta file holds, as text or as one JSON object, from one list of fields.
void showInfoF(const char* pbDeltaP, const deltaFormat::viewS& viewP, bool fJsonP,
               bool fRecordsP);
// check's verdicts, unless quiet.
void tellNotRebuiltF(const char* pbDeltaP, const char* pbNewP, ULONG offDifferP, ULONG cbRebuiltP,
                     ULONG cbGivenP);
void tellRebuiltF(const char* pbDeltaP, const char* pbNewP, ULONG cbP,
                  const deltaFormat::viewS& viewP, const FILESTATUS3& infoNewP);
int cannotApplyF(const char* pbDeltaP, const char* pbOldP);
// verify's verdict when the delta rebuilds the NEW its checksum names, unless quiet.
void tellVerifiedF(const char* pbDeltaP, const char* pbOldP, ULONG cbNewP);

// Standard input read whole into a block given back with DosFreeMem, at most cbMostP + 1 bytes
// (a count past cbMostP is refused by the preparation as too large).
APIRET readStandardInputF(byteT*& pbP, uint64_t& cbP, uint64_t cbMostP);
// Standard output as an operation's stream: the delta or NEW, in order.
class standardOutputC final : public streamC {
 public:
  standardOutputC();
  ~standardOutputC();
  standardOutputC(const standardOutputC&) = delete;
  standardOutputC& operator=(const standardOutputC&) = delete;
  bool beginF(ULONG cbP) override;
  bool takeF(const PIECE* aPieceP, ULONG cntPiecesP) override;

 private:
  HFILE hf = 0;
};

// Seconds since some fixed point, for timing an operation.
double secondsF();

// The progress bar: on a terminal, for an operation that runs longer than about half a second,
// the share done, the speed and the time left, drawn on standard error from the programs'
// progress callback and wiped at the end. fShowP false: it draws nothing.
class barC {
 public:
  // pOutP, pNowF: where it draws and its clock (standard error and secondsF), for tests.
  explicit barC(bool fShowP, std::FILE* pOutP = stderr, double (*pNowF)() = secondsF)
      : fShow(fShowP), pOut(pOutP), pNow(pNowF) {}
  ~barC() { endF(); }
  barC(const barC&) = delete;
  barC& operator=(const barC&) = delete;
  // As a vlmProgressF, with the bar as pUserP; never stops the call.
  static int callbackF(uint64_t cbDoneP, uint64_t cbAllP, void* pUserP);
  // The bar after cbDoneP of cbAllP bytes, secondsP after the start, in cchWidthP columns:
  // "vlm: [####......]  42 %    18.3 MB/s  0:03 left", without the line's end.
  static std::string lineF(uint64_t cbDoneP, uint64_t cbAllP, double secondsP,
                           unsigned cchWidthP);
  // Wipes the bar, if one was drawn, for the line that follows.
  void endF();

 private:
  bool fShow;
  std::FILE* pOut;
  double (*pNow)();
  bool fDrawn = false;
  double tStart = -1;
};


// Standard descriptors that are closed get /dev/null (0, 2) or /dev/full (1), so that no file
// the tool opens takes their place and a write to a closed standard output fails.
void guardStandardF();
// Flushes and closes standard output: exitRefused with "vlm: cannot write standard output:
// <reason>" when a write, the flush or the close failed, else statusP.
int closeStdoutF(int statusP);

// Signals: SIGPIPE and SIGXFSZ ignored; for a command that makes a file, SIGINT, SIGTERM and
// SIGHUP have the library remove its temporary files before they end the tool.
void prepareSignalsF(bool fMakesFileP);

}  // namespace cli
