// vlm: make a delta file, rebuild a NEW file, or show what a delta file holds.
//
// delta and rebuild call the library's exports and exit with their flag word (0 done,
// 1 refused); a usage error exits 2. info reads the delta file through the library's files layer
// and its reader of the format, and exits 1 when the file is not a delta that rebuild would use.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "delta/format.h"
#include "files/files.h"
#include "startup/startup.h"
#include "os2/temporary.h"
#include "vlmcore.h"

namespace {

constexpr int exitDone = 0;
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;

const char pbUsage[] =
    "usage: vlm delta NEW OLD DELTA [--author N] [--quiet]\n"
    "       vlm rebuild NEW OLD DELTA [--quiet]\n"
    "       vlm info DELTA [--records]\n"
    "       vlm --help | --version\n";

const char pbHelp[] =
    "\n"
    "  delta    makes the delta file DELTA, which must not exist, from the files NEW and OLD;\n"
    "           --author N stores the number N (32-bit, default 0) in the delta\n"
    "  rebuild  makes the file NEW, which must not exist, from OLD and DELTA, with the dates\n"
    "           and attributes the NEW file had when the delta was made\n"
    "  info     shows the header, the file status record and the records of a delta file;\n"
    "           --records lists every record\n"
    "  --quiet  tells nothing but the countdown of a delta being made\n"
    "\n"
    "Exit status: 0 done, 1 refused (the reason is on standard error), 2 usage error,\n"
    "70 an internal fault (a failure report is in the error log).\n";

int usageF(const char* pbWhyP) {
  if (pbWhyP) std::fprintf(stderr, "vlm: %s\n", pbWhyP);
  std::fputs(pbUsage, stderr);
  return exitUsage;
}

// A 32-bit number in decimal, signed or not; negative values keep their 32-bit pattern.
bool fNumberF(const char* pbP, uint32_t& valueP) {
  bool fNegative = *pbP == '-';
  if (fNegative) ++pbP;
  if (!*pbP) return false;
  uint64_t value = 0;
  for (; *pbP; ++pbP) {
    if (*pbP < '0' || *pbP > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*pbP - '0');
    if (value > (fNegative ? 0x80000000ULL : 0xFFFFFFFFULL)) return false;
  }
  valueP = static_cast<uint32_t>(fNegative ? 0 - value : value);
  return true;
}

using namespace deltaFormat;

// A delta file is at most this large: its size must fit the 32-bit count rebuild reads it with.
constexpr LONGLONG cbDeltaMost = 0xFFFFFFFFLL;

std::string dateTimeF(uint16_t fdateP, uint16_t ftimeP) {
  if (!fdateP && !ftimeP) return "none";
  char pb[40];
  std::snprintf(pb, sizeof pb, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (fdateP >> 9),
                (fdateP >> 5) & 0xFu, fdateP & 0x1Fu, ftimeP >> 11, (ftimeP >> 5) & 0x3Fu,
                (ftimeP & 0x1Fu) * 2);
  return pb;
}

std::string statusDateTimeF(const uint8_t* pbStatusP, uint32_t offDateP, uint32_t offTimeP) {
  return dateTimeF(readU16F(pbStatusP + offDateP), readU16F(pbStatusP + offTimeP));
}

std::string attributesF(uint32_t attrP) {
  static const struct {
    uint32_t bit;
    const char* pbName;
  } aName[] = {{FILE_READONLY, "read-only"}, {FILE_HIDDEN, "hidden"}, {FILE_SYSTEM, "system"},
               {FILE_DIRECTORY, "directory"}, {FILE_ARCHIVED, "archived"}};
  std::string s;
  for (const auto& n : aName)
    if (attrP & n.bit) s += std::string(s.empty() ? "" : ", ") + n.pbName;
  return s.empty() ? "normal" : s;
}

// Why the reader refused, in words; 0 when it did not.
int refusedF(const char* pbDeltaP, const readingS& readingP) {
  switch (readingP.refusal) {
    case refusalT::none:
      return exitDone;
    case refusalT::notDelta:
      std::fprintf(stderr, "vlm: \"%s\" is not a delta file\n", pbDeltaP);
      return exitRefused;
    case refusalT::unknownVersion:
      std::fprintf(stderr, "vlm: \"%s\" is in format version %" PRIu32 ", which vlm cannot read\n",
                   pbDeltaP, readingP.view.version);
      return exitRefused;
    case refusalT::damaged:
      break;
  }
  std::string why;
  const std::string record = "record " + std::to_string(readingP.iRecord);
  switch (readingP.check) {
    case checkT::none:
    case checkT::headerCut:
      why = "it ends inside its header";
      break;
    case checkT::newSizeZero:
      why = "its NEW size is 0";
      break;
    case checkT::newTooLarge:
      why = "its NEW size is 2 GiB or more";
      break;
    case checkT::recordsBeyondEnd:
      why = std::to_string(readingP.view.cntRecords) + " records do not fit in it";
      break;
    case checkT::copyOutsideOld:
      why = record + " reaches beyond the OLD file";
      break;
    case checkT::literalOutsidePool:
      why = record + " reaches beyond the literal pool";
      break;
    case checkT::beyondNew:
      why = record + " reaches beyond the NEW size";
      break;
    case checkT::shortOfNew:
      why = "its records cover fewer bytes than the NEW size";
      break;
  }
  std::fprintf(stderr, "vlm: \"%s\" is damaged: %s\n", pbDeltaP, why.c_str());
  return exitRefused;
}

void showF(const char* pbDeltaP, const viewS& viewP, bool fRecordsP) {
  std::printf("delta file       %s\n", pbDeltaP);
  std::printf("format version   %" PRIu32 "\n", viewP.version);
  std::printf("author id        %" PRIu32 " (0x%08" PRIx32 ", signed %" PRId32 ")\n",
              viewP.authorId, viewP.authorId, static_cast<int32_t>(viewP.authorId));
  std::printf("OLD size         %" PRIu32 " bytes\n", viewP.cbOld);
  std::printf("NEW size         %" PRIu32 " bytes\n", viewP.cbNew);
  if (const uint8_t* pbS = viewP.pbStatus) {
    std::printf("created          %s\n",
                statusDateTimeF(pbS, offStatusCreationDate, offStatusCreationTime).c_str());
    std::printf("last access      %s\n",
                statusDateTimeF(pbS, offStatusAccessDate, offStatusAccessTime).c_str());
    std::printf("last write       %s\n",
                statusDateTimeF(pbS, offStatusWriteDate, offStatusWriteTime).c_str());
    std::printf("file size        %" PRIu32 " bytes (%" PRIu32 " allocated)\n",
                readU32F(pbS + offStatusFileSize), readU32F(pbS + offStatusAllocated));
    const uint32_t attr = readU32F(pbS + offStatusAttributes);
    std::printf("attributes       0x%02" PRIx32 " (%s)\n", attr, attributesF(attr).c_str());
  } else {
    std::printf("file status      none (format version %" PRIu32 ")\n", viewP.version);
  }

  uint64_t cntCopy = 0, cbCopy = 0, cntLiteral = 0, cbLiteral = 0, cbCovered = 0;
  if (fRecordsP) std::printf("records\n  %10s %12s %12s  %s\n", "number", "NEW at", "length", "from");
  for (uint32_t i = 0; i < viewP.cntRecords; ++i) {
    const recordS r = viewP.recordF(i);
    if (fRecordsP) {
      if (r.source >= 0)
        std::printf("  %10" PRIu32 " %12" PRIu64 " %12" PRIu32 "  OLD %" PRId32 "\n", i, cbCovered,
                    r.cb, r.source);
      else
        std::printf("  %10" PRIu32 " %12" PRIu64 " %12" PRIu32 "  pool %" PRIu64 "\n", i,
                    cbCovered, r.cb, uint64_t(poolPosF(r.source)));
    }
    if (r.source >= 0) {
      ++cntCopy;
      cbCopy += r.cb;
    } else {
      ++cntLiteral;
      cbLiteral += r.cb;
    }
    cbCovered += r.cb;
  }
  std::printf("copy records     %" PRIu64 " (%" PRIu64 " bytes)\n", cntCopy, cbCopy);
  std::printf("literal records  %" PRIu64 " (%" PRIu64 " bytes)\n", cntLiteral, cbLiteral);
  std::printf("literal pool     %" PRIu64 " bytes\n", viewP.cbPool);
  std::fflush(stdout);
}

// Only a regular file is opened, its header is judged before its size, and its size before it
// is read whole; a FIFO, a directory or a device is never opened at all.
int infoF(const char* pbDeltaP, bool fRecordsP) {
  if (!*pbDeltaP) return usageF("info takes DELTA [--records]");
  if (!diskGlobal.fileExistsF(pbDeltaP)) {
    std::fprintf(stderr, "vlm: no regular file is named \"%s\" (directories, devices and pipes "
                 "are not delta files)\n", pbDeltaP);
    return exitRefused;
  }
  auto cannotReadF = [pbDeltaP](APIRET rcP) {
    std::fprintf(stderr, "vlm: cannot read \"%s\": %s\n", pbDeltaP,
                 rcP == rcFileChanged ? "it changed while it was read" : readReasonF(rcP));
    return exitRefused;
  };
  LONGLONG cbFile = 0;
  {
    fileInC fi(pbDeltaP);
    if (const APIRET rc = fi.sizeF(cbFile)) return cannotReadF(rc);
  }
  uint8_t abHead[offRecordsV3];
  ULONG cbHead = 0;
  if (const APIRET rc = headFromFileF(abHead, sizeof abHead, cbHead, pbDeltaP))
    return cannotReadF(rc);
  if (const int rc = refusedF(pbDeltaP, readHeaderF(abHead, cbHead, static_cast<uint64_t>(cbFile))))
    return rc;
  if (cbFile > cbDeltaMost) {
    std::fprintf(stderr, "vlm: \"%s\" is too large for a delta file: the limit is %lld bytes\n",
                 pbDeltaP, static_cast<long long>(cbDeltaMost));
    return exitRefused;
  }
  byteT* pbDelta = nullptr;
  ULONG cbDelta = 0;
  if (const APIRET rc = pbFromFileF(pbDelta, cbDelta, pbDeltaP)) return cannotReadF(rc);
  const readingS reading = readF(pbDelta, cbDelta);
  int rc = refusedF(pbDeltaP, reading);
  if (!rc) showF(pbDeltaP, reading.view, fRecordsP);
  deleteF(pbDelta);
  return rc;
}

// Signals. A broken standard error or a file size limit must not end the tool with a status of
// its own: the failed write is a refusal of the library, and the tool keeps its statuses.
// SIGINT, SIGTERM and SIGHUP stop it; where the file system cannot make files without a name,
// the library writes the output under a hidden temporary name first (os2/temporary.h), which
// the handler removes before the signal ends the process. The library itself installs no
// handler: its host's signals are its host's. SIGKILL cannot be caught; see README.

// "<directory of the output>/.vlmcore-<pid>-", made before the work starts, so that the
// handler only copies bytes and calls unlink.
char pbTemporaryStem[4096];
size_t cbTemporaryStem = 0;

void hexF(char*& pbP, unsigned uP, int cntDigitsP) {
  for (int i = cntDigitsP - 1; i >= 0; --i) *pbP++ = "0123456789abcdef"[(uP >> (4 * i)) & 0xF];
}

void removeTemporariesF(int sigP) {
  const int errSaved = errno;
  char pbName[sizeof pbTemporaryStem + 8];
  if (cbTemporaryStem) {
    std::memcpy(pbName, pbTemporaryStem, cbTemporaryStem);
    for (unsigned i = 0; i < os2::cntTemporariesMost; ++i) {
      char* pb = pbName + cbTemporaryStem;
      hexF(pb, i, i < 16 ? 1 : 2);
      *pb = 0;
      unlink(pbName);
    }
  }
  errno = errSaved;
  // The handler was reset on entry (SA_RESETHAND): the signal now ends the process as usual.
  raise(sigP);
}

// Paths with a drive letter name a directory that only the library knows; their temporaries
// are not removed here.
void prepareSignalsF(const char* pbOutputP) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  if (!pbOutputP) return;
  const bool fDrive = pbOutputP[0] && pbOutputP[1] == ':';
  const char* pbSlash = std::strrchr(pbOutputP, '/');
  const size_t cbDir = pbSlash ? static_cast<size_t>(pbSlash - pbOutputP) + 1 : 0;
  char* pb = pbTemporaryStem;
  if (!fDrive && cbDir + sizeof os2::pbTemporaryPrefix + 9 < sizeof pbTemporaryStem) {
    std::memcpy(pb, pbOutputP, cbDir);
    pb += cbDir;
    std::memcpy(pb, os2::pbTemporaryPrefix, sizeof os2::pbTemporaryPrefix - 1);
    pb += sizeof os2::pbTemporaryPrefix - 1;
    hexF(pb, static_cast<unsigned>(getpid()), 8);
    *pb++ = '-';
    cbTemporaryStem = static_cast<size_t>(pb - pbTemporaryStem);
  }
  struct sigaction action {};
  action.sa_handler = removeTemporariesF;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal that the caller of vlm ignores stays ignored, as shells expect of background jobs.
    struct sigaction old {};
    if (0 == sigaction(sig, nullptr, &old) && old.sa_handler != SIG_IGN)
      sigaction(sig, &action, nullptr);
  }
}

// The library's messages begin with a line break but a refusal's last one does not end with
// one; the shell's prompt belongs on a line of its own.
int doneF(uint32_t flagsP, bool fQuietP) {
  if (flagsP && !fQuietP) std::fputc('\n', stderr);
  return flagsP ? exitRefused : exitDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> operand;
  bool fQuiet = false, fRecords = false, fAuthor = false;
  uint32_t authorId = 0;
  for (int i = 1; i < argc; ++i) {
    const char* pbArg = argv[i];
    if (!std::strcmp(pbArg, "--help") || !std::strcmp(pbArg, "-h")) {
      std::fputs(pbUsage, stdout);
      std::fputs(pbHelp, stdout);
      return exitDone;
    }
    if (!std::strcmp(pbArg, "--version")) {
      std::printf("vlm %s\n", VLM_VERSION);
      return exitDone;
    }
    if (!std::strcmp(pbArg, "--quiet")) {
      fQuiet = true;
    } else if (!std::strcmp(pbArg, "--records")) {
      fRecords = true;
    } else if (!std::strcmp(pbArg, "--author")) {
      if (++i == argc || !fNumberF(argv[i], authorId))
        return usageF("--author needs a 32-bit decimal number");
      fAuthor = true;
    } else if (!std::strcmp(pbArg, "--")) {
      for (++i; i < argc; ++i) operand.push_back(argv[i]);
    } else if (pbArg[0] == '-' && pbArg[1]) {
      return usageF((std::string("unknown option ") + pbArg).c_str());
    } else {
      operand.push_back(pbArg);
    }
  }
  if (operand.empty()) return usageF(nullptr);
  const std::string command = operand[0];
  const size_t cntOperand = operand.size() - 1;
  prepareSignalsF(nullptr);
  if (command == "delta") {
    if (cntOperand != 3 || fRecords) return usageF("delta takes NEW OLD DELTA [--author N] [--quiet]");
    prepareSignalsF(operand[3]);
    return doneF(vlmGetDeltaF(operand[1], operand[2], operand[3], authorId, fQuiet), fQuiet);
  }
  if (command == "rebuild") {
    if (cntOperand != 3 || fRecords || fAuthor) return usageF("rebuild takes NEW OLD DELTA [--quiet]");
    prepareSignalsF(operand[1]);
    return doneF(vlmGetNewF(operand[1], operand[2], operand[3], fQuiet), fQuiet);
  }
  if (command == "info") {
    if (cntOperand != 1 || fQuiet || fAuthor) return usageF("info takes DELTA [--records]");
    return infoF(operand[1], fRecords);
  }
  return usageF(("unknown command " + command).c_str());
}
