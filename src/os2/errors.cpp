// errno to OS/2 return codes: one table, one function.
#include <errno.h>
#include <sys/stat.h>

#include <cstring>

#include "os2/layer.h"
#include "os2/syscalls.h"

namespace os2 {

namespace {

struct errnoMapS {
  int err;
  APIRET rc;
};

constexpr errnoMapS aErrnoMap[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ELOOP, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},   // a directory opened as a file
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {ENOMEDIUM, ERROR_NOT_READY},
    {EROFS, ERROR_WRITE_PROTECT},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},   // beyond the size limit of the process or the file system
    {EDQUOT, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENXIO, ERROR_NOT_REGULAR_FILE},   // a socket, or a FIFO or device with nobody behind it
    {EPIPE, ERROR_BROKEN_PIPE},
};

// True when the directory that would hold pbPathP is missing.
bool parentMissingF(const char* pbPathP) {
  const char* pbSlash = std::strrchr(pbPathP, '/');
  if (!pbSlash || pbSlash == pbPathP) return false;   // the current or the root directory
  size_t cb = static_cast<size_t>(pbSlash - pbPathP);
  char pbParent[4096];
  if (cb >= sizeof pbParent) return false;
  std::memcpy(pbParent, pbPathP, cb);
  pbParent[cb] = 0;
  struct stat st;
  return 0 != sys::stat(pbParent, &st) || !S_ISDIR(st.st_mode);
}

}  // namespace

APIRET rcFromErrnoF(int errP, const char* pbPathP) {
  if (errP == ENOENT && pbPathP && parentMissingF(pbPathP)) return ERROR_PATH_NOT_FOUND;
  for (const errnoMapS& map : aErrnoMap)
    if (map.err == errP) return map.rc;
  return ERROR_GEN_FAILURE;
}

}  // namespace os2
