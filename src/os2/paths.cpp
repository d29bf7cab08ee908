// Drive letters. "c:\dir\file" names dir/file in drive C's directory; drive L is the
// directory in VLMCORE_DRIVE_L; drive C defaults to the user's state directory, made with
// mode 0700 when first used. Every other
// path is a POSIX path used as it is.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os2/layer.h"
#include "os2/syscalls.h"

namespace os2 {

namespace {

bool isDirF(const char* pbP) {
  struct stat st;
  return 0 == sys::stat(pbP, &st) && S_ISDIR(st.st_mode);
}

// mkdir -p with mode 0700 for each directory it makes.
bool makeDirsF(char* pbP) {
  for (char* pb = pbP + 1; *pb; ++pb) {
    if (*pb != '/') continue;
    *pb = 0;
    bool fOk = (0 == sys::mkdir(pbP, 0700) || errno == EEXIST);
    *pb = '/';
    if (!fOk) return false;
  }
  return 0 == sys::mkdir(pbP, 0700) || errno == EEXIST;
}

}  // namespace

APIRET mapPathF(const char* pbOs2P, char* pbOutP, size_t cbOutP) {
  if (!pbOs2P) return ERROR_INVALID_PARAMETER;
  char chDrive = pbOs2P[0];
  bool fDrive = ((chDrive >= 'a' && chDrive <= 'z') || (chDrive >= 'A' && chDrive <= 'Z')) &&
                pbOs2P[1] == ':';
  if (!fDrive) {
    size_t cb = std::strlen(pbOs2P);
    if (cb >= cbOutP) return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(pbOutP, pbOs2P, cb + 1);
    return NO_ERROR;
  }
  char chUpper = static_cast<char>(chDrive & ~0x20);
  char pbVar[] = "VLMCORE_DRIVE_?";
  pbVar[sizeof pbVar - 2] = chUpper;
  const char* pbDir = std::getenv(pbVar);
  bool fDefault = false;
  char pbDefault[4096];
  if ((!pbDir || !*pbDir) && chUpper == 'C') {
    const char* pbState = std::getenv("XDG_STATE_HOME");
    const char* pbHome = std::getenv("HOME");
    int cb = -1;
    if (pbState && pbState[0] == '/')
      cb = snprintf(pbDefault, sizeof pbDefault, "%s/vlmcore", pbState);
    else if (pbHome && *pbHome)
      cb = snprintf(pbDefault, sizeof pbDefault, "%s/.local/state/vlmcore", pbHome);
    if (cb > 0 && static_cast<size_t>(cb) < sizeof pbDefault) {
      pbDir = pbDefault;
      fDefault = true;
    }
  }
  if (!pbDir || !*pbDir) return ERROR_INVALID_DRIVE;
  if (!isDirF(pbDir)) {
    if (!fDefault) return ERROR_NOT_READY;   // a mount point with nothing mounted
    // Made at its first use, so that a probe of a fresh drive C finds a ready drive
    // without the file rather than a missing directory.
    if (!makeDirsF(pbDefault)) return rcFromErrnoF(errno);
  }
  size_t cbDir = std::strlen(pbDir);
  while (cbDir > 1 && pbDir[cbDir - 1] == '/') --cbDir;
  if (cbDir >= cbOutP) return ERROR_FILENAME_EXCED_RANGE;
  std::memcpy(pbOutP, pbDir, cbDir);
  // The rest, component by component: "." stays where it is and ".." goes back one, never past
  // the drive's directory, as on the platform that drive letters come from. Links inside the
  // drive's directory are the system's to follow.
  size_t ib = cbDir;
  for (const char* pb = pbOs2P + 2; *pb;) {
    while (*pb == '\\' || *pb == '/') ++pb;
    size_t cb = 0;
    while (pb[cb] && pb[cb] != '\\' && pb[cb] != '/') ++cb;
    if (cb == 0 || (cb == 1 && pb[0] == '.')) {
    } else if (cb == 2 && pb[0] == '.' && pb[1] == '.') {
      while (ib > cbDir && pbOutP[ib - 1] != '/') --ib;
      if (ib > cbDir) --ib;
    } else {
      if (ib + 1 + cb >= cbOutP) return ERROR_FILENAME_EXCED_RANGE;
      pbOutP[ib++] = '/';
      std::memcpy(pbOutP + ib, pb, cb);
      ib += cb;
    }
    pb += cb;
  }
  // A path that ends in a separator keeps it: it names a directory.
  const char chLast = pbOs2P[2] ? pbOs2P[std::strlen(pbOs2P) - 1] : 0;
  if ((chLast == '\\' || chLast == '/') && ib > cbDir) {
    if (ib + 1 >= cbOutP) return ERROR_FILENAME_EXCED_RANGE;
    pbOutP[ib++] = '/';
  }
  pbOutP[ib] = 0;
  return NO_ERROR;
}

}  // namespace os2

using namespace os2;

APIRET os2::fullNameF(PCSZ pszPathName, PVOID pInfoBuf, ULONG cbInfoBuf) {
  char pbPath[cbPathMax];
  if (APIRET rc = mapPathF(pszPathName, pbPath, sizeof pbPath)) return rc;
  char* pbOut = static_cast<char*>(pInfoBuf);
  size_t cbDir = 0;
  if (pbPath[0] != '/') {
    if (!getcwd(pbOut, cbInfoBuf))
      return errno == ERANGE ? ERROR_BUFFER_OVERFLOW : rcFromErrnoF(errno);
    cbDir = std::strlen(pbOut);
    if (cbDir + 1 >= cbInfoBuf) return ERROR_BUFFER_OVERFLOW;
    if (pbOut[cbDir - 1] != '/') pbOut[cbDir++] = '/';
  }
  const size_t cbPath = std::strlen(pbPath);
  if (cbDir + cbPath >= cbInfoBuf) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(pbOut + cbDir, pbPath, cbPath + 1);
  return NO_ERROR;
}
