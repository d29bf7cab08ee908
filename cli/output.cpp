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
#include "ops/output.h"

namespace cli {

namespace {

using namespace deltaFormat;

// The one line that follows every usage error.
const char pbUsage[] =
    "usage: vlm [OPTIONS] delta|rebuild|check NEW OLD DELTA | vlm [-q] verify OLD DELTA | "
    "vlm [--json] [--records] info DELTA | vlm help [COMMAND]\n";

// helpF prints this to standard output for an empty command name or "help". The option limits and
// defaults stated here are repeated in aCommandHelp, so a change to one has to be made in the
// other as well.
const char pbHelp[] =
    "usage: vlm [-q] [-v] [-f] [--author N] [--compact] [-T N] [--no-checksum] delta NEW OLD DELTA\n"
    "       vlm [-q] [-v] [-f] rebuild NEW OLD DELTA\n"
    "       vlm [-q] check NEW OLD DELTA\n"
    "       vlm [-q] verify OLD DELTA\n"
    "       vlm [--json] [--records] info DELTA\n"
    "       vlm help [COMMAND] | vlm COMMAND --help | vlm -V|--version\n"
    "\n"
    "  delta    makes the delta file DELTA from the files NEW and OLD\n"
    "  rebuild  makes the file NEW from OLD and DELTA, with the dates and attributes the NEW\n"
    "           file had when the delta was made\n"
    "  check    rebuilds NEW from OLD and DELTA in memory and compares it with the file NEW,\n"
    "           writing nothing: exit 0 when they are the same, 1 with the first difference\n"
    "  verify   rebuilds NEW from OLD and DELTA in memory and compares it with the hash the\n"
    "           delta's checksum holds, writing nothing: exit 0 when they match, else 1\n"
    "  info     shows the header, the file status record and the record totals of a delta\n"
    "\n"
    "  -q, --quiet    tell nothing and show no progress (delta, rebuild, check)\n"
    "  -v, --verbose  delta, rebuild: also the records, the speed and the checksum\n"
    "  -f, --force    delta, rebuild: replace an existing output, in one step\n"
    "  --author N     delta: store the 32-bit number N, decimal or 0x hex (default 0)\n"
    "  --compact      delta: make a compact delta, about half the size; every reader takes it\n"
    "  -T, --threads N  delta: use N threads, 1 to 64 (default: the processors online, at\n"
    "                 most 4); every count makes the same delta\n"
    "  --no-checksum  delta: leave off the checksum of OLD and NEW that rebuilds check\n"
    "  --json         info: one JSON object; --records: list every record too\n"
    "  --             ends the options\n"
    "\n"
    "A file operand of - is standard input (one input at most, read whole) or, for the output,\n"
    "standard output; a file named - is ./-. On a terminal a run longer than half a second\n"
    "shows a progress bar on standard error.\n"
    "Exit status: 0 done, 1 refused or different (the reason is on standard error), 2 usage\n"
    "error, 70 an internal fault (a failure report is in the error log).\n"
    "See vlm(1): man vlm.\n";

// One row of the per-command help: helpF compares pbCommand exactly, case included, and prints
// pbText as it stands, so the text has to bring its own final newline.
struct commandHelpS {
  const char* pbCommand;
  const char* pbText;
};

// The search goes from top to bottom and stops at the first match, so the order of the rows has no
// effect. A command without a row makes helpF return false.
const commandHelpS aCommandHelp[] = {
    {"delta",
     "usage: vlm [-q] [-v] [-f] [--author N] [--compact] [-T N] [--no-checksum] delta NEW OLD DELTA\n"
     "\n"
     "Makes the delta file DELTA, which holds what NEW has that OLD lacks. NEW and OLD must\n"
     "exist and differ; DELTA must not exist unless -f is given. Its directory is checked\n"
     "before anything is read. DELTA ends with a checksum of OLD and NEW (56 bytes that other\n"
     "readers ignore), so that a rebuild refuses another OLD and never gives a wrong NEW.\n"
     "\n"
     "  -q, --quiet    tell nothing and show no progress\n"
     "  -v, --verbose  also tell the records, the speed and the checksum\n"
     "  -f, --force    replace an existing DELTA, in one step\n"
     "  --author N     store the 32-bit number N, decimal or 0x hex (default 0)\n"
     "  --compact      make a compact delta, about half the size; every reader takes it\n"
     "  -T, --threads N  use N threads, 1 to 64 (default: the processors online, at most 4);\n"
     "                 every count makes the same delta\n"
     "  --no-checksum  leave the checksum off: DELTA is then the original builder's bytes\n"
     "\n"
     "NEW or OLD may be - (standard input, read whole; its status record then holds its size\n"
     "alone); DELTA may be - (standard output).\n"
     "\n"
     "Example:\n"
     "  vlm delta app-2.0.bin app-1.0.bin app-2.0.vlm\n"},
    {"rebuild",
     "usage: vlm [-q] [-v] [-f] rebuild NEW OLD DELTA\n"
     "\n"
     "Makes the file NEW from OLD and the delta file DELTA, byte for byte, with the dates and\n"
     "attributes NEW had when the delta was made. NEW must not exist unless -f is given. Its\n"
     "directory is checked before anything is read.\n"
     "\n"
     "  -q, --quiet    tell nothing and show no progress\n"
     "  -v, --verbose  also tell the records, the speed and the checksum\n"
     "  -f, --force    replace an existing NEW, in one step\n"
     "\n"
     "NEW may be - (standard output: no dates are restored); OLD or DELTA may be - (standard\n"
     "input, read whole).\n"
     "\n"
     "Example:\n"
     "  vlm rebuild app-2.0.bin app-1.0.bin app-2.0.vlm\n"},
    {"check",
     "usage: vlm [-q] check NEW OLD DELTA\n"
     "\n"
     "Rebuilds NEW from OLD and DELTA in memory and compares it with the file NEW, writing\n"
     "nothing: exit 0 when they are the same, 1 with the first difference.\n"
     "\n"
     "  -q, --quiet    tell nothing: the exit status tells\n"
     "\n"
     "One of NEW, OLD and DELTA may be - (standard input, read whole).\n"
     "\n"
     "Example:\n"
     "  vlm check app-2.0.bin app-1.0.bin app-2.0.vlm\n"},
    {"verify",
     "usage: vlm [-q] verify OLD DELTA\n"
     "\n"
     "Rebuilds NEW from OLD and DELTA in memory and compares it with the hash that DELTA's\n"
     "checksum holds, writing nothing and without NEW: exit 0 when OLD is the file the delta\n"
     "was made from and the rebuilt bytes are NEW's, 1 otherwise. A delta made without a\n"
     "checksum cannot be verified without NEW (use check).\n"
     "\n"
     "  -q, --quiet    tell nothing when it matches: the exit status tells\n"
     "\n"
     "OLD or DELTA may be - (standard input, read whole).\n"
     "\n"
     "Example:\n"
     "  vlm verify app-1.0.bin app-2.0.vlm\n"},
    {"info",
     "usage: vlm [--json] [--records] info DELTA\n"
     "\n"
     "Shows the header, the file status record and the record totals of the delta file DELTA;\n"
     "exit 1 when it is not a delta that rebuild would use.\n"
     "\n"
     "  --json     one JSON object on one line\n"
     "  --records  list every record too\n"
     "\n"
     "DELTA may be - (standard input, read whole).\n"
     "\n"
     "Example:\n"
     "  vlm info --json app-2.0.vlm\n"},
};

// A packed date and time as "YYYY-MM-DD hh:mm:ss" (cSepP ' ') or ISO 8601's
// "YYYY-MM-DDThh:mm:ss" (cSepP 'T'); "" when both are 0, which the format uses for none.
std::string dateTimeF(uint16_t fdateP, uint16_t ftimeP, char cSepP = ' ') {
  // Both halves must be zero to mean none. A zero date with a nonzero time is still formatted:
  // date 0 and time 0x0800 give "1980-00-00 01:00:00".
  if (!fdateP && !ftimeP) return "";
  char pb[40];
  // The date packs 7 bits of years since 1980, 4 of month and 5 of day; the time packs 5 bits of
  // hours, 6 of minutes and 5 of two-second units. So 0x5A6F and 0x73CA read as 2025-03-15
  // 14:30:20, and an odd second cannot be shown. The fields are not range-checked, but even their
  // largest values take 19 characters, well within the buffer.
  std::snprintf(pb, sizeof pb, "%04u-%02u-%02u%c%02u:%02u:%02u", 1980u + (fdateP >> 9),
                (fdateP >> 5) & 0xFu, fdateP & 0x1Fu, cSepP, ftimeP >> 11, (ftimeP >> 5) & 0x3Fu,
                (ftimeP & 0x1Fu) * 2);
  return pb;
}

// Reads the two packed halves at their offsets in the status record. It puts "none" in place of
// the empty string so that the value can stand in the middle of a sentence. pbStatusP must not be
// null.
std::string statusDateTimeF(const uint8_t* pbStatusP, uint32_t offDateP, uint32_t offTimeP) {
  const std::string s = dateTimeF(readU16F(pbStatusP + offDateP), readU16F(pbStatusP + offTimeP));
  return s.empty() ? "none" : s;
}

// Pairs one attribute bit with the word shown for it; the text and the JSON output both take their
// names from here.
struct attributeS {
  uint32_t bit;
  const char* pbName;
};
// The order of the rows is the order in which names are listed. A set bit that has no row adds no
// name but still shows in the number printed beside the names.
constexpr attributeS aAttribute[] = {{FILE_READONLY, "read-only"}, {FILE_HIDDEN, "hidden"},
                                     {FILE_SYSTEM, "system"},      {FILE_DIRECTORY, "directory"},
                                     {FILE_ARCHIVED, "archived"}};

// The length of the UTF-8 sequence at pbP (1 to 4), or 0 when the bytes there are not one:
// overlong forms, surrogates and code points beyond U+10FFFF are not.
size_t utf8LengthF(const unsigned char* pbP) {
  // The lead byte selects both the length and the range allowed for the second byte. That second
  // range is what excludes overlong forms, surrogates and values that are too large; later bytes
  // need only be 0x80 to 0xBF.
  const unsigned c = pbP[0];
  // Calls are chained with &&, so a byte is read only when the one before it fitted. As a NUL
  // never fits, a sequence cut off by the end of the string is rejected without reading further.
  auto tailF = [&](size_t iP, unsigned loP = 0x80, unsigned hiP = 0xBF) {
    return pbP[iP] >= loP && pbP[iP] <= hiP;
  };
  // A NUL also counts as a sequence of length 1 here, so a caller that walks a string has to test
  // for the end itself, as jsonTextF does.
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) return tailF(1) ? 2 : 0;
  // A second byte below 0xA0 would encode a value under U+0800, which has a shorter form: E0 80 AF
  // would be another spelling of "/".
  if (c == 0xE0) return tailF(1, 0xA0) && tailF(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return tailF(1) && tailF(2) ? 3 : 0;
  // The second byte stops at 0x9F because ED A0 80 would be U+D800, the first surrogate.
  if (c == 0xED) return tailF(1, 0x80, 0x9F) && tailF(2) ? 3 : 0;
  // A second byte below 0x90 would encode a value under U+10000, which fits in three bytes.
  if (c == 0xF0) return tailF(1, 0x90) && tailF(2) && tailF(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return tailF(1) && tailF(2) && tailF(3) ? 4 : 0;
  // The second byte stops at 0x8F because F4 90 80 80 would be U+110000, one past the last code
  // point.
  if (c == 0xF4) return tailF(1, 0x80, 0x8F) && tailF(2) && tailF(3) ? 4 : 0;
  // What arrives here cannot start a sequence: a lone continuation byte, 0xC0, 0xC1, or 0xF5 and
  // above.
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
    // Only one byte is consumed on failure, so the next byte gets its own chance to start a
    // sequence. The bytes E2 82 41 become two replacement characters followed by "A"; skipping
    // three bytes would lose the "A".
    if (!cb) {
      s += "\\ufffd";
      fExact = false;
      ++pb;
    } else if (c == '"' || c == '\\') {
      // Quotes, backslashes and control characters are single ASCII bytes, so these branches step
      // by one rather than by cb.
      s += '\\';
      s += static_cast<char>(c);
      ++pb;
    } else if (c < 0x20) {
      char ab[8];
      std::snprintf(ab, sizeof ab, "\\u%04x", c);
      s += ab;
      ++pb;
    } else {
      // The whole sequence is copied unescaped, as JSON allows UTF-8 text inside a string.
      s.append(reinterpret_cast<const char*>(pb), cb);
      pb += cb;
    }
  }
  if (pfExactP) *pfExactP = fExact;
  return s + "\"";
}

// A name's bytes in hexadecimal, for the key beside a name that is not UTF-8.
std::string hexBytesF(const char* pbP) {
  // The quotes belong to the result, so it can be used directly as a JSON value. The bytes 61 FF
  // give "61ff" with its quotes.
  std::string s = "\"";
  // The bytes are read as unsigned because a negative char, shifted right, would index before the
  // start of the digit string.
  for (const auto* pb = reinterpret_cast<const unsigned char*>(pbP); *pb; ++pb) {
    s += "0123456789abcdef"[*pb >> 4];
    s += "0123456789abcdef"[*pb & 0xF];
  }
  return s + "\"";
}

// ---- info: one list of fields, printed as text or as JSON ----

// How a field's values read. Fields with two values have two JSON keys.
enum class shapeT : uint8_t {
  // A new shape needs a case in both textValueF and jsonValueF. Without one, textValueF would
  // leave its switch and return a buffer that was never filled.
  text,         // pb
  number,       // u
  author,       // u, with its hexadecimal and signed readings in the text
  bytes,        // u bytes
  date,         // u the packed date, u2 the packed time; none/null when both are 0
  allocated,    // u the file size, u2 the allocated size
  attributes,   // u the attribute bits; their names
  // Takes the place of all the status fields when the delta has no status record, so the JSON key
  // "status" is present in either case, as an object or as null.
  noStatus,     // u the format version, which has no status record; JSON null
  counted,      // u records of u2 bytes
  checksum,     // the view's checksum trailer, if it has one; JSON null when not
  // Carries no value of its own: showTextF and showJsonF recognise it and walk the view's records
  // themselves, instead of asking for a value string.
  records,      // every record: in place in the text, last in JSON
};

// One item of the info output, in a form that both printers can read. The strings are borrowed,
// not owned: labels and keys are literals, and pb is the caller's path, which must outlive the
// list.
struct fieldS {
  const char* pbLabel;   // the text's label
  const char* pbKey;     // the JSON key
  // Null for shapes with one value. The shapes allocated, counted and attributes need it, since
  // jsonValueF passes it on to be read as a string.
  const char* pbKey2;    // the JSON key of the second value
  shapeT shape;
  // Fields with this flag must be neighbours in the list: showJsonF opens "status" at the first
  // and closes it at the next field without the flag, so a later straggler would open a second
  // object with the same key.
  bool fStatus;          // in the JSON object "status"
  uint64_t u;
  uint64_t u2;
  const char* pb;
};

// Collects the fields in the order in which both outputs show them. The path and the view are only
// read, and fRecordsP adds one marker entry instead of copying the records into the list.
std::vector<fieldS> fieldsF(const char* pbDeltaP, const viewS& v, bool fRecordsP) {
  std::vector<fieldS> a = {
      {"delta file", "file", nullptr, shapeT::text, false, 0, 0, pbDeltaP},
      {"format version", "format_version", nullptr, shapeT::number, false, v.version, 0, nullptr},
      {"author id", "author_id", nullptr, shapeT::author, false, v.authorId, 0, nullptr},
      {"OLD size", "old_size", nullptr, shapeT::bytes, false, v.cbOld, 0, nullptr},
      {"NEW size", "new_size", nullptr, shapeT::bytes, false, v.cbNew, 0, nullptr},
  };
  // A null pbStatus means that the delta has no status record, so the offsets below may only be
  // read inside this branch.
  if (const uint8_t* pbS = v.pbStatus) {
    // Stores the packed halves as they are, because text and JSON format a date differently and
    // each does so when it prints.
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
  // This position counts for the text output, where the table follows the status fields and
  // precedes the totals; showJsonF moves the records to the end.
  if (fRecordsP) a.push_back({"records", "records", nullptr, shapeT::records, false, 0, 0, nullptr});
  // The sums are 64 bits wide, as adding up many 32-bit record lengths could overflow a 32-bit
  // total.
  uint64_t cntCopy = 0, cbCopy = 0, cntLiteral = 0, cbLiteral = 0;
  // The sign of source sorts the records: zero or more is an offset in OLD and so a copy, negative
  // is a literal from the pool. Records of 100 bytes from 0, 20 bytes from the pool and 50 bytes
  // from 100 count as two copies of 150 bytes and one literal of 20.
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
  a.push_back({"checksum", "checksum", nullptr, shapeT::checksum, false, v.fTrailer, 0, nullptr});
  return a;
}

// A hash of the checksum trailer in hexadecimal, in its canonical byte order.
std::string hashTextF(const uint8_t (&abP)[cbTrailerHash]) {
  std::string s;
  // The parameter is a reference to an array, not a pointer, so the loop knows its length and
  // covers exactly cbTrailerHash bytes, two digits each with the high half first.
  for (const uint8_t b : abP) {
    s += "0123456789abcdef"[b >> 4];
    s += "0123456789abcdef"[b & 0xF];
  }
  return s;
}

// Gives the value alone; showTextF adds the label and the newline. The cases that fit in the small
// buffer break to the shared return at the end, and those that build a longer string return it
// directly.
std::string textValueF(const fieldS& f, const viewS& viewP) {
  // The longest value formatted here is the allocated shape with two 20-digit numbers, 59
  // characters and a NUL. snprintf would cut a longer wording short without a sign, so new text
  // has to be measured against this size.
  char ab[64];
  switch (f.shape) {
    case shapeT::text:
      return f.pb;
    case shapeT::number:
      std::snprintf(ab, sizeof ab, "%" PRIu64, f.u);
      break;
    case shapeT::author:
      // The same 32 bits are shown in three readings: 4294967295 appears as "4294967295
      // (0xffffffff, signed -1)".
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
      // With the read-only and archived bits set, the result is "0x21 (read-only, archived)"; with
      // no bits set it is "0x00 (normal)".
      for (const attributeS& a : aAttribute) {
        if (!(f.u & a.bit)) continue;
        if (!names.empty()) names += ", ";
        names += a.pbName;
      }
      // Only the number and the opening bracket go into the buffer. The names are joined as
      // strings, so the table can grow without regard to the buffer's size.
      std::snprintf(ab, sizeof ab, "0x%02" PRIx64 " (", f.u);
      return ab + (names.empty() ? "normal" : names) + ")";
    }
    case shapeT::noStatus:
      std::snprintf(ab, sizeof ab, "none (format version %" PRIu64 ")", f.u);
      break;
    case shapeT::counted:
      std::snprintf(ab, sizeof ab, "%" PRIu64 " (%" PRIu64 " bytes)", f.u, f.u2);
      break;
    case shapeT::checksum:
      // The trailer's hashes are meaningful only while fTrailer is set, so this test has to come
      // before they are read.
      if (!viewP.fTrailer) return "none";
      return "XXH3-128, OLD " + hashTextF(viewP.trailer.abOldHash) + ", NEW " +
             hashTextF(viewP.trailer.abNewHash) + " (" + std::to_string(viewP.trailer.cbNew) +
             " bytes)";
    case shapeT::records:
      return "";
  }
  return ab;
}

// "key":value, and for a field of two values ,"key2":value2.
std::string jsonValueF(const fieldS& f, const viewS& viewP) {
  // Escapes the key but inserts the value untouched, so valueP must already be finished JSON: a
  // number, null, a quoted string, an array or an object.
  auto pairF = [](const char* pbKeyP, const std::string& valueP) {
    return jsonTextF(pbKeyP) + ":" + valueP;
  };
  switch (f.shape) {
    case shapeT::text: {
      // A name that is not UTF-8 keeps its exact bytes beside it, in hexadecimal.
      bool fExact = true;
      // jsonTextF reports through fExact whether it had to replace a byte, which decides whether
      // the second key is needed.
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
      // The unit and the extra author readings belong to the text output; here the value is a
      // plain unsigned number.
      return pairF(f.pbKey, std::to_string(f.u));
    case shapeT::date: {
      const std::string s = dateTimeF(uint16_t(f.u), uint16_t(f.u2), 'T');
      // The date string is empty when none is recorded, and that must become a bare null, not a
      // quoted empty string.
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
      // The number keeps bits that have no name. Without any named bit the array is empty, written
      // as [], and the word "normal" is not used.
      return pairF(f.pbKey, std::to_string(f.u)) + "," + pairF(f.pbKey2, "[" + names + "]");
    }
    case shapeT::noStatus:
      return pairF(f.pbKey, "null");
    case shapeT::checksum:
      if (!viewP.fTrailer) return pairF(f.pbKey, "null");
      // The hashes can be placed between quotes without escaping because hashTextF yields nothing
      // but hexadecimal digits.
      return pairF(f.pbKey, "{\"algorithm\":\"xxh3-128\",\"old_hash\":\"" +
                                hashTextF(viewP.trailer.abOldHash) + "\",\"new_hash\":\"" +
                                hashTextF(viewP.trailer.abNewHash) + "\",\"new_size\":" +
                                std::to_string(viewP.trailer.cbNew) + "}");
    case shapeT::records:
      break;
  }
  return "";
}

// Prints one line for each field, except that the records field is expanded into a table on the
// spot. The view is needed beside the list for the records and the checksum trailer.
void showTextF(const std::vector<fieldS>& aFieldP, const viewS& viewP) {
  for (const fieldS& f : aFieldP) {
    if (f.shape != shapeT::records) {
      // The longest label has 15 characters, so a width of 17 leaves at least two spaces before
      // the value. A label of 17 or more would run into it.
      std::printf("%-17s%s\n", f.pbLabel, textValueF(f, viewP).c_str());
      continue;
    }
    // The column widths here repeat those of the row formats below; changing one without the other
    // puts the headings out of line.
    std::printf("%s\n  %10s %12s %12s  %s\n", f.pbLabel, "number", "NEW at", "length", "from");
    // A record does not carry its place in NEW: records follow one another without gaps, so each
    // starts at the sum of the lengths before it. Lengths of 100, 20 and 50 start at 0, 100 and
    // 120.
    uint64_t cbCovered = 0;
    for (uint32_t i = 0; i < viewP.cntRecords; ++i) {
      const recordS r = viewP.recordF(i);
      if (r.source >= 0)
        std::printf("  %10" PRIu32 " %12" PRIu64 " %12" PRIu32 "  OLD %" PRId32 "\n", i, cbCovered,
                    r.cb, r.source);
      else
        std::printf("  %10" PRIu32 " %12" PRIu64 " %12" PRIu32 "  pool %" PRIu64 "\n", i,
                    cbCovered, r.cb, uint64_t(poolPosF(r.source)));
      // Added after the row is printed, because the row shows where the record starts, not where
      // it ends.
      cbCovered += r.cb;
    }
  }
}

// One JSON object on one line; its keys are documented in vlm(1) and never change meaning.
void showJsonF(const std::vector<fieldS>& aFieldP, const viewS& viewP) {
  std::string s = "{";
  bool fInStatus = false, fRecords = false;
  // Separate counters for the commas of the outer object and of "status". The whole status object
  // counts as a single outer entry.
  ULONG cntTop = 0, cntStatus = 0;
  for (const fieldS& f : aFieldP) {
    // Only remembered here: the list is written after all other keys, straight to the output, so
    // it need not be held in the string.
    if (f.shape == shapeT::records) {
      fRecords = true;
      continue;
    }
    // The object is closed before the comma for the next key is written; in the opposite order the
    // comma would land inside "status".
    if (fInStatus && !f.fStatus) {
      s += "}";
      fInStatus = false;
    }
    // The count is raised only outside "status", as && skips it otherwise. The first key sees 0
    // and gets no comma. The first status field gets the comma that precedes "status", and the
    // next ones are separated by cntStatus below.
    if (!fInStatus && cntTop++) s += ",";
    if (f.fStatus && !fInStatus) {
      s += "\"status\":{";
      fInStatus = true;
      cntStatus = 0;
    }
    if (f.fStatus && cntStatus++) s += ",";
    s += jsonValueF(f, viewP);
  }
  // Needed if the list ends with a status field, as then no later field would have closed the
  // object.
  if (fInStatus) s += "}";
  // Written with fputs because the string holds a file name, and a percent sign in it would be
  // taken as a conversion by printf.
  std::fputs(s.c_str(), stdout);
  if (fRecords) {
    std::fputs(",\"records\":[", stdout);
    uint64_t cbCovered = 0;
    for (uint32_t i = 0; i < viewP.cntRecords; ++i) {
      const recordS r = viewP.recordF(i);
      const bool fCopy = r.source >= 0;
      // Both kinds of record use the same keys: "from" names the source and "offset" is a position
      // within it, with poolPosF turning the negative source into a place in the pool.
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
  // Puts "; " between differences but not before the first, so an empty result still means that
  // nothing differs.
  auto addF = [&](const std::string& whatP) {
    if (!s.empty()) s += "; ";
    s += whatP;
  };
  uint16_t fdate, ftime;
  // Copies the raw bits of the file's date and time into plain 16-bit numbers, which can be
  // compared with the packed values of the record and passed to dateTimeF.
  std::memcpy(&fdate, &infoNewP.fdateLastWrite, sizeof fdate);
  std::memcpy(&ftime, &infoNewP.ftimeLastWrite, sizeof ftime);
  const uint16_t fdateStored = readU16F(pbStatusP + offStatusWriteDate);
  const uint16_t ftimeStored = readU16F(pbStatusP + offStatusWriteTime);
  // Date and time are judged as a pair, so a difference in either gives one message that shows
  // both in full.
  if (fdateStored != fdate || ftimeStored != ftime)
    addF("last write " + statusDateTimeF(pbStatusP, offStatusWriteDate, offStatusWriteTime) +
         " in the delta, " + dateTimeF(fdate, ftime) + " on the file");
  const uint32_t attrStored = readU32F(pbStatusP + offStatusAttributes);
  // The exclusive or leaves the bits that differ, and the mask keeps only read-only. A change in
  // the archived bit, for example, is not reported.
  if ((attrStored ^ infoNewP.attrFile) & FILE_READONLY)
    addF(attrStored & FILE_READONLY ? "read-only in the delta, not on the file"
                                    : "read-only on the file, not in the delta");
  return s;
}

// The delta's verdict in the tool's words; pbDeltaP names it as a message does.
void tellVerdictF(const char* pbDeltaP, const outcomeS& o) {
  // Writes to standard error and sets no exit status; that stays with refusedF. For refusalT::none
  // it prints nothing, so callers that may hold no verdict test for that first and use another
  // message.
  switch (o.refusal) {
    case refusalT::none:
      return;
    case refusalT::notDelta:
      std::fprintf(stderr, "vlm: %s is not a delta file\n", pbDeltaP);
      return;
    case refusalT::unknownVersion:
      std::fprintf(stderr, "vlm: %s is in format version %" PRIu32 ", which vlm cannot read\n",
                   pbDeltaP, o.version);
      return;
    case refusalT::damaged:
      // A temporary returned by checkTextF lives until the end of this full statement, so the
      // pointer from pbF holds for the print. Storing that pointer for later use would not be
      // valid.
      std::fprintf(stderr, "vlm: %s is damaged: %s\n", pbDeltaP,
                   checkTextF(o.check, o.iRecord, o.cntRecords).pbF());
      return;
  }
}

}  // namespace

// Prints the reason and the short usage, then returns the status so that a caller can report and
// leave in one statement. whyP comes without a prefix or a newline, as both are added here.
int usageF(const std::string& whyP) {
  std::fprintf(stderr, "vlm: %s\n", whyP.c_str());
  std::fputs(pbUsage, stderr);
  return exitUsage;
}

// A true result means that help went to standard output. On false nothing has been printed, and it
// is up to the caller to report the unknown command.
bool helpF(const std::string& commandP) {
  if (commandP.empty() || commandP == "help") {
    std::fputs(pbHelp, stdout);
    return true;
  }
  for (const commandHelpS& h : aCommandHelp)
    if (commandP == h.pbCommand) {
      std::fputs(h.pbText, stdout);
      return true;
    }
  return false;
}

void versionF() { std::printf("vlm %s\n", VLM_VERSION); }

namespace {

// How a message names a file: in quotes as given, or the standard stream that "-" stands for.
std::string nameF(const char* pbP, bool fOutputP) {
  // The name "-" stands for two different streams, so the caller has to say whether the file is
  // the one being written.
  if (fStandardF(pbP)) return fOutputP ? "standard output" : "standard input";
  std::string s = "\"";   // appended: GCC 12 -Wrestrict misfires on "\"" + std::string
  s += pbP;
  s += '"';
  return s;
}

// The argument's name in the usage line, for a path that is missing.
const char* argumentF(roleT roleP) {
  switch (roleP) {
    case roleT::fileNew:
      return "NEW";
    case roleT::fileOld:
      return "OLD";
    case roleT::fileDelta:
    case roleT::none:
      break;
  }
  return "DELTA";
}

// Why the output cannot be written, in the tool's words.
const char* writeReasonF(APIRET rcP) {
  // These codes get a wording that suits an output file; every other code falls through to the
  // general text of fileNewC.
  switch (rcP) {
    case ERROR_DIRECTORY:
      return "it is a directory";
    case ERROR_ACCESS_DENIED:
      return "writing in its directory is not allowed";
    case ERROR_WRITE_PROTECT:
      return "its file system is read-only";
    case ERROR_BROKEN_PIPE:
      return "the program reading it has ended";
    default:
      return fileNewC::reasonF(rcP);
  }
}

// 3199362 as "3,199,362".
std::string groupedF(uint64_t uP) {
  const std::string digits = std::to_string(uP);
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, that one included, are a multiple of
    // three. For 3199362 this happens at i = 1 with six left and at i = 4 with three left. Testing
    // i first keeps a six-digit number from starting with a comma.
    if (i && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

}  // namespace

// Turns an outcome into one message on standard error and the exit status. Only done returns
// exitDone, without printing; the cases that break share the refusal status at the end.
int refusedF(const outcomeS& o, operationT operationP) {
  // Tells which role is written by the operation, since the same role can be input or output:
  // DELTA is the output of a delta run but an input of a rebuild. Operations that write no file
  // have none.
  const roleT output = operationP == operationT::makeDelta ? roleT::fileDelta
                       : operationP == operationT::rebuild ? roleT::fileNew
                                                           : roleT::none;
  const bool fDelta = o.role == roleT::fileDelta;
  // The path may be null for outcomes that concern no file. The string is kept in a local variable
  // because pb points into it until the function ends.
  const std::string name = o.pbPath ? nameF(o.pbPath, o.role == output) : "";
  const char* pb = name.c_str();
  switch (o.kind) {
    case outcomeT::done:
      return exitDone;
    case outcomeT::pathMissing:
      std::fprintf(stderr, "vlm: the %s argument is empty\n", argumentF(o.role));
      break;
    case outcomeT::notFound:
      // Something may exist at the path and still not be usable as a file. The attributes found
      // tell a directory or a device from a path where nothing was found, and the directory test
      // comes first.
      if (o.attrFound & FILE_DIRECTORY)
        std::fprintf(stderr, "vlm: %s is a directory, not a %s\n", pb,
                     fDelta ? "delta file" : "file");
      else if (o.attrFound & FILE_SYSTEM)
        std::fprintf(stderr, "vlm: %s is a device, pipe or socket, not a %s\n", pb,
                     fDelta ? "delta file" : "file");
      else
        std::fprintf(stderr, "vlm: %s does not exist\n", pb);
      break;
    case outcomeT::outputExists:
      std::fprintf(stderr, "vlm: %s exists already (-f replaces it)\n", pb);
      break;
    // This message names two files, so pbPathOther must be set for this outcome, as it must for
    // wrongOld and otherOld.
    case outcomeT::sameFiles:
      std::fprintf(stderr, "vlm: %s and %s hold the same bytes: there is no delta to make\n", pb,
                   nameF(o.pbPathOther, false).c_str());
      break;
    case outcomeT::cannotRead:
      std::fprintf(stderr, "vlm: cannot read %s: %s\n", pb, readReasonF(o.rc));
      break;
    case outcomeT::cannotWrite:
      std::fprintf(stderr, "vlm: cannot write %s: %s\n", pb, writeReasonF(o.rc));
      break;
    case outcomeT::noMemory:
      // A role other than the output's means that memory ran out while an input was being read.
      // Otherwise it ran out in the work itself, and the operation chooses the wording.
      if (o.role != output)
        std::fprintf(stderr, "vlm: cannot read %s: %s\n", pb,
                     readReasonF(ERROR_NOT_ENOUGH_MEMORY));
      else if (operationP == operationT::makeDelta)
        std::fprintf(stderr, "vlm: there is not enough memory to make the delta %s\n", pb);
      else
        std::fprintf(stderr, "vlm: there is not enough memory to rebuild %s\n", pb);
      break;
    // A delta's first bytes are judged before its size: what they say is told first.
    case outcomeT::emptyInput:
      if (fDelta && o.refusal != refusalT::none)
        tellVerdictF(pb, o);
      else
        std::fprintf(stderr, "vlm: %s is empty\n", pb);
      break;
    case outcomeT::inputTooLarge:
      // A file that is too large may also have been found not to be a delta. That verdict is more
      // useful than the size limit, so the limit is told only when there is none.
      if (fDelta && o.refusal != refusalT::none)
        tellVerdictF(pb, o);
      else
        std::fprintf(stderr,
                     fDelta ? "vlm: %s is too large for a delta file: the limit is %llu bytes\n"
                            : "vlm: %s is too large: the limit is %llu bytes\n",
                     pb, static_cast<unsigned long long>(o.cbMost));
      break;
    case outcomeT::notDelta:
    case outcomeT::unknownVersion:
    case outcomeT::damaged:
      tellVerdictF(pb, o);
      break;
    case outcomeT::wrongOld:
      // cbOldNeeded is the OLD size that the delta calls for and o.cb the size of the file given.
      // This outcome is about sizes; otherOld covers files of equal size with other bytes.
      std::fprintf(stderr,
                   "vlm: %s was made from an OLD file of %" PRIu32 " bytes; %s is %" PRIu64
                   " bytes\n",
                   pb, o.cbOldNeeded, nameF(o.pbPathOther, false).c_str(), o.cb);
      break;
    case outcomeT::cancelled:
      std::fprintf(stderr, "vlm: stopped; nothing was made\n");
      break;
    case outcomeT::otherOld:
      std::fprintf(stderr,
                   "vlm: %s was made from another OLD file than %s: the sizes agree, the bytes "
                   "do not (its checksum says so)\n",
                   pb, nameF(o.pbPathOther, false).c_str());
      break;
    case outcomeT::otherNew:
      // Only a rebuild would have left an output file, so only then does the message add that
      // nothing was made.
      std::fprintf(stderr,
                   "vlm: %s does not rebuild the NEW file it was made from (its checksum says "
                   "so)%s\n",
                   pb, operationP == operationT::rebuild ? "; nothing was made" : "");
      break;
    case outcomeT::noChecksum:
      std::fprintf(stderr,
                   "vlm: %s has no checksum, so it cannot be verified without NEW (check NEW "
                   "OLD DELTA compares with NEW)\n",
                   pb);
      break;
    case outcomeT::invalidArgument:
      ::checkF(1, "refusedF: the tool passes no argument the operations refuse", "VLMCLI01", 1);
  }
  return exitRefused;
}

// Every line goes to standard error, because standard output may be carrying the delta or the
// rebuilt file itself. An output of "-" also changes the wording from a file name to the stream.
void tellMadeF(operationT operationP, const char* pbOutputP, const ranS& r, double secondsP,
               bool fVerboseP) {
  const bool fMake = operationP == operationT::makeDelta;
  const bool fStdout = fStandardF(pbOutputP);
  char abSeconds[32];
  std::snprintf(abSeconds, sizeof abSeconds, "%.2f s", secondsP);
  if (fMake) {
    char abShare[32];
    // The factor 100.0 comes first so that the division is done in floating point: 250 bytes for a
    // NEW of 1000 give "25.0 %". An empty NEW gives 0.0 instead of a division by zero.
    std::snprintf(abShare, sizeof abShare, "%.1f %%",
                  r.cbNew ? 100.0 * r.cbDelta / r.cbNew : 0.0);
    std::fprintf(stderr, "vlm: %s%s: %s bytes (%s of NEW) in %s\n",
                 fStdout ? "wrote the delta to " : "made ", fStdout ? "standard output" : pbOutputP,
                 groupedF(r.cbDelta).c_str(), abShare, abSeconds);
  } else {
    std::fprintf(stderr, "vlm: %s%s: %s bytes in %s\n", fStdout ? "wrote NEW to " : "rebuilt ",
                 fStdout ? "standard output" : pbOutputP, groupedF(r.cbNew).c_str(), abSeconds);
    if (r.fDateKept) {
      // This first text also serves dateKeptT::refused, whose case changes nothing; the other
      // reasons replace it.
      const char* pbWhy = "the system did not let it be set";
      switch (r.whyDateKept) {
        case dateKeptT::oldFormat:
          pbWhy = "the delta is of format version 2, which records none";
          break;
        case dateKeptT::notFitting:
          pbWhy = "the delta's date record is for a file of another size";
          break;
        case dateKeptT::notValid:
          pbWhy = "the delta's date is not a valid date";
          break;
        case dateKeptT::refused:
          break;
      }
      std::fprintf(stderr, "vlm: %s keeps the date of the rebuild: %s\n", pbOutputP, pbWhy);
    }
  }
  if (!fVerboseP) return;
  std::fprintf(stderr, "vlm: records: %s %s of %s bytes from OLD, %s %s of %s bytes\n",
               groupedF(r.cntCopy).c_str(), r.cntCopy == 1 ? "copy" : "copies",
               groupedF(r.cbCopy).c_str(), groupedF(r.cntLiteral).c_str(),
               r.cntLiteral == 1 ? "literal" : "literals", groupedF(r.cbLiteral).c_str());
  // A run too short to measure gives 0.0 rather than a division by zero. A megabyte is a million
  // bytes here: 50,000,000 bytes in 2 seconds are 25.0 MB/s.
  std::fprintf(stderr, "vlm: speed: %.1f MB/s of NEW\n",
               secondsP > 0 ? r.cbNew / secondsP / 1e6 : 0.0);
  const char* pbChecksum = "none";
  switch (r.checksum) {
    case checksumT::none:
      // A missing checksum has two meanings: when making a delta the user left it off, and when
      // rebuilding the delta brought none to compare with.
      pbChecksum = fMake ? "none written (--no-checksum)" : "none in the delta: NEW is not checked";
      break;
    case checksumT::written:
      pbChecksum = "written, of OLD and NEW: every rebuild checks it";
      break;
    case checksumT::checked:
      pbChecksum = "checked: OLD and NEW are the files the delta was made from";
      break;
  }
  std::fprintf(stderr, "vlm: checksum: %s\n", pbChecksum);
}

// fRecordsP is used only while the list is built; the printers see the records field in it. Both
// printers have the same parameters, which lets the choice between them be made inside the call.
void showInfoF(const char* pbDeltaP, const viewS& viewP, bool fJsonP, bool fRecordsP) {
  const std::vector<fieldS> aField = fieldsF(pbDeltaP, viewP, fRecordsP);
  (fJsonP ? showJsonF : showTextF)(aField, viewP);
}

void tellNotRebuiltF(const char* pbDeltaP, const char* pbNewP, ULONG offDifferP, ULONG cbRebuiltP,
                     ULONG cbGivenP) {
  // This is a result and not an error, so it goes to standard output. No newline is printed yet,
  // because the sizes may follow on the same line.
  std::printf("\"%s\" does not rebuild \"%s\": they differ first at offset %" PRIu32, pbDeltaP,
              pbNewP, offDifferP);
  // The sizes are added only when they differ: files of unequal length can agree up to the end of
  // the shorter one, and the offset alone would not explain that.
  if (cbRebuiltP != cbGivenP)
    std::printf(" (the rebuilt file is %" PRIu32 " bytes, \"%s\" is %" PRIu32 ")", cbRebuiltP,
                pbNewP, cbGivenP);
  std::printf("\n");
}

// Reports a comparison that the caller has already made; nothing here compares file contents. The
// tests below run in order, as the status record may be read only once it is known to exist.
void tellRebuiltF(const char* pbDeltaP, const char* pbNewP, ULONG cbP, const viewS& viewP,
                  const FILESTATUS3& infoNewP) {
  std::printf("\"%s\" rebuilds \"%s\" exactly (%" PRIu32 " bytes).\n", pbDeltaP, pbNewP, cbP);
  if (!viewP.pbStatus) {
    std::printf("The delta has no file status record (format version %" PRIu32 ").\n",
                viewP.version);
  } else if (fStandardF(pbNewP)) {
    // Standard input has no dates or attributes of its own, so infoNewP is not consulted for it.
    std::printf("Standard input has no file status record to compare.\n");
  } else if (const std::string d = statusDifferenceF(viewP.pbStatus, infoNewP); d.empty()) {
    std::printf("Its file status record matches \"%s\": size, last write date and time, "
                "read-only attribute.\n", pbNewP);
  } else {
    std::printf("Its file status record does not match \"%s\": %s.\n", pbNewP, d.c_str());
  }
  // Only the presence of the trailer is tested here, so the caller must have compared its hashes
  // before calling.
  if (viewP.fTrailer) std::printf("Its checksum of OLD and NEW matches.\n");
}

void tellVerifiedF(const char* pbDeltaP, const char* pbOldP, ULONG cbNewP) {
  std::printf("\"%s\" rebuilds from \"%s\" the NEW file its checksum names (%" PRIu32
              " bytes).\n", pbDeltaP, pbOldP, cbNewP);
}

// States the pair of files without a reason and returns the refusal status for the caller to pass
// on.
int cannotApplyF(const char* pbDeltaP, const char* pbOldP) {
  std::fprintf(stderr, "vlm: \"%s\" cannot be applied to \"%s\"\n", pbDeltaP, pbOldP);
  return exitRefused;
}

}  // namespace cli
