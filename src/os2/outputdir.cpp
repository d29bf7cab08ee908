// Whether an output can be made under a name, asked before any input is read: its directory
// exists, is a directory and may be written by the process, and the name is no directory. The
// write itself is still the judge (the place can change in between); this only spares a user
// the wait for a refusal that was certain from the start.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os2/layer.h"
#include "os2/syscalls.h"

using namespace os2;

APIRET DosQueryOutputDirF(PCSZ pszName) {
  if (APIRET rc = 0; gateF(svcDosQueryOutputDirF, pszName, &rc)) return rc;
  if (!pszName || !*pszName) return ERROR_INVALID_PARAMETER;
  char pbPath[cbPathMax];
  if (APIRET rc = mapPathF(pszName, pbPath, sizeof pbPath)) return rc;
  char pbDir[cbPathMax];
  std::strcpy(pbDir, pbPath);
  char* pbSlash = std::strrchr(pbDir, '/');
  const char* pbBase = pbSlash ? pbPath + (pbSlash - pbDir) + 1 : pbPath;
  if (!pbSlash)
    std::strcpy(pbDir, ".");
  else if (pbSlash == pbDir)
    pbDir[1] = 0;
  else
    *pbSlash = 0;
  // "dir/" names a directory, never a file to make.
  if (!*pbBase) return ERROR_DIRECTORY;
  struct stat st;
  if (0 != sys::stat(pbDir, &st))
    return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : rcFromErrnoF(errno);
  if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  // Making a file there needs the right to write the directory and to pass through it.
  if (0 != sys::access(pbDir, W_OK | X_OK)) return rcFromErrnoF(errno);
  if (0 == sys::stat(pbPath, &st)) return S_ISDIR(st.st_mode) ? ERROR_DIRECTORY : NO_ERROR;
  return errno == ENAMETOOLONG ? ERROR_FILENAME_EXCED_RANGE : NO_ERROR;
}
