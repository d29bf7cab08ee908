// vlm: make a delta file, rebuild a NEW file, check a delta, or show what a delta file holds.
//
// delta and rebuild call the library's exports and exit with their flag word (0 done,
// 1 refused); a usage error exits 2. info and check read files through the library's files
// layer and its reader of the format; info exits 1 when the file is not a delta that rebuild
// would use, check when the delta does not rebuild NEW exactly.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "delta/applier.h"
#include "delta/format.h"
#include "files/files.h"
#include "startup/startup.h"
#include "os2/temporary.h"
#include "vlmcore.h"

namespace {

constexpr int exitDone = 0;
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;

// The one line that follows every usage error.
const char pbUsage[] =
    "usage: vlm [-q] [--author N] delta|rebuild|check NEW OLD DELTA | vlm [--json] [--records] "
    "info DELTA\n";

const char pbHelp[] =
    "usage: vlm [-q|--quiet] [--author N] delta NEW OLD DELTA\n"
    "       vlm [-q|--quiet] rebuild NEW OLD DELTA\n"
    "       vlm [-q|--quiet] check NEW OLD DELTA\n"
    "       vlm [--json] [--records] info DELTA\n"
    "       vlm -h|--help | -V|--version\n"
    "\n"
    "  delta    makes the delta file DELTA, which must not exist, from the files NEW and OLD\n"
    "  rebuild  makes the file NEW, which must not exist, from OLD and DELTA, with the dates\n"
    "           and attributes the NEW file had when the delta was made\n"
    "  check    rebuilds NEW from OLD and DELTA in memory and compares it with the file NEW,\n"
    "           writing nothing: exit 0 when they are the same, 1 with the first difference\n"
    "  info     shows the header, the file status record and the record totals of a delta\n"
    "\n"
    "  -q, --quiet   tell nothing (delta, rebuild, check) and show no countdown\n"
    "  --author N    delta: store the 32-bit number N, decimal or 0x hex (default 0)\n"
    "  --json        info: one JSON object; --records: list every record too\n"
    "  --            ends the options\n"
    "\n"
    "The countdown of a delta being made is shown only when standard error is a terminal.\n"
    "Exit status: 0 done, 1 refused or different (the reason is on standard error), 2 usage\n"
    "error, 70 an internal fault (a failure report is in the error log).\n"
    "See vlm(1): man vlm.\n";

int usageF(const std::string& whyP) {
  std::fprintf(stderr, "vlm: %s\n", whyP.c_str());
  std::fputs(pbUsage, stderr);
  return exitUsage;
}

// A 32-bit number: decimal, signed or not (a negative value keeps its 32-bit pattern), or
// hexadecimal after 0x.
bool fNumberF(const char* pbP, uint32_t& valueP) {
  if ((pbP[0] == '0' && (pbP[1] == 'x' || pbP[1] == 'X'))) {
    pbP += 2;
    if (!*pbP || std::strlen(pbP) > 8) return false;
    uint32_t value = 0;
    for (; *pbP; ++pbP) {
      const char c = *pbP;
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      value = value << 4 | static_cast<uint32_t>(digit);
    }
    valueP = value;
    return true;
  }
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

// OLD and NEW files: what the library's operations read.
constexpr LONGLONG cbFileMost = 0x7FFFFFFFLL;

// A packed date and time as "YYYY-MM-DD hh:mm:ss" (cSepP ' ') or ISO 8601's
// "YYYY-MM-DDThh:mm:ss" (cSepP 'T'); "" when both are 0, which the format uses for none.
std::string dateTimeF(uint16_t fdateP, uint16_t ftimeP, char cSepP = ' ') {
  if (!fdateP && !ftimeP) return "";
  char pb[40];
  std::snprintf(pb, sizeof pb, "%04u-%02u-%02u%c%02u:%02u:%02u", 1980u + (fdateP >> 9),
                (fdateP >> 5) & 0xFu, fdateP & 0x1Fu, cSepP, ftimeP >> 11, (ftimeP >> 5) & 0x3Fu,
                (ftimeP & 0x1Fu) * 2);
  return pb;
}

std::string statusDateTimeF(const uint8_t* pbStatusP, uint32_t offDateP, uint32_t offTimeP) {
  const std::string s = dateTimeF(readU16F(pbStatusP + offDateP), readU16F(pbStatusP + offTimeP));
  return s.empty() ? "none" : s;
}

struct attributeS {
  uint32_t bit;
  const char* pbName;
};
constexpr attributeS aAttribute[] = {{FILE_READONLY, "read-only"}, {FILE_HIDDEN, "hidden"},
                                     {FILE_SYSTEM, "system"},      {FILE_DIRECTORY, "directory"},
                                     {FILE_ARCHIVED, "archived"}};

std::string attributesF(uint32_t attrP) {
  std::string s;
  for (const attributeS& a : aAttribute) {
    if (!(attrP & a.bit)) continue;
    if (!s.empty()) s += ", ";
    s += a.pbName;
  }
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

// The record totals that info shows.
struct totalsS {
  uint64_t cntCopy = 0, cbCopy = 0, cntLiteral = 0, cbLiteral = 0;
};

totalsS totalsF(const viewS& viewP) {
  totalsS t;
  for (uint32_t i = 0; i < viewP.cntRecords; ++i) {
    const recordS r = viewP.recordF(i);
    if (r.source >= 0) {
      ++t.cntCopy;
      t.cbCopy += r.cb;
    } else {
      ++t.cntLiteral;
      t.cbLiteral += r.cb;
    }
  }
  return t;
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

  if (fRecordsP) {
    std::printf("records\n  %10s %12s %12s  %s\n", "number", "NEW at", "length", "from");
    uint64_t cbCovered = 0;
    for (uint32_t i = 0; i < viewP.cntRecords; ++i) {
      const recordS r = viewP.recordF(i);
      if (r.source >= 0)
        std::printf("  %10" PRIu32 " %12" PRIu64 " %12" PRIu32 "  OLD %" PRId32 "\n", i, cbCovered,
                    r.cb, r.source);
      else
        std::printf("  %10" PRIu32 " %12" PRIu64 " %12" PRIu32 "  pool %" PRIu64 "\n", i,
                    cbCovered, r.cb, uint64_t(poolPosF(r.source)));
      cbCovered += r.cb;
    }
  }
  const totalsS t = totalsF(viewP);
  std::printf("copy records     %" PRIu64 " (%" PRIu64 " bytes)\n", t.cntCopy, t.cbCopy);
  std::printf("literal records  %" PRIu64 " (%" PRIu64 " bytes)\n", t.cntLiteral, t.cbLiteral);
  std::printf("literal pool     %" PRIu64 " bytes\n", viewP.cbPool);
  std::fflush(stdout);
}

// A JSON string: quotes, backslashes and control characters escaped, other bytes as they are.
std::string jsonTextF(const char* pbP) {
  std::string s = "\"";
  for (; *pbP; ++pbP) {
    const auto c = static_cast<unsigned char>(*pbP);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20) {
      char ab[8];
      std::snprintf(ab, sizeof ab, "\\u%04x", c);
      s += ab;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

std::string jsonDateF(const uint8_t* pbStatusP, uint32_t offDateP, uint32_t offTimeP) {
  const std::string s =
      dateTimeF(readU16F(pbStatusP + offDateP), readU16F(pbStatusP + offTimeP), 'T');
  return s.empty() ? "null" : jsonTextF(s.c_str());
}

// One JSON object on one line; its keys are documented in vlm(1) and never change meaning.
void showJsonF(const char* pbDeltaP, const viewS& viewP, bool fRecordsP) {
  std::printf("{\"file\":%s,\"format_version\":%" PRIu32 ",\"author_id\":%" PRIu32
              ",\"old_size\":%" PRIu32 ",\"new_size\":%" PRIu32 ",\"status\":",
              jsonTextF(pbDeltaP).c_str(), viewP.version, viewP.authorId, viewP.cbOld,
              viewP.cbNew);
  if (const uint8_t* pbS = viewP.pbStatus) {
    const uint32_t attr = readU32F(pbS + offStatusAttributes);
    std::string names;
    for (const attributeS& a : aAttribute) {
      if (!(attr & a.bit)) continue;
      if (!names.empty()) names += ',';
      names += jsonTextF(a.pbName);
    }
    std::printf("{\"created\":%s,\"last_access\":%s,\"last_write\":%s,\"file_size\":%" PRIu32
                ",\"allocated_size\":%" PRIu32 ",\"attributes\":%" PRIu32
                ",\"attribute_names\":[%s]}",
                jsonDateF(pbS, offStatusCreationDate, offStatusCreationTime).c_str(),
                jsonDateF(pbS, offStatusAccessDate, offStatusAccessTime).c_str(),
                jsonDateF(pbS, offStatusWriteDate, offStatusWriteTime).c_str(),
                readU32F(pbS + offStatusFileSize), readU32F(pbS + offStatusAllocated), attr,
                names.c_str());
  } else {
    std::fputs("null", stdout);
  }
  const totalsS t = totalsF(viewP);
  std::printf(",\"copy_records\":%" PRIu64 ",\"copy_bytes\":%" PRIu64
              ",\"literal_records\":%" PRIu64 ",\"literal_bytes\":%" PRIu64
              ",\"pool_bytes\":%" PRIu64,
              t.cntCopy, t.cbCopy, t.cntLiteral, t.cbLiteral, viewP.cbPool);
  if (fRecordsP) {
    std::fputs(",\"records\":[", stdout);
    uint64_t cbCovered = 0;
    for (uint32_t i = 0; i < viewP.cntRecords; ++i) {
      const recordS r = viewP.recordF(i);
      const bool fCopy = r.source >= 0;
      std::printf("%s{\"new_offset\":%" PRIu64 ",\"length\":%" PRIu32
                  ",\"from\":\"%s\",\"offset\":%" PRIu64 "}",
                  i ? "," : "", cbCovered, r.cb, fCopy ? "old" : "pool",
                  fCopy ? uint64_t(r.source) : uint64_t(poolPosF(r.source)));
      cbCovered += r.cb;
    }
    std::fputs("]", stdout);
  }
  std::fputs("}\n", stdout);
  std::fflush(stdout);
}

// A block read from a file, given back at the end of the scope.
struct blockS {
  byteT* pb = nullptr;
  ULONG cb = 0;
  blockS() = default;
  blockS(const blockS&) = delete;
  blockS& operator=(const blockS&) = delete;
  ~blockS() {
    if (pb) deleteF(pb);
  }
};

int cannotReadF(const char* pbPathP, APIRET rcP) {
  std::fprintf(stderr, "vlm: cannot read \"%s\": %s\n", pbPathP,
               rcP == rcFileChanged ? "it changed while it was read" : readReasonF(rcP));
  return exitRefused;
}

// 0 when the name is one regular file; otherwise says why not, and 1. A pipe, directory or
// device is never opened at all.
int presentF(const char* pbPathP, const char* pbWhatP) {
  if (!diskGlobal.fileExistsF(pbPathP)) {
    std::fprintf(stderr, "vlm: no regular file is named \"%s\" (directories, devices and pipes "
                 "are not %s)\n", pbPathP, pbWhatP);
    return exitRefused;
  }
  return exitDone;
}

// A whole OLD or NEW file of 1 to cbFileMost bytes.
int readInputF(const char* pbPathP, blockS& blockP) {
  if (const int rc = presentF(pbPathP, "files vlm reads")) return rc;
  LONGLONG cbFile = 0;
  {
    fileInC fi(pbPathP);
    if (const APIRET rc = fi.sizeF(cbFile)) return cannotReadF(pbPathP, rc);
  }
  if (!cbFile || cbFile > cbFileMost) {
    std::fprintf(stderr, cbFile ? "vlm: \"%s\" is too large: the limit is 2147483647 bytes\n"
                                : "vlm: \"%s\" is empty\n", pbPathP);
    return exitRefused;
  }
  if (const APIRET rc = pbFromFileF(blockP.pb, blockP.cb, pbPathP))
    return cannotReadF(pbPathP, rc);
  return exitDone;
}

// A whole delta, judged as rebuild judges it. Only a regular file is opened, its header is
// judged before its size, and its size before it is read whole.
int readDeltaF(const char* pbDeltaP, blockS& blockP, readingS& readingP) {
  if (const int rc = presentF(pbDeltaP, "delta files")) return rc;
  LONGLONG cbFile = 0;
  {
    fileInC fi(pbDeltaP);
    if (const APIRET rc = fi.sizeF(cbFile)) return cannotReadF(pbDeltaP, rc);
  }
  uint8_t abHead[offRecordsV3];
  ULONG cbHead = 0;
  if (const APIRET rc = headFromFileF(abHead, sizeof abHead, cbHead, pbDeltaP))
    return cannotReadF(pbDeltaP, rc);
  if (const int rc = refusedF(pbDeltaP, readHeaderF(abHead, cbHead, static_cast<uint64_t>(cbFile))))
    return rc;
  if (cbFile > cbDeltaMost) {
    std::fprintf(stderr, "vlm: \"%s\" is too large for a delta file: the limit is %lld bytes\n",
                 pbDeltaP, static_cast<long long>(cbDeltaMost));
    return exitRefused;
  }
  if (const APIRET rc = pbFromFileF(blockP.pb, blockP.cb, pbDeltaP))
    return cannotReadF(pbDeltaP, rc);
  readingP = readF(blockP.pb, blockP.cb);
  return refusedF(pbDeltaP, readingP);
}

int infoF(const char* pbDeltaP, bool fJsonP, bool fRecordsP) {
  blockS delta;
  readingS reading;
  if (const int rc = readDeltaF(pbDeltaP, delta, reading)) return rc;
  (fJsonP ? showJsonF : showF)(pbDeltaP, reading.view, fRecordsP);
  return exitDone;
}

// What of NEW's last-write date and time and read-only attribute (what rebuild gives back,
// access dates aside: reading a file may change them) differs from the status record; "" when
// nothing does. Its size needs no look: the reader has checked it against the NEW size.
std::string statusDifferenceF(const uint8_t* pbStatusP, const FILESTATUS3& infoNewP) {
  std::string s;
  auto addF = [&](const std::string& whatP) {
    if (!s.empty()) s += "; ";
    s += whatP;
  };
  uint16_t fdate, ftime;
  std::memcpy(&fdate, &infoNewP.fdateLastWrite, sizeof fdate);
  std::memcpy(&ftime, &infoNewP.ftimeLastWrite, sizeof ftime);
  const uint16_t fdateStored = readU16F(pbStatusP + offStatusWriteDate);
  const uint16_t ftimeStored = readU16F(pbStatusP + offStatusWriteTime);
  if (fdateStored != fdate || ftimeStored != ftime)
    addF("last write " + statusDateTimeF(pbStatusP, offStatusWriteDate, offStatusWriteTime) +
         " in the delta, " + dateTimeF(fdate, ftime) + " on the file");
  const uint32_t attrStored = readU32F(pbStatusP + offStatusAttributes);
  if ((attrStored ^ infoNewP.attrFile) & FILE_READONLY)
    addF(attrStored & FILE_READONLY ? "read-only in the delta, not on the file"
                                    : "read-only on the file, not in the delta");
  return s;
}

// Rebuilds NEW in memory and compares; writes no file. 0 when the bytes are NEW's exactly.
int checkDeltaF(const char* pbNewP, const char* pbOldP, const char* pbDeltaP, bool fQuietP) {
  blockS delta, old, given;
  readingS reading;
  if (const int rc = readDeltaF(pbDeltaP, delta, reading)) return rc;
  if (const int rc = readInputF(pbOldP, old)) return rc;
  if (reading.view.cbOld != old.cb) {
    std::fprintf(stderr, "vlm: \"%s\" was made from an OLD file of %" PRIu32
                 " bytes; \"%s\" is %" PRIu32 " bytes\n",
                 pbDeltaP, reading.view.cbOld, pbOldP, old.cb);
    return exitRefused;
  }
  if (const int rc = readInputF(pbNewP, given)) return rc;
  FILESTATUS3* pInfoNew = nullptr;
  {
    fileInC fi(pbNewP);
    if (const APIRET rc = fi.statusF(pInfoNew)) return cannotReadF(pbNewP, rc);
  }
  const FILESTATUS3 infoNew = *pInfoNew;
  deleteF(pInfoNew);

  memorySinkC rebuilt;
  readingS applied;
  const applyOutcomeS outcome =
      applyFromMemoryF(applied, old.pb, old.cb, delta.pb, delta.cb, rebuilt);
  if (outcome.outcome != appliedT::done) {   // the reader above judged it sound
    std::fprintf(stderr, "vlm: \"%s\" cannot be applied to \"%s\"\n", pbDeltaP, pbOldP);
    return exitRefused;
  }
  const ULONG cbSame = std::min(rebuilt.cb, given.cb);
  const ULONG offDiffer = static_cast<ULONG>(
      std::mismatch(rebuilt.pb, rebuilt.pb + cbSame, given.pb).first - rebuilt.pb);
  if (offDiffer < cbSame || rebuilt.cb != given.cb) {
    if (!fQuietP) {
      std::printf("\"%s\" does not rebuild \"%s\": they differ first at offset %" PRIu32, pbDeltaP,
                  pbNewP, offDiffer);
      if (rebuilt.cb != given.cb)
        std::printf(" (the rebuilt file is %" PRIu32 " bytes, \"%s\" is %" PRIu32 ")", rebuilt.cb,
                    pbNewP, given.cb);
      std::printf("\n");
    }
    return exitRefused;
  }
  if (!fQuietP) {
    std::printf("\"%s\" rebuilds \"%s\" exactly (%" PRIu32 " bytes).\n", pbDeltaP, pbNewP,
                rebuilt.cb);
    if (!reading.view.pbStatus) {
      std::printf("The delta has no file status record (format version %" PRIu32 ").\n",
                  reading.view.version);
    } else if (const std::string d = statusDifferenceF(reading.view.pbStatus, infoNew); d.empty()) {
      std::printf("Its file status record matches \"%s\": size, last write date and time, "
                  "read-only attribute.\n", pbNewP);
    } else {
      std::printf("Its file status record does not match \"%s\": %s.\n", pbNewP, d.c_str());
    }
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

struct optionsS {
  bool fQuiet = false, fJson = false, fRecords = false, fAuthor = false;
  uint32_t authorId = 0;
  std::vector<const char*> operand;
};

}  // namespace

int main(int argc, char** argv) {
  optionsS o;
  bool fOptions = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!fOptions || arg == "-" || arg[0] != '-') {
      o.operand.push_back(argv[i]);
    } else if (arg == "--") {
      fOptions = false;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(pbHelp, stdout);
      return exitDone;
    } else if (arg == "-V" || arg == "--version") {
      std::printf("vlm %s\n", VLM_VERSION);
      return exitDone;
    } else if (arg == "-q" || arg == "--quiet") {
      o.fQuiet = true;
    } else if (arg == "--json") {
      o.fJson = true;
    } else if (arg == "--records") {
      o.fRecords = true;
    } else if (arg == "--author" || arg.rfind("--author=", 0) == 0) {
      const char* pbValue = arg == "--author" ? (++i < argc ? argv[i] : nullptr) : argv[i] + 9;
      if (!pbValue) return usageF("--author needs a number");
      if (!fNumberF(pbValue, o.authorId))
        return usageF(std::string("--author needs a 32-bit number, decimal or 0x hex, not \"") +
                      pbValue + "\"");
      o.fAuthor = true;
    } else {
      return usageF("unknown option " + arg);
    }
  }
  if (o.operand.empty()) return usageF("no command given");
  const std::string command = o.operand[0];
  const size_t cntOperand = o.operand.size() - 1;
  const char* const* pOperand = o.operand.data() + 1;
  auto onlyF = [&](const char* pbOptionP, bool fGivenP, const char* pbCommandsP) {
    return fGivenP ? std::string(pbOptionP) + " is an option of " + pbCommandsP + ", not of " +
                         command
                   : std::string();
  };
  std::string why;
  if (command == "delta" || command == "rebuild" || command == "check") {
    if (cntOperand != 3)
      why = command + " takes NEW OLD DELTA, not " + std::to_string(cntOperand) + " operand" +
            (cntOperand == 1 ? "" : "s");
    for (const std::string& w : {onlyF("--author", o.fAuthor && command != "delta", "delta"),
                                 onlyF("--json", o.fJson, "info"),
                                 onlyF("--records", o.fRecords, "info")})
      if (why.empty()) why = w;
  } else if (command == "info") {
    if (cntOperand != 1)
      why = "info takes one DELTA, not " + std::to_string(cntOperand) + " operands";
    for (const std::string& w : {onlyF("--quiet", o.fQuiet, "delta, rebuild and check"),
                                 onlyF("--author", o.fAuthor, "delta")})
      if (why.empty()) why = w;
  } else {
    why = "unknown command " + command;
  }
  if (!why.empty()) return usageF(why);

  // delta and rebuild leave an empty path to the library, which refuses it with its message.
  if (command == "info" || command == "check")
    for (size_t i = 0; i < cntOperand; ++i)
      if (!*pOperand[i]) return usageF(command + ": operand " + std::to_string(i + 1) + " is empty");
  prepareSignalsF(nullptr);
  if (command == "info") return infoF(pOperand[0], o.fJson, o.fRecords);
  if (command == "check") return checkDeltaF(pOperand[0], pOperand[1], pOperand[2], o.fQuiet);
  // The library writes its countdown whatever its quiet flag; this tells it not to.
  if (o.fQuiet) setenv("VLMCORE_NO_COUNTDOWN", "1", 1);
  prepareSignalsF(command == "delta" ? pOperand[2] : pOperand[0]);
  if (command == "delta")
    return doneF(vlmGetDeltaF(pOperand[0], pOperand[1], pOperand[2], o.authorId, o.fQuiet),
                 o.fQuiet);
  return doneF(vlmGetNewF(pOperand[0], pOperand[1], pOperand[2], o.fQuiet), o.fQuiet);
}
