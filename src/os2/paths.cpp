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
  const char* pbRest = pbOs2P + 2;
  while (*pbRest == '\\' || *pbRest == '/') ++pbRest;
  size_t cbDir = std::strlen(pbDir);
  while (cbDir > 1 && pbDir[cbDir - 1] == '/') --cbDir;
  size_t cbRest = std::strlen(pbRest);
  if (cbDir + 1 + cbRest >= cbOutP) return ERROR_FILENAME_EXCED_RANGE;
  std::memcpy(pbOutP, pbDir, cbDir);
  size_t ib = cbDir;
  if (cbRest) pbOutP[ib++] = '/';
  for (size_t i = 0; i < cbRest; ++i) pbOutP[ib++] = (pbRest[i] == '\\') ? '/' : pbRest[i];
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
