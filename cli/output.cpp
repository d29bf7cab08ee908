// What the tool says: usage, refusals in its own words (from the library's typed outcomes),
// what a delta holds (text and JSON from one list of fields), and check's verdicts.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/check.h"
#include "cli.h"
#include "files/files.h"

namespace cli {

namespace {

using namespace deltaFormat;

// The one line that follows every usage error.
const char pbUsage[] =
    "usage: vlm [-q] [--author N] [--compact] delta|rebuild|check NEW OLD DELTA | vlm [--json] "
    "[--records] info DELTA\n";

const char pbHelp[] =
    "usage: vlm [-q|--quiet] [--author N] [--compact] [-T N] delta NEW OLD DELTA\n"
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
    "  --compact     delta: make a compact delta, about half the size; every reader takes it\n"
    "  -T, --threads N  delta: use N threads (default: the processors online, at most 4); every\n"
    "                count makes the same delta\n"
    "  --json        info: one JSON object; --records: list every record too\n"
    "  --            ends the options\n"
    "\n"
    "The countdown of a delta being made is shown only when standard error is a terminal.\n"
    "Exit status: 0 done, 1 refused or different (the reason is on standard error), 2 usage\n"
    "error, 70 an internal fault (a failure report is in the error log).\n"
    "See vlm(1): man vlm.\n";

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

// The length of the UTF-8 sequence at pbP (1 to 4), or 0 when the bytes there are not one:
// overlong forms, surrogates and code points beyond U+10FFFF are not.
size_t utf8LengthF(const unsigned char* pbP) {
  const unsigned c = pbP[0];
  auto tailF = [&](size_t iP, unsigned loP = 0x80, unsigned hiP = 0xBF) {
    return pbP[iP] >= loP && pbP[iP] <= hiP;
  };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tailF(1) ? 2 : 0;
  if (c == 0xE0) return tailF(1, 0xA0) && tailF(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return tailF(1) && tailF(2) ? 3 : 0;
  if (c == 0xED) return tailF(1, 0x80, 0x9F) && tailF(2) ? 3 : 0;
  if (c == 0xF0) return tailF(1, 0x90) && tailF(2) && tailF(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return tailF(1) && tailF(2) && tailF(3) ? 4 : 0;
  if (c == 0xF4) return tailF(1, 0x80, 0x8F) && tailF(2) && tailF(3) ? 4 : 0;
  return 0;
}

// A JSON string, valid UTF-8 whatever the bytes: quotes, backslashes and control characters
// escaped, and each byte that is not part of a UTF-8 sequence U+FFFD. *pfExactP, when given,
// tells whether the string holds the bytes exactly.
std::string jsonTextF(const char* pbP, bool* pfExactP = nullptr) {
  std::string s = "\"";
  bool fExact = true;
  const auto* pb = reinterpret_cast<const unsigned char*>(pbP);
  while (*pb) {
    const unsigned char c = *pb;
    const size_t cb = utf8LengthF(pb);   // a NUL ends a sequence too early: never past the end
    if (!cb) {
      s += "\\ufffd";
      fExact = false;
      ++pb;
    } else if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
      ++pb;
    } else if (c < 0x20) {
      char ab[8];
      std::snprintf(ab, sizeof ab, "\\u%04x", c);
      s += ab;
      ++pb;
    } else {
      s.append(reinterpret_cast<const char*>(pb), cb);
      pb += cb;
    }
  }
  if (pfExactP) *pfExactP = fExact;
  return s + "\"";
}

// A name's bytes in hexadecimal, for the key beside a name that is not UTF-8.
std::string hexBytesF(const char* pbP) {
  std::string s = "\"";
  for (const auto* pb = reinterpret_cast<const unsigned char*>(pbP); *pb; ++pb) {
    s += "0123456789abcdef"[*pb >> 4];
    s += "0123456789abcdef"[*pb & 0xF];
  }
  return s + "\"";
}

// ---- info: one list of fields, printed as text or as JSON ----

// How a field's values read. Fields with two values have two JSON keys.
enum class shapeT : uint8_t {
  text,         // pb
  number,       // u
  author,       // u, with its hexadecimal and signed readings in the text
  bytes,        // u bytes
  date,         // u the packed date, u2 the packed time; none/null when both are 0
  allocated,    // u the file size, u2 the allocated size
  attributes,   // u the attribute bits; their names
  noStatus,     // u the format version, which has no status record; JSON null
  counted,      // u records of u2 bytes
  records,      // every record: in place in the text, last in JSON
};

struct fieldS {
  const char* pbLabel;   // the text's label
  const char* pbKey;     // the JSON key
  const char* pbKey2;    // the JSON key of the second value
  shapeT shape;
  bool fStatus;          // in the JSON object "status"
  uint64_t u;
  uint64_t u2;
  const char* pb;
};

std::vector<fieldS> fieldsF(const char* pbDeltaP, const viewS& v, bool fRecordsP) {
  std::vector<fieldS> a = {
      {"delta file", "file", nullptr, shapeT::text, false, 0, 0, pbDeltaP},
      {"format version", "format_version", nullptr, shapeT::number, false, v.version, 0, nullptr},
      {"author id", "author_id", nullptr, shapeT::author, false, v.authorId, 0, nullptr},
      {"OLD size", "old_size", nullptr, shapeT::bytes, false, v.cbOld, 0, nullptr},
      {"NEW size", "new_size", nullptr, shapeT::bytes, false, v.cbNew, 0, nullptr},
  };
  if (const uint8_t* pbS = v.pbStatus) {
    auto dateF = [&](const char* pbLabelP, const char* pbKeyP, uint32_t offDateP,
                     uint32_t offTimeP) {
      a.push_back({pbLabelP, pbKeyP, nullptr, shapeT::date, true, readU16F(pbS + offDateP),
                   readU16F(pbS + offTimeP), nullptr});
    };
    dateF("created", "created", offStatusCreationDate, offStatusCreationTime);
    dateF("last access", "last_access", offStatusAccessDate, offStatusAccessTime);
    dateF("last write", "last_write", offStatusWriteDate, offStatusWriteTime);
    a.push_back({"file size", "file_size", "allocated_size", shapeT::allocated, true,
                 readU32F(pbS + offStatusFileSize), readU32F(pbS + offStatusAllocated), nullptr});
    a.push_back({"attributes", "attributes", "attribute_names", shapeT::attributes, true,
                 readU32F(pbS + offStatusAttributes), 0, nullptr});
  } else {
    a.push_back({"file status", "status", nullptr, shapeT::noStatus, false, v.version, 0, nullptr});
  }
  if (fRecordsP) a.push_back({"records", "records", nullptr, shapeT::records, false, 0, 0, nullptr});
  uint64_t cntCopy = 0, cbCopy = 0, cntLiteral = 0, cbLiteral = 0;
  for (uint32_t i = 0; i < v.cntRecords; ++i) {
    const recordS r = v.recordF(i);
    (r.source >= 0 ? cntCopy : cntLiteral) += 1;
    (r.source >= 0 ? cbCopy : cbLiteral) += r.cb;
  }
  a.push_back({"copy records", "copy_records", "copy_bytes", shapeT::counted, false, cntCopy,
               cbCopy, nullptr});
  a.push_back({"literal records", "literal_records", "literal_bytes", shapeT::counted, false,
               cntLiteral, cbLiteral, nullptr});
  a.push_back({"literal pool", "pool_bytes", nullptr, shapeT::bytes, false, v.cbPool, 0, nullptr});
  return a;
}

std::string textValueF(const fieldS& f) {
  char ab[64];
  switch (f.shape) {
    case shapeT::text:
      return f.pb;
    case shapeT::number:
      std::snprintf(ab, sizeof ab, "%" PRIu64, f.u);
      break;
    case shapeT::author:
      std::snprintf(ab, sizeof ab, "%" PRIu32 " (0x%08" PRIx32 ", signed %" PRId32 ")",
                    uint32_t(f.u), uint32_t(f.u), static_cast<int32_t>(uint32_t(f.u)));
      break;
    case shapeT::bytes:
      std::snprintf(ab, sizeof ab, "%" PRIu64 " bytes", f.u);
      break;
    case shapeT::date: {
      const std::string s = dateTimeF(uint16_t(f.u), uint16_t(f.u2));
      return s.empty() ? "none" : s;
    }
    case shapeT::allocated:
      std::snprintf(ab, sizeof ab, "%" PRIu64 " bytes (%" PRIu64 " allocated)", f.u, f.u2);
      break;
    case shapeT::attributes: {
      std::string names;
      for (const attributeS& a : aAttribute) {
        if (!(f.u & a.bit)) continue;
        if (!names.empty()) names += ", ";
        names += a.pbName;
      }
      std::snprintf(ab, sizeof ab, "0x%02" PRIx64 " (", f.u);
      return ab + (names.empty() ? "normal" : names) + ")";
    }
    case shapeT::noStatus:
      std::snprintf(ab, sizeof ab, "none (format version %" PRIu64 ")", f.u);
      break;
    case shapeT::counted:
      std::snprintf(ab, sizeof ab, "%" PRIu64 " (%" PRIu64 " bytes)", f.u, f.u2);
      break;
    case shapeT::records:
      return "";
  }
  return ab;
}

// "key":value, and for a field of two values ,"key2":value2.
std::string jsonValueF(const fieldS& f) {
  auto pairF = [](const char* pbKeyP, const std::string& valueP) {
    return jsonTextF(pbKeyP) + ":" + valueP;
  };
  switch (f.shape) {
    case shapeT::text: {
      // A name that is not UTF-8 keeps its exact bytes beside it, in hexadecimal.
      bool fExact = true;
      std::string s = pairF(f.pbKey, jsonTextF(f.pb, &fExact));
      if (!fExact) {
        std::string key = f.pbKey;
        key += "_bytes";
        s += ',';
        s += pairF(key.c_str(), hexBytesF(f.pb));
      }
      return s;
    }
    case shapeT::number:
    case shapeT::author:
    case shapeT::bytes:
      return pairF(f.pbKey, std::to_string(f.u));
    case shapeT::date: {
      const std::string s = dateTimeF(uint16_t(f.u), uint16_t(f.u2), 'T');
      return pairF(f.pbKey, s.empty() ? "null" : jsonTextF(s.c_str()));
    }
    case shapeT::allocated:
    case shapeT::counted:
      return pairF(f.pbKey, std::to_string(f.u)) + "," + pairF(f.pbKey2, std::to_string(f.u2));
    case shapeT::attributes: {
      std::string names;
      for (const attributeS& a : aAttribute) {
        if (!(f.u & a.bit)) continue;
        if (!names.empty()) names += ',';
        names += jsonTextF(a.pbName);
      }
      return pairF(f.pbKey, std::to_string(f.u)) + "," + pairF(f.pbKey2, "[" + names + "]");
    }
    case shapeT::noStatus:
      return pairF(f.pbKey, "null");
    case shapeT::records:
      break;
  }
  return "";
}

void showTextF(const std::vector<fieldS>& aFieldP, const viewS& viewP) {
  for (const fieldS& f : aFieldP) {
    if (f.shape != shapeT::records) {
      std::printf("%-17s%s\n", f.pbLabel, textValueF(f).c_str());
      continue;
    }
    std::printf("%s\n  %10s %12s %12s  %s\n", f.pbLabel, "number", "NEW at", "length", "from");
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
}

// One JSON object on one line; its keys are documented in vlm(1) and never change meaning.
void showJsonF(const std::vector<fieldS>& aFieldP, const viewS& viewP) {
  std::string s = "{";
  bool fInStatus = false, fRecords = false;
  ULONG cntTop = 0, cntStatus = 0;
  for (const fieldS& f : aFieldP) {
    if (f.shape == shapeT::records) {
      fRecords = true;
      continue;
    }
    if (fInStatus && !f.fStatus) {
      s += "}";
      fInStatus = false;
    }
    if (!fInStatus && cntTop++) s += ",";
    if (f.fStatus && !fInStatus) {
      s += "\"status\":{";
      fInStatus = true;
      cntStatus = 0;
    }
    if (f.fStatus && cntStatus++) s += ",";
    s += jsonValueF(f);
  }
  if (fInStatus) s += "}";
  std::fputs(s.c_str(), stdout);
  if (fRecords) {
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

// The delta's verdict in the tool's words.
void tellVerdictF(const char* pbDeltaP, const outcomeS& o) {
  switch (o.refusal) {
    case refusalT::none:
      return;
    case refusalT::notDelta:
      std::fprintf(stderr, "vlm: \"%s\" is not a delta file\n", pbDeltaP);
      return;
    case refusalT::unknownVersion:
      std::fprintf(stderr, "vlm: \"%s\" is in format version %" PRIu32 ", which vlm cannot read\n",
                   pbDeltaP, o.version);
      return;
    case refusalT::damaged:
      std::fprintf(stderr, "vlm: \"%s\" is damaged: %s\n", pbDeltaP,
                   checkTextF(o.check, o.iRecord, o.cntRecords).pbF());
      return;
  }
}

}  // namespace

int usageF(const std::string& whyP) {
  std::fprintf(stderr, "vlm: %s\n", whyP.c_str());
  std::fputs(pbUsage, stderr);
  return exitUsage;
}

void helpF() { std::fputs(pbHelp, stdout); }

void versionF() { std::printf("vlm %s\n", VLM_VERSION); }

int refusedF(const outcomeS& o) {
  const char* pb = o.pbPath;
  const bool fDelta = o.role == roleT::fileDelta;
  switch (o.kind) {
    case outcomeT::notFound:
      std::fprintf(stderr,
                   "vlm: no regular file is named \"%s\" (directories, devices and pipes "
                   "are not %s)\n",
                   pb, fDelta ? "delta files" : "files vlm reads");
      break;
    case outcomeT::cannotRead:
    case outcomeT::noMemory:
      std::fprintf(stderr, "vlm: cannot read \"%s\": %s\n", pb, readReasonF(o.rc));
      break;
    // A delta's first bytes are judged before its size: what they say is told first.
    case outcomeT::emptyInput:
      if (fDelta)
        tellVerdictF(pb, o);
      else
        std::fprintf(stderr, "vlm: \"%s\" is empty\n", pb);
      break;
    case outcomeT::inputTooLarge:
      if (fDelta && o.refusal != refusalT::none)
        tellVerdictF(pb, o);
      else
        std::fprintf(stderr,
                     fDelta ? "vlm: \"%s\" is too large for a delta file: the limit is %llu bytes\n"
                            : "vlm: \"%s\" is too large: the limit is %llu bytes\n",
                     pb, static_cast<unsigned long long>(o.cbMost));
      break;
    case outcomeT::notDelta:
    case outcomeT::unknownVersion:
    case outcomeT::damaged:
      tellVerdictF(pb, o);
      break;
    case outcomeT::wrongOld:
      std::fprintf(stderr,
                   "vlm: \"%s\" was made from an OLD file of %" PRIu32 " bytes; \"%s\" is %" PRIu64
                   " bytes\n",
                   pb, o.cbOldNeeded, o.pbPathOther, o.cb);
      break;
    default:
      // check and info make no file, and the parser has refused empty paths.
      ::checkF(1, "refusedF: an outcome that info and check do not have", "VLMCLI01", 1);
  }
  return exitRefused;
}

void showInfoF(const char* pbDeltaP, const viewS& viewP, bool fJsonP, bool fRecordsP) {
  const std::vector<fieldS> aField = fieldsF(pbDeltaP, viewP, fRecordsP);
  (fJsonP ? showJsonF : showTextF)(aField, viewP);
}

void tellNotRebuiltF(const char* pbDeltaP, const char* pbNewP, ULONG offDifferP, ULONG cbRebuiltP,
                     ULONG cbGivenP) {
  std::printf("\"%s\" does not rebuild \"%s\": they differ first at offset %" PRIu32, pbDeltaP,
              pbNewP, offDifferP);
  if (cbRebuiltP != cbGivenP)
    std::printf(" (the rebuilt file is %" PRIu32 " bytes, \"%s\" is %" PRIu32 ")", cbRebuiltP,
                pbNewP, cbGivenP);
  std::printf("\n");
}

void tellRebuiltF(const char* pbDeltaP, const char* pbNewP, ULONG cbP, const viewS& viewP,
                  const FILESTATUS3& infoNewP) {
  std::printf("\"%s\" rebuilds \"%s\" exactly (%" PRIu32 " bytes).\n", pbDeltaP, pbNewP, cbP);
  if (!viewP.pbStatus) {
    std::printf("The delta has no file status record (format version %" PRIu32 ").\n",
                viewP.version);
  } else if (const std::string d = statusDifferenceF(viewP.pbStatus, infoNewP); d.empty()) {
    std::printf("Its file status record matches \"%s\": size, last write date and time, "
                "read-only attribute.\n", pbNewP);
  } else {
    std::printf("Its file status record does not match \"%s\": %s.\n", pbNewP, d.c_str());
  }
}

int cannotApplyF(const char* pbDeltaP, const char* pbOldP) {
  std::fprintf(stderr, "vlm: \"%s\" cannot be applied to \"%s\"\n", pbDeltaP, pbOldP);
  return exitRefused;
}

}  // namespace cli
