// vlm: make a delta file, rebuild a NEW file, check a delta, or show what a delta file holds.
//
// delta and rebuild run the library's operations and exit 0 when done, 1 when refused; a usage
// error exits 2. info and check have their inputs prepared by the library's one preparation
// and read the delta through the format's reader; info exits 1 when the file is not a delta
// that rebuild would use, check when the delta does not rebuild NEW exactly.
// This file parses the arguments.
#include <cstdint>
#include <cstring>
#include <string>

#include "cli.h"
#include "vlmcore.h"

namespace {

// A 32-bit number: decimal, signed or not (a negative value keeps its 32-bit pattern), or
// hexadecimal after 0x.
bool fNumberF(const char* pbP, uint32_t& valueP) {
  // The prefix is looked for before a sign, so "-0x1" takes the decimal path and is refused at its
  // x.
  if ((pbP[0] == '0' && (pbP[1] == 'x' || pbP[1] == 'X'))) {
    pbP += 2;
    // Eight digits fill 32 bits, so the shift below loses none. Leading zeros count too: nine
    // digits are refused whatever their value.
    if (!*pbP || std::strlen(pbP) > 8) return false;
    uint32_t value = 0;
    for (; *pbP; ++pbP) {
      const char c = *pbP;
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      // For "1F" the value goes from 1 to 1 * 16 + 15 = 31.
      value = value << 4 | static_cast<uint32_t>(digit);
    }
    // valueP is written only on success; a refused text leaves the caller's value as it was.
    valueP = value;
    return true;
  }
  bool fNegative = *pbP == '-';
  if (fNegative) ++pbP;
  // Refuses an empty text and a lone "-".
  if (!*pbP) return false;
  uint64_t value = 0;
  for (; *pbP; ++pbP) {
    if (*pbP < '0' || *pbP > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*pbP - '0');
    // Tested after each digit, so the value is at most 0xFFFFFFFF before the next step and the
    // 64-bit product cannot overflow, however long the text. A negative number may reach
    // 2147483648, the size of the lowest signed value.
    if (value > (fNegative ? 0x80000000ULL : 0xFFFFFFFFULL)) return false;
  }
  // The subtraction wraps in 64 bits and the cast keeps the low 32: "-1" gives 0xFFFFFFFF.
  valueP = static_cast<uint32_t>(fNegative ? 0 - value : value);
  return true;
}

}  // namespace

namespace {

// Reads all arguments first, then answers a help request, then checks the command with its options
// and operands, and only then runs it. A usage error therefore returns before a command has
// touched a file.
int runF(int argc, char** argv) {
  using namespace cli;
  optionsS o;
  bool fOptions = true, fHelp = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An empty argument has a null character at arg[0], so it counts as an operand and is refused
    // by name further down. After "--" everything is an operand, even what begins with a dash.
    if (!fOptions || arg == "-" || arg[0] != '-') {
      o.operand.push_back(argv[i]);
    } else if (arg == "--") {
      fOptions = false;
    } else if (arg == "-h" || arg == "--help") {
      fHelp = true;
    } else if (arg == "-V" || arg == "--version") {
      // Answers at once: the arguments after it are not looked at.
      versionF();
      return exitDone;
    } else if (arg == "-q" || arg == "--quiet") {
      o.fQuiet = true;
    } else if (arg == "-v" || arg == "--verbose") {
      o.fVerbose = true;
    } else if (arg == "-f" || arg == "--force") {
      o.fForce = true;
    } else if (arg == "--json") {
      o.fJson = true;
    } else if (arg == "--records") {
      o.fRecords = true;
    } else if (arg == "--compact") {
      o.fCompact = true;
    } else if (arg == "--no-checksum") {
      o.fNoChecksum = true;
    } else if (arg == "-T" || arg == "--threads" || arg.rfind("--threads=", 0) == 0 ||
               (arg.rfind("-T", 0) == 0 && arg.size() > 2)) {
      // The value is the next argument, or starts after the 2 characters of "-T" or the 10 of
      // "--threads=". The increment steps over a separate value so that the loop does not take it
      // for an operand; with none left the pointer is null.
      const char* pbValue = arg == "-T" || arg == "--threads" ? (++i < argc ? argv[i] : nullptr)
                            : arg[1] == 'T'                   ? argv[i] + 2
                                                              : argv[i] + 10;
      uint32_t cnt = 0;
      // A leading minus is refused here because fNumberF accepts it and would turn "-1" into
      // 4294967295. Zero is refused because cntThreads uses it for "not given", which the checks
      // below rely on.
      if (!pbValue || *pbValue == '-' || !fNumberF(pbValue, cnt) || cnt < 1 ||
          cnt > VLM_THREADS_MAX)
        return usageF(std::string("--threads needs a number from 1 to ") +
                      std::to_string(VLM_THREADS_MAX) +
                      (pbValue ? std::string(", not \"") + pbValue + "\"" : std::string()));
      o.cntThreads = cnt;
    } else if (arg == "--author" || arg.rfind("--author=", 0) == 0) {
      // A separate value is taken whatever it begins with, so "--author -5" works.
      const char* pbValue = arg == "--author" ? (++i < argc ? argv[i] : nullptr) : argv[i] + 9;
      if (!pbValue) return usageF("--author needs a number");
      if (!fNumberF(pbValue, o.authorId))
        return usageF(std::string("--author needs a 32-bit number, decimal or 0x hex, not \"") +
                      pbValue + "\"");
      // Kept apart from the number, since 0 is an id that can be given.
      o.fAuthor = true;
    } else {
      return usageF("unknown option " + arg);
    }
  }
  // "vlm --help", "vlm COMMAND --help", "vlm help [COMMAND]".
  if (fHelp || (!o.operand.empty() && std::string(o.operand[0]) == "help")) {
    // "vlm delta --help" and "vlm help delta" both end with "delta" here, and a bare "vlm help"
    // with the empty name. Help comes before the operand checks, so it needs no complete command
    // line.
    std::string command = o.operand.empty() ? "" : o.operand[0];
    if (command == "help") command = o.operand.size() > 1 ? o.operand[1] : "";
    if (!helpF(command)) return usageF("unknown command " + command);
    return exitDone;
  }
  if (o.operand.empty()) return usageF("no command given");
  const std::string command = o.operand[0];
  // From here operand[0] is the command's first file, as the commands expect.
  o.operand.erase(o.operand.begin());
  const size_t cntOperand = o.operand.size();
  // Gives the complaint when the option is misplaced, else an empty string; the caller's condition
  // decides what counts as misplaced.
  auto onlyF = [&](const char* pbOptionP, bool fGivenP, const char* pbCommandsP) {
    return fGivenP ? std::string(pbOptionP) + " is an option of " + pbCommandsP + ", not of " +
                         command
                   : std::string();
  };
  std::string why;
  if (command == "delta" || command == "rebuild" || command == "check") {
    // A wrong operand count is told before a misplaced option, and of several misplaced options
    // the first in the list is told.
    if (cntOperand != 3)
      why = command + " takes NEW OLD DELTA, not " + std::to_string(cntOperand) + " operand" +
            (cntOperand == 1 ? "" : "s");
    for (const std::string& w :
         {onlyF("--author", o.fAuthor && command != "delta", "delta"),
          onlyF("--compact", o.fCompact && command != "delta", "delta"),
          onlyF("--no-checksum", o.fNoChecksum && command != "delta", "delta"),
          onlyF("--threads", o.cntThreads && command != "delta", "delta"),
          onlyF("--verbose", o.fVerbose && command == "check", "delta and rebuild"),
          onlyF("--force", o.fForce && command == "check", "delta and rebuild"),
          onlyF("--json", o.fJson, "info"), onlyF("--records", o.fRecords, "info")})
      if (why.empty()) why = w;
  } else if (command == "verify") {
    if (cntOperand != 2)
      why = "verify takes OLD DELTA, not " + std::to_string(cntOperand) + " operand" +
            (cntOperand == 1 ? "" : "s");
    for (const std::string& w : {onlyF("--verbose", o.fVerbose, "delta and rebuild"),
                                 onlyF("--force", o.fForce, "delta and rebuild"),
                                 onlyF("--author", o.fAuthor, "delta"),
                                 onlyF("--compact", o.fCompact, "delta"),
                                 onlyF("--no-checksum", o.fNoChecksum, "delta"),
                                 onlyF("--threads", o.cntThreads, "delta"),
                                 onlyF("--json", o.fJson, "info"),
                                 onlyF("--records", o.fRecords, "info")})
      if (why.empty()) why = w;
  } else if (command == "info") {
    if (cntOperand != 1)
      why = "info takes one DELTA, not " + std::to_string(cntOperand) + " operands";
    for (const std::string& w : {onlyF("--quiet", o.fQuiet, "delta, rebuild and check"),
                                 onlyF("--verbose", o.fVerbose, "delta and rebuild"),
                                 onlyF("--force", o.fForce, "delta and rebuild"),
                                 onlyF("--author", o.fAuthor, "delta"),
                                 onlyF("--compact", o.fCompact, "delta"),
                                 onlyF("--no-checksum", o.fNoChecksum, "delta"),
                                 onlyF("--threads", o.cntThreads, "delta")})
      if (why.empty()) why = w;
  } else {
    why = "unknown command " + command;
  }
  if (!why.empty()) return usageF(why);

  // An empty operand names no file: the argument is named as the usage line names it.
  static const char* const apbArgument[3] = {"NEW", "OLD", "DELTA"};
  // The count was checked above, so the index stays within the three names. verify has no NEW: its
  // operand 0 is OLD, index 1, and its operand 1 is DELTA, index 2.
  for (size_t i = 0; i < cntOperand; ++i)
    if (!*o.operand[i])
      return usageF(std::string("the ") +
                    apbArgument[command == "info" ? 2 : command == "verify" ? i + 1 : i] +
                    " argument is empty");
  // Standard input can be read once: one input at most is "-". The output's "-" is
  // standard output.
  const size_t iOutput = command == "delta" ? 2 : command == "rebuild" ? 0 : cntOperand;
  // For info, check and verify iOutput is the operand count, which no index reaches, so all their
  // operands count as inputs. "vlm delta - old -" passes: its last dash is the output.
  size_t cntStdin = 0;
  for (size_t i = 0; i < cntOperand; ++i)
    if (i != iOutput && fStandardF(o.operand[i])) ++cntStdin;
  if (cntStdin > 1) return usageF("standard input (-) can be one input only");

  if (command == "info") return infoF(o);
  if (command == "check") return checkF(o);
  if (command == "verify") return verifyF(o);
  if (command == "delta") return deltaF(o);
  // Only rebuild is left: an unknown command was refused above.
  return rebuildF(o);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first, before a command can open a file that would take the place of a closed standard
  // descriptor.
  cli::guardStandardF();
  // Runs after the command has returned, so output that could not be written turns even a
  // successful status into a refusal.
  return cli::closeStdoutF(runF(argc, argv));
}
