// File status: dates, times, sizes and attributes of an open file, and local time in the
// old platform's packed date and time words.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "os2/layer.h"
#include "os2/syscalls.h"

namespace os2 {

namespace {

// The packed date keeps its year as an offset from 1980, and 127 is the largest offset allowed
// for: 1980 + 127 = 2107 is the last year.
constexpr int yearFirst = 1980;
constexpr int yearLast = 1980 + 127;

// Common form between statx and the packed records: times in seconds since the Unix epoch, sizes
// in full 64 bits. Narrowing is left to the code that fills a record.
struct statusS {
  int64_t secCreation, secAccess, secWrite;
  uint64_t cbFile, cbAlloc;
  ULONG attr;
};

// The status of the open file fdP, or with pbPathP of the file that path names.
APIRET statusF(int fdP, statusS* pP, const char* pbPathP = nullptr) {
  struct statx stx;
  // Without a path, the empty name together with AT_EMPTY_PATH makes statx describe fdP itself.
  // With one, symbolic links are followed and fdP is ignored.
  if (0 != sys::statx(pbPathP ? AT_FDCWD : fdP, pbPathP ? pbPathP : "",
                      pbPathP ? 0 : AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx))
    return rcFromErrnoF(errno, pbPathP);
  pP->secAccess = stx.stx_atime.tv_sec;
  pP->secWrite = stx.stx_mtime.tv_sec;
  // Where the file system keeps no birth time, the last write stands in for it.
  pP->secCreation = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : pP->secWrite;
  pP->cbFile = stx.stx_size;
  // statx counts blocks in units of 512 bytes whatever the file system's own block size: 8 blocks
  // are 4096 bytes. A sparse file can therefore show less allocated than its size.
  pP->cbAlloc = stx.stx_blocks * 512;
  // Hidden, system and archived are not kept on Linux.
  pP->attr = FILE_NORMAL;
  // The owner's write bit alone decides, so mode 0464 counts as read-only although the group may
  // write.
  if (!(stx.stx_mode & S_IWUSR)) pP->attr |= FILE_READONLY;
  if (S_ISDIR(stx.stx_mode))
    pP->attr |= FILE_DIRECTORY;
  else if (!S_ISREG(stx.stx_mode))
    pP->attr |= FILE_SYSTEM;   // a device, pipe or socket is nobody's data file
  return NO_ERROR;
}

// Saturates instead of wrapping: 0x100000005 gives 0xFFFFFFFF, where a plain cast would give 5.
ULONG clamp32F(uint64_t cbP) { return cbP > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<ULONG>(cbP); }


// The level 1 record of a status into pInfoP (24 bytes).
void status3F(const statusS& statusP, void* pInfoP) {
  FILESTATUS3 fs{};
  fdateFromTimeF(statusP.secCreation, &fs.fdateCreation, &fs.ftimeCreation);
  fdateFromTimeF(statusP.secAccess, &fs.fdateLastAccess, &fs.ftimeLastAccess);
  fdateFromTimeF(statusP.secWrite, &fs.fdateLastWrite, &fs.ftimeLastWrite);
  // A size that does not fit shows as the largest one, never as a small wrong number.
  fs.cbFile = clamp32F(statusP.cbFile);
  fs.cbFileAlloc = clamp32F(statusP.cbAlloc);
  fs.attrFile = statusP.attr;
  // Copied as bytes, so the caller's buffer needs no particular alignment.
  std::memcpy(pInfoP, &fs, sizeof fs);
}

// Both words zero mean "leave this stamp alone" in DosSetFileInfo. No real date is lost by this,
// since a valid one has a month and a day of at least 1.
bool isZeroF(FDATE dateP, FTIME timeP) {
  USHORT w1, w2;
  std::memcpy(&w1, &dateP, 2);
  std::memcpy(&w2, &timeP, 2);
  return w1 == 0 && w2 == 0;
}

}  // namespace

namespace {
constinit std::mutex mtxTime;
}  // namespace

// Holds the time lock across a fork, so that the child cannot inherit it locked by a thread that
// does not exist there. Each prepare step needs its matching unlock in both parent and child.
void forkTimeF(forkT stepP) {
  if (stepP == forkT::prepare)
    mtxTime.lock();
  else
    mtxTime.unlock();
}

bool localTimeF(int64_t secP, struct tm* ptmP) {
  const time_t sec = static_cast<time_t>(secP);
  std::lock_guard<std::mutex> lock(mtxTime);
  return localtime_r(&sec, ptmP) != nullptr;
}

// Returns -1 on failure, which is also the value of the second before the epoch; dates from 1980
// on do not meet it. mktime also normalises *ptmP in place.
int64_t makeTimeF(struct tm* ptmP) {
  std::lock_guard<std::mutex> lock(mtxTime);
  const time_t sec = mktime(ptmP);
  return sec == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(sec);
}

void fdateFromTimeF(int64_t secP, FDATE* pdateP, FTIME* ptimeP) {
  time_t sec = static_cast<time_t>(secP);
  tm tmLocal;
  // A failed conversion leaves tm_year 0, that is 1900, which the next check turns into the
  // earliest date.
  if (!localTimeF(sec, &tmLocal)) tmLocal = tm{};
  int year = tmLocal.tm_year + 1900;
  if (year < yearFirst) {
    tmLocal = tm{};
    tmLocal.tm_mday = 1;
    year = yearFirst;
  } else if (year > yearLast) {
    // Later times become 2107-12-31 23:59:58, the last stamp that timeFromFdateF accepts.
    tmLocal = tm{};
    tmLocal.tm_mon = 11;
    tmLocal.tm_mday = 31;
    tmLocal.tm_hour = 23;
    tmLocal.tm_min = 59;
    tmLocal.tm_sec = 58;
    year = yearLast;
  }
  pdateP->year = static_cast<USHORT>(year - yearFirst);
  pdateP->month = static_cast<USHORT>(tmLocal.tm_mon + 1);
  pdateP->day = static_cast<USHORT>(tmLocal.tm_mday);
  ptimeP->hours = static_cast<USHORT>(tmLocal.tm_hour);
  ptimeP->minutes = static_cast<USHORT>(tmLocal.tm_min);
  // Seconds are stored in pairs, rounded down: 37 becomes 18 and reads back as 36. A leap second,
  // 60, is taken as 59, giving 29 and not the invalid 30.
  ptimeP->twosecs = static_cast<USHORT>((tmLocal.tm_sec > 59 ? 59 : tmLocal.tm_sec) / 2);
}

bool timeFromFdateF(FDATE dateP, FTIME timeP, int64_t* psecP) {
  // February has 29 here; the leap year test below rejects that day in other years. The century
  // rule matters, as 2100 is in range and is not a leap year.
  static constexpr int acntDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = dateP.year + yearFirst;
  int month = dateP.month;
  int day = dateP.day;
  if (month < 1 || month > 12 || day < 1 || day > acntDays[month - 1]) return false;
  bool fLeap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !fLeap) return false;
  if (timeP.hours > 23 || timeP.minutes > 59 || timeP.twosecs > 29) return false;
  tm tmLocal{};
  tmLocal.tm_year = year - 1900;
  tmLocal.tm_mon = month - 1;
  tmLocal.tm_mday = day;
  tmLocal.tm_hour = timeP.hours;
  tmLocal.tm_min = timeP.minutes;
  tmLocal.tm_sec = timeP.twosecs * 2;
  // Lets mktime find out whether daylight saving time applied on that date.
  tmLocal.tm_isdst = -1;
  const int64_t sec = makeTimeF(&tmLocal);
  if (sec == -1) return false;
  *psecP = sec;
  return true;
}

}  // namespace os2

using namespace os2;

APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf) {
  if (APIRET rc = 0; gateF(svcDosQueryFileInfo, &rc)) return rc;
  int fd = fdFromHandleF(hf);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  if (!pInfo) return ERROR_INVALID_PARAMETER;
  if (ulInfoLevel != FIL_STANDARD && ulInfoLevel != FIL_STANDARDL) return ERROR_INVALID_PARAMETER;
  if (cbInfoBuf < (ulInfoLevel == FIL_STANDARD ? sizeof(FILESTATUS3) : sizeof(FILESTATUS3L)))
    return ERROR_BUFFER_OVERFLOW;
  statusS status{};
  if (APIRET rc = statusF(fd, &status)) return rc;
  if (ulInfoLevel == FIL_STANDARD) {
    status3F(status, pInfo);
  } else {
    FILESTATUS3L fs{};
    fdateFromTimeF(status.secCreation, &fs.fdateCreation, &fs.ftimeCreation);
    fdateFromTimeF(status.secAccess, &fs.fdateLastAccess, &fs.ftimeLastAccess);
    fdateFromTimeF(status.secWrite, &fs.fdateLastWrite, &fs.ftimeLastWrite);
    fs.cbFile = static_cast<LONGLONG>(status.cbFile);
    fs.cbFileAlloc = static_cast<LONGLONG>(status.cbAlloc);
    fs.attrFile = status.attr;
    std::memcpy(pInfo, &fs, sizeof fs);
  }
  return NO_ERROR;
}

APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf) {
  if (APIRET rc = 0; gateF(svcDosQueryPathInfo, pszPathName, &rc)) return rc;
  if (!pszPathName || !pInfo) return ERROR_INVALID_PARAMETER;
  // Handled before the size check, because the FILESTATUS3 minimum does not apply to a name;
  // fullNameF gets the buffer's size itself.
  if (ulInfoLevel == FIL_QUERYFULLNAME) return fullNameF(pszPathName, pInfo, cbInfoBuf);
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (cbInfoBuf < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
  char pbPath[cbPathMax];
  if (APIRET rc = mapPathF(pszPathName, pbPath, sizeof pbPath)) return rc;
  statusS status{};
  if (APIRET rc = statusF(-1, &status, pbPath)) return rc;
  status3F(status, pInfo);
  return NO_ERROR;
}

APIRET DosSetFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf) {
  if (APIRET rc = 0; gateF(svcDosSetFileInfo, &rc)) return rc;
  int fd = fdFromHandleF(hf);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  if (!pInfo || ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_PARAMETER;
  if (cbInfoBuf < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
  FILESTATUS3 fs;
  std::memcpy(&fs, pInfo, sizeof fs);
  // Everything is checked before anything changes. The creation stamp cannot be set on
  // Linux; it is checked like the others and left as it is.
  timespec ats[2];
  int64_t sec;
  if (!isZeroF(fs.fdateCreation, fs.ftimeCreation) &&
      !timeFromFdateF(fs.fdateCreation, fs.ftimeCreation, &sec))
    return ERROR_INVALID_PARAMETER;
  // Access first, then write: the order in which futimens takes its two times.
  const struct {
    FDATE date;
    FTIME time;
  } aPair[2] = {{fs.fdateLastAccess, fs.ftimeLastAccess}, {fs.fdateLastWrite, fs.ftimeLastWrite}};
  for (int i = 0; i < 2; ++i) {
    if (isZeroF(aPair[i].date, aPair[i].time)) {
      ats[i] = timespec{0, UTIME_OMIT};
    } else if (timeFromFdateF(aPair[i].date, aPair[i].time, &sec)) {
      ats[i] = timespec{static_cast<time_t>(sec), 0};
    } else {
      return ERROR_INVALID_PARAMETER;
    }
  }
  struct stat st;
  if (0 != sys::fstat(fd, &st)) return rcFromErrnoF(errno);
  // Setting read-only clears all three write bits, clearing it gives back the owner's alone: 0664
  // becomes 0444, then 0644. An attribute word of 0 thus makes the file writable.
  mode_t mode = (fs.attrFile & FILE_READONLY) ? (st.st_mode & 07555) : (st.st_mode | S_IWUSR);
  // An unchanged mode is not set again, so a caller who may not change it can still set the times.
  if ((mode & 07777) != (st.st_mode & 07777) && 0 != sys::fchmod(fd, mode & 07777))
    return rcFromErrnoF(errno);
  if ((ats[0].tv_nsec != UTIME_OMIT || ats[1].tv_nsec != UTIME_OMIT) && 0 != sys::futimens(fd, ats))
    return rcFromErrnoF(errno);
  return NO_ERROR;
}
