// vlm: make a delta file, rebuild a NEW file, or show what a delta file holds.
//
// delta and rebuild call the library's exports and exit with their flag word (0 done,
// 1 refused); a usage error exits 2. info reads the delta file through the library's files layer
// and its reader of the format, and exits 1 when the file is not a delta that rebuild would use.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "delta/format.h"
#include "files/files.h"
#include "startup/startup.h"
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
    case checkT::statusSize:
      why = "its file status record names another size than the NEW size";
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
  // The files layer reads * and ? as wildcards; such a name would be a pattern, not one file.
  if (std::strpbrk(pbDeltaP, "*?")) {
    std::fprintf(stderr, "vlm: \"%s\" names several files: * and ? are wildcards\n", pbDeltaP);
    return exitRefused;
  }
  if (!diskGlobal.fileExistsF(pbDeltaP)) {
    std::fprintf(stderr, "vlm: no regular file is named \"%s\" (directories, devices and pipes "
                 "are not delta files)\n", pbDeltaP);
    return exitRefused;
  }
  LONGLONG cbFile = 0;
  uint8_t abHead[offRecordsV3];
  ULONG cbHead = 0;
  {
    fileInC fi(pbDeltaP);
    cbFile = fi.cbFileLF();
    cbHead = fi.readF(abHead, static_cast<ULONG>(std::min<LONGLONG>(cbFile, sizeof abHead)));
  }
  if (const int rc = refusedF(pbDeltaP, readHeaderF(abHead, cbHead, static_cast<uint64_t>(cbFile))))
    return rc;
  if (cbFile > cbDeltaMost) {
    std::fprintf(stderr, "vlm: \"%s\" is too large for a delta file: the limit is %lld bytes\n",
                 pbDeltaP, static_cast<long long>(cbDeltaMost));
    return exitRefused;
  }
  byteT* pbDelta = nullptr;
  ULONG cbDelta = 0;
  pbFromFileF(pbDelta, cbDelta, pbDeltaP);
  const readingS reading = readF(pbDelta, cbDelta);
  int rc = refusedF(pbDeltaP, reading);
  if (!rc) showF(pbDeltaP, reading.view, fRecordsP);
  deleteF(pbDelta);
  return rc;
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
  if (command == "delta") {
    if (cntOperand != 3 || fRecords) return usageF("delta takes NEW OLD DELTA [--author N] [--quiet]");
    return doneF(vlmGetDeltaF(operand[1], operand[2], operand[3], authorId, fQuiet), fQuiet);
  }
  if (command == "rebuild") {
    if (cntOperand != 3 || fRecords || fAuthor) return usageF("rebuild takes NEW OLD DELTA [--quiet]");
    return doneF(vlmGetNewF(operand[1], operand[2], operand[3], fQuiet), fQuiet);
  }
  if (command == "info") {
    if (cntOperand != 1 || fQuiet || fAuthor) return usageF("info takes DELTA [--records]");
    return infoF(operand[1], fRecords);
  }
  return usageF(("unknown command " + command).c_str());
}
