// The vlm tool's parts: main.cpp parses the arguments, commands.cpp runs a command through the
// library (the one preparation of inputs, the operations, the applier), output.cpp says what
// came of it, signals.cpp keeps the tool's signals its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "delta/format.h"
#include "ops/outcome.h"
#include "os2/os2.h"

namespace cli {

constexpr int exitDone = 0;
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;

struct optionsS {
  bool fQuiet = false, fJson = false, fRecords = false, fAuthor = false, fCompact = false;
  uint32_t authorId = 0;
  uint32_t cntThreads = 0;   // 0: the library's choice
  std::vector<const char*> operand;
};

// Commands. Each returns the tool's exit status.
int deltaF(const optionsS& optionsP);
int rebuildF(const optionsS& optionsP);
int checkF(const optionsS& optionsP);
int infoF(const optionsS& optionsP);

// Output. Standard error for refusals, standard output for what was asked.
int usageF(const std::string& whyP);
void helpF();
void versionF();
// Says why the inputs were refused (the first outcome: the tool tells one); exitRefused.
int refusedF(const outcomeS& outcomeP);
// What a delta file holds, as text or as one JSON object, from one list of fields.
void showInfoF(const char* pbDeltaP, const deltaFormat::viewS& viewP, bool fJsonP,
               bool fRecordsP);
// check's verdicts, unless quiet.
void tellNotRebuiltF(const char* pbDeltaP, const char* pbNewP, ULONG offDifferP, ULONG cbRebuiltP,
                     ULONG cbGivenP);
void tellRebuiltF(const char* pbDeltaP, const char* pbNewP, ULONG cbP,
                  const deltaFormat::viewS& viewP, const FILESTATUS3& infoNewP);
int cannotApplyF(const char* pbDeltaP, const char* pbOldP);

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
