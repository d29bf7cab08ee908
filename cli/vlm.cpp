// vlm: make a delta file, rebuild a NEW file, or show what a delta file holds.
//
// delta and rebuild call the library's exports and exit with their flag word (0 done,
// 1 refused); a usage error exits 2. info reads the delta file itself and exits 1 when the
// file is not a readable delta.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "delta/format.h"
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

uint32_t le32F(const unsigned char* pbP) { return readU32F(pbP); }
uint16_t le16F(const unsigned char* pbP) { return uint16_t(pbP[0] | pbP[1] << 8); }

std::string dateTimeF(uint16_t fdateP, uint16_t ftimeP) {
  if (!fdateP && !ftimeP) return "none";
  char pb[40];
  std::snprintf(pb, sizeof pb, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (fdateP >> 9),
                (fdateP >> 5) & 0xFu, fdateP & 0x1Fu, ftimeP >> 11, (ftimeP >> 5) & 0x3Fu,
                (ftimeP & 0x1Fu) * 2);
  return pb;
}

std::string attributesF(uint32_t attrP) {
  static const struct {
    uint32_t bit;
    const char* pbName;
  } aName[] = {{0x01, "read-only"}, {0x02, "hidden"}, {0x04, "system"},
               {0x10, "directory"}, {0x20, "archived"}};
  std::string s;
  for (const auto& n : aName)
    if (attrP & n.bit) s += std::string(s.empty() ? "" : ", ") + n.pbName;
  return s.empty() ? "normal" : s;
}

int infoF(const char* pbDeltaP, bool fRecordsP) {
  std::ifstream in(pbDeltaP, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vlm: cannot read \"%s\"\n", pbDeltaP);
    return exitRefused;
  }
  std::vector<unsigned char> ab((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "vlm: cannot read \"%s\"\n", pbDeltaP);
    return exitRefused;
  }
  const size_t cb = ab.size();
  const unsigned char* pb = ab.data();
  if (cb <= cbMagic || !hasMagicF(pb, cb)) {
    std::fprintf(stderr, "vlm: \"%s\" is not a delta file\n", pbDeltaP);
    return exitRefused;
  }
  if (cb < offVersion + 4) {
    std::fprintf(stderr, "vlm: \"%s\" is not a complete delta file\n", pbDeltaP);
    return exitRefused;
  }
  const uint32_t version = le32F(pb + offVersion);
  if (!isReadableVersionF(version)) {
    std::fprintf(stderr, "vlm: \"%s\" is in format version %" PRIu32 ", which vlm cannot read\n",
                 pbDeltaP, version);
    return exitRefused;
  }
  const size_t offRecords = offRecordsF(version);
  if (cb < offRecords) {
    std::fprintf(stderr, "vlm: \"%s\" is not a complete delta file\n", pbDeltaP);
    return exitRefused;
  }
  const uint32_t authorId = le32F(pb + offAuthorId);
  const uint32_t cbOld = le32F(pb + offOldSize);
  const uint32_t cbNew = le32F(pb + offNewSize);
  const uint32_t cntRecord = le32F(pb + offRecordCount);
  if (cntRecord > (cb - offRecords) / cbRecord) {
    std::fprintf(stderr, "vlm: \"%s\" is not a complete delta file: %" PRIu32
                 " records do not fit in it\n", pbDeltaP, cntRecord);
    return exitRefused;
  }
  const size_t offPool = offRecords + size_t(cntRecord) * cbRecord;
  const uint64_t cbPool = cb - offPool;

  std::printf("delta file       %s\n", pbDeltaP);
  std::printf("format version   %" PRIu32 "\n", version);
  std::printf("author id        %" PRIu32 " (0x%08" PRIx32 ", signed %" PRId32 ")\n", authorId,
              authorId, static_cast<int32_t>(authorId));
  std::printf("OLD size         %" PRIu32 " bytes\n", cbOld);
  std::printf("NEW size         %" PRIu32 " bytes\n", cbNew);
  if (version == 3) {
    const unsigned char* pbS = pb + offStatus;
    std::printf("created          %s\n", dateTimeF(le16F(pbS), le16F(pbS + 2)).c_str());
    std::printf("last access      %s\n", dateTimeF(le16F(pbS + 4), le16F(pbS + 6)).c_str());
    std::printf("last write       %s\n", dateTimeF(le16F(pbS + 8), le16F(pbS + 10)).c_str());
    std::printf("file size        %" PRIu32 " bytes (%" PRIu32 " allocated)\n", le32F(pbS + 12),
                le32F(pbS + 16));
    std::printf("attributes       0x%02" PRIx32 " (%s)\n", le32F(pbS + 20),
                attributesF(le32F(pbS + 20)).c_str());
  } else {
    std::printf("file status      none (format version 2)\n");
  }

  uint64_t cntCopy = 0, cbCopy = 0, cntLiteral = 0, cbLiteral = 0, cbCovered = 0;
  std::string damage;
  if (fRecordsP) std::printf("records\n  %10s %12s %12s  %s\n", "number", "NEW at", "length", "from");
  for (uint32_t i = 0; i < cntRecord; ++i) {
    const unsigned char* pbRecord = pb + offRecords + size_t(i) * cbRecord;
    const int32_t source = readI32F(pbRecord + offRecordSource);
    const uint32_t length = readU32F(pbRecord + offRecordLength);
    if (fRecordsP) {
      if (source >= 0)
        std::printf("  %10" PRIu32 " %12" PRIu64 " %12" PRIu32 "  OLD %" PRId32 "\n", i, cbCovered,
                    length, source);
      else
        std::printf("  %10" PRIu32 " %12" PRIu64 " %12" PRIu32 "  pool %" PRIu64 "\n", i,
                    cbCovered, length, uint64_t(poolPosF(source)));
    }
    if (source >= 0) {
      ++cntCopy;
      cbCopy += length;
      if (damage.empty() && uint64_t(source) + length > cbOld)
        damage = "record " + std::to_string(i) + " reaches beyond the OLD file";
    } else {
      ++cntLiteral;
      cbLiteral += length;
      if (damage.empty() && uint64_t(poolPosF(source)) + length > cbPool)
        damage = "record " + std::to_string(i) + " reaches beyond the literal pool";
    }
    cbCovered += length;
  }
  std::printf("copy records     %" PRIu64 " (%" PRIu64 " bytes)\n", cntCopy, cbCopy);
  std::printf("literal records  %" PRIu64 " (%" PRIu64 " bytes)\n", cntLiteral, cbLiteral);
  std::printf("literal pool     %" PRIu64 " bytes\n", cbPool);
  if (damage.empty() && cbCovered != cbNew)
    damage = "its records cover " + std::to_string(cbCovered) + " bytes, not the NEW size";
  std::fflush(stdout);
  if (!damage.empty()) {
    std::fprintf(stderr, "vlm: \"%s\" is damaged: %s\n", pbDeltaP, damage.c_str());
    return exitRefused;
  }
  return exitDone;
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
